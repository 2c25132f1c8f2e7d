// The receive view: how received chunks become receive lines, display text and receive logs.
// Plain C++ without Qt; the main window's Timer1 drives it (see tzelvaneform.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace zel {

// Display formats of the receive view (FileSetting/displayformat).
enum RxDisplayMode : int32_t {
  kDisplayAscii = 0,         // the bytes as text
  kDisplayAsciiStamped = 1,  // the bytes as text, the chunk's time stamp before every CR
  kDisplayHex = 2,           // two hex digits and a blank per byte
  kDisplayHexStamped = 3,    // one receive line per chunk
};

// The receive history keeps at most this much receive-line text; older data is dropped with
// one note line.
inline constexpr size_t kReceiveViewCapBytes = size_t{64} << 20;
// The log view keeps at most this many characters and lines: a text view costs many times
// the size of its text, and a re-render only ever has to draw what the view keeps.
inline constexpr size_t kLogViewCapChars = size_t{4} << 20;
inline constexpr int kLogViewMaxLines = 100000;

// The note line that stands in for older data the view does not show (its first line).
std::string DroppedDataNote(uint64_t droppedLines);

// Wall-clock stamp of a received chunk.
struct RxStamp {
  uint16_t year = 2000;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint16_t ms = 0;
};

// Seconds since 2000-01-01 (every year divisible by 4 a leap year) to a stamp, milliseconds 0.
RxStamp StampFromSeconds2000(uint32_t seconds);
// The stamp of a ring record: startTimeSec + recordMs / 1000 seconds, recordMs % 1000 ms.
RxStamp RxRecordStamp(uint32_t startTimeSec, uint32_t recordMs);

// Receive line: "[YYYY-MM-DD hh:mm:ss.mmm nnnn]" then "HH " per data byte.
std::string BuildReceiveLine(const RxStamp& stamp, const uint8_t* data, uint32_t n);
// Reads a receive line back: the count at positions 26..29 and n byte pairs from position 31.
// Returns 0 and fills out (room for 128 bytes) and *n, or -1 when the line cannot be read.
int ParseReceiveLine(std::string_view line, uint8_t* out, uint32_t* n);

// Decimal text of value with leading "0" up to min(width, 16) characters.
std::string IntToStrZ(int width, int64_t value);

// File name of the receive log for a port and a local time: "<port>_YYYYMMDDHH.txt", the
// numbers zero-padded so that every hour has a name of its own. A port given as a path
// ("/dev/pts/3") contributes only its last component, so the log stays in its folder.
std::string ReceiveLogName(std::string_view portName, const std::tm& local);

// Appends text to the receive log at path (created when missing, never through a symlink).
// Returns false when the file cannot be opened or written.
bool AppendReceiveLog(const std::string& path, std::string_view text);

// Formats chunks for display in the current DisplayMode (FormatRxBytes).
class RxFormatter {
 public:
  int32_t DisplayMode = kDisplayAscii;
  int32_t LeadByteHeld = 0;
  uint8_t HeldLeadByte = 0;
  uint32_t ReceivedCount = 0;
  std::string RxDisplayText;  // GBK text not yet appended to the log view

  // Formats one chunk (its receive line and its n data bytes) and appends the result to
  // RxDisplayText. In modes 0 and 1 control bytes in bytes are overwritten with blanks.
  void FormatRxBytes(std::string_view line, uint8_t* bytes, uint32_t n);
  // Back to the start state of a re-render.
  void Reset();
};

// Every received chunk as a receive line, newest kept up to a cap on the lines' text size.
// A receive line is kept as its 30-character head and its data bytes (a third of the text);
// any other text is kept as it is.
class RxHistory {
 public:
  explicit RxHistory(size_t capBytes = kReceiveViewCapBytes) : cap_(capBytes) {}
  void Add(std::string line);
  size_t Count() const { return lines_.size(); }
  // The i-th kept line as it was added.
  std::string operator[](size_t i) const;
  // The size of the i-th line's display text in a display mode (close to it for mode 1).
  size_t ShownSize(size_t i, int32_t mode) const;
  // Text size of the kept lines.
  size_t Bytes() const { return bytes_; }
  uint64_t DroppedLines() const { return dropped_; }
  void SetCap(size_t capBytes);

 private:
  void Trim();
  std::deque<std::string> lines_;  // first byte: 0 packed receive line, 1 text as added
  size_t bytes_ = 0;
  size_t cap_;
  uint64_t dropped_ = 0;
};

// One received chunk as the ring hands it over.
struct RxChunk {
  uint32_t ms = 0;  // milliseconds since the engine started
  uint32_t length = 0;
  const uint8_t* data = nullptr;
};

// The receive work of Timer1 (ProcessReceivedData) without the window: the form supplies
// the hooks that touch the log view.
class ReceiveView {
 public:
  explicit ReceiveView(size_t capBytes = kReceiveViewCapBytes) : history_(capBytes) {}

  RxFormatter fmt;
  uint8_t RerenderRequest = 1;

  // Hooks into the window.
  std::function<void()> ClearView;                       // empty the log view
  std::function<void(std::string_view gbk)> AppendView;  // append GBK text at the end
  std::function<void()> ProcessMessages;                 // let the GUI breathe
  std::function<void(uint32_t)> ShowReceivedCount;       // StatusTexts[0] = "R:" + count

  std::function<void(std::string_view gbk)> ShowNote;  // the note line; AppendView when empty

  // Re-render when requested: clear the view and show the history in DisplayMode, in one go.
  // Returns 0, or -1 when a history line cannot be read (the request stays set).
  int Rerender();

  // The same in slices: a call either starts a requested re-render (a format change made
  // while one runs starts it again), clearing the view, or formats history lines for at most
  // budgetUs microseconds or maxChars characters of display text (an eighth of that right after
  // the clear), appended in one piece. Chunks taken
  // meanwhile join the history and are shown when the re-render reaches them, in order.
  // Returns 0, or -1 when a history line cannot be read (the request stays set).
  int RerenderSlice(uint64_t budgetUs, size_t maxChars);
  // True while a sliced re-render has not reached the history's end.
  bool Rerendering() const { return rerendering_; }

  // Only the history's newest lines that fill this much display text are drawn by a re-render
  // (the view would drop the rest at once).
  size_t viewCapChars = kLogViewCapChars;

  // Takes one chunk: builds its receive line, keeps it, formats it and appends the line and
  // CR LF to logText.
  void TakeChunk(uint32_t startTimeSec, const RxChunk& chunk, std::string& logText);

  // Appends RxDisplayText to the view and empties it.
  void Flush();

  const RxHistory& History() const { return history_; }
  void SetCap(size_t capBytes) { history_.SetCap(capBytes); }

 private:
  // Clears the view, shows the note for the lines not drawn, and returns the first line to draw.
  size_t BeginRerender();
  // Formats history line i; false when it cannot be read.
  bool RenderLine(size_t i);

  RxHistory history_;
  bool rerendering_ = false;
  uint64_t nextLine_ = 0;  // the next line of a sliced re-render, counted from the first ever kept
};

}  // namespace zel
