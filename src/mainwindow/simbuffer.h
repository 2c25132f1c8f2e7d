// The simulation buffer "ZelKpfSimBuffer.bin" beside the executable: one file, held
// exclusively by this process, sized to SimBufferSize and mapped whole for the life of the
// process; its mapped view is the App data pool. Plain C++ without Qt.
#pragma once
#include <cstdint>
#include <string>

namespace zel {

inline constexpr char kSimBufferFileName[] = "ZelKpfSimBuffer.bin";

// The failures of the buffer set-up, as bits of the window's start-up error flags.
enum SimBufferError : int {
  kSimBufferOpenFailed = 1,  // the file could not be opened or is held by another process
  kSimBufferSizeFailed = 2,  // the file could not be given the buffer's size
  kSimBufferMapFailed = 4,   // the view could not be mapped
};

class SimBuffer {
 public:
  SimBuffer() = default;
  ~SimBuffer();
  SimBuffer(const SimBuffer&) = delete;
  SimBuffer& operator=(const SimBuffer&) = delete;

  // Opens (creating when missing, never through a symlink, and only a file of this user with
  // no second name) and locks the file, extends it to size bytes when it is shorter and maps
  // size bytes. Returns 0 or one SimBufferError bit; on a failure nothing stays open.
  int Open(const std::string& path, uint32_t size);
  // Whether the last Open failed because another process holds the file's lock (a second
  // instance on the same folder), not because the file could not be opened.
  bool HeldByAnother() const { return heldByAnother_; }

  // Unmaps the view, cuts the file to zero length and closes it, so the data pool does not
  // outlive the process. Does nothing when not open.
  void Close();

  uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  bool heldByAnother_ = false;
};

}  // namespace zel
