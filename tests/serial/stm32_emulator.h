// A target-side emulator of the STM32 system-memory bootloader's USART
// protocol (the published AN3155 command set), for tests: it answers on the
// far end of a pseudo-terminal pair. Flash starts erased to 0xFF; RAM, system
// memory and option bytes are plain arrays. Fault knobs make it silent,
// always NACK, answer with foreign bytes, reply late, erase slowly, send one
// more ACK some time after each command, or refuse a page or a sector.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

struct EmuConfig {
  uint16_t pid = 0x410;        // STM32F10x medium density
  bool extendedErase = false;  // false: Erase 0x43 (bootloader 2.2); true: Extended Erase 0x44 (3.0)
  uint8_t option1 = 0x00, option2 = 0x00;
  uint32_t flashBase = 0x08000000, flashSize = 128 * 1024, pageSize = 1024;
  uint32_t ramBase = 0x20000000, ramSize = 20 * 1024;
  uint32_t sysBase = 0x1FFFF000, sysSize = 2048;
  uint32_t optBase = 0x1FFFF800, optSize = 16;
};

enum class EmuFault {
  None,
  Silent,      // never answers
  AlwaysNack,  // answers every byte that wants an answer with NACK
  Foreign,     // answers with a byte that is neither ACK nor NACK
};

class Stm32Emulator {
 public:
  explicit Stm32Emulator(int fd, EmuConfig cfg = {});
  ~Stm32Emulator();
  Stm32Emulator(const Stm32Emulator&) = delete;
  Stm32Emulator& operator=(const Stm32Emulator&) = delete;

  // Knobs (may change while it runs).
  std::atomic<EmuFault> fault{EmuFault::None};
  std::atomic<uint8_t> foreignByte{0x55};
  std::atomic<int> replyDelayMs{0};      // every answer this much later
  std::atomic<int> eraseDelayMs{0};      // erases and readout unprotect take this long
  std::atomic<bool> holdReplies{false};  // answers wait until this is false again
  // > 0: one extra ACK this long after each command's last reply (a late or
  // doubled answer), sent while the target waits for the next byte.
  std::atomic<int> lateAckMs{0};
  // >= 0: an erase list naming this page (Erase, Extended Erase) or a write
  // protect list naming this sector is refused with NACK after its checksum.
  std::atomic<int> refusedPage{-1};
  std::atomic<int> refusedSector{-1};

  // Back to the state after reset: not synchronised, not running user code.
  void Reset();

  // What the target saw and did.
  struct Log {
    int syncBytes = 0;                    // 0x7F received while not synchronised
    std::vector<uint8_t> commands;        // command codes accepted (complement checked)
    std::vector<uint16_t> erasedPages;    // pages of the last page erase
    int massErases = 0;                   // global / mass / bank erases
    uint16_t lastSpecialErase = 0;        // the code of the last special extended erase
    std::vector<uint8_t> lastEraseFrame;  // the bytes after the erase command's ACK
    std::vector<uint8_t> protectedSectors;
    uint32_t goAddress = 0;
    bool running = false;  // user code started by Go
    int resets = 0;
    int replies = 0;   // bytes written back
    int lateAcks = 0;  // extra ACKs sent by lateAckMs
  };
  Log GetLog();
  std::vector<uint8_t> Flash();
  void SetFlash(uint32_t offset, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Ram();
  bool ReadoutProtected();
  void SetReadoutProtected(bool on);

 private:
  void Run();
  bool ReadByte(uint8_t* b, int timeoutMs);
  bool ReadBytes(uint8_t* p, size_t n, int timeoutMs);
  void Send(const std::vector<uint8_t>& bytes);  // applies faults and the delay
  void SendRaw(const std::vector<uint8_t>& bytes);
  void Delay(int ms);
  void SimulatedReset();
  void SendLateAckWhenDue();
  uint8_t* Mem(uint32_t addr, uint32_t len, bool forWrite);
  // The address phase of Read Memory, Write Memory and Go (see the .cpp).
  std::optional<uint32_t> AddressPhase(bool forWrite);
  void Command(uint8_t cmd);

  int fd_;
  EmuConfig cfg_;
  std::mutex mu_;
  std::vector<uint8_t> flash_, ram_, sys_, opt_;
  bool synced_ = false;
  bool rdp_ = false;
  // The extra ACK of lateAckMs: pending, and when it is due (Run's thread only).
  bool lateDue_ = false;
  std::chrono::steady_clock::time_point lateAt_;
  Log log_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zeltest
