// The STM32 USART bootloader client (the published AN3155 command set) over two
// small interfaces: the port (BootPort) and the engine's words and output lines
// (BootEngine). The serial engine owns one client and forwards its rscom::Boot*
// operations to it; the client keeps its protocol here and its words (stop
// request, App input, texts) in the engine. Qt-free.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "util/language.h"

namespace zel {

constexpr uint8_t kBootAck = 0x79;
constexpr uint8_t kBootNack = 0x1F;
constexpr uint8_t kBootSync = 0x7F;

// One row of the chip list that Get ID names.
struct StmChipRow {
  uint32_t pid;
  uint32_t reserved;  // 0xFFFFFFFF
  const char* name;
  uint32_t uidAddr;
  uint32_t flashSizeAddr;
  uint32_t optionBytesAddr;
};
// Ended by the row {0xFFFFFFFF, ..., "EndOfChipList"}.
extern const StmChipRow StmChipList[];

// Result codes, one enum per command.
struct BootConnectCode {
  enum : int { Connected = 0, Failed = -1 };
};
struct BootWaitDisconnectCode {
  enum : int { Gone = 0, KeyPending = 1, Stopped = -1 };
};
struct BootGetCode {
  enum : int { NoReply = -1, NotAck = -2, TooManyCommands = -3, NoList = -4, NoFinalAck = -5 };
};
struct BootGetVersionCode {
  enum : int { NoReply = -6, NotAck = -7 };
};
struct BootGetIdCode {
  enum : int { NoReply = -8, NotAck = -9, IdTooLong = -10, NoId = -11, NoFinalAck = -12 };
};
struct BootReadMemoryCode {
  enum : int {
    CountTooSmall = -1,
    CountTooLarge = -2,
    CommandNoReply = -3,
    CommandNotAck = -4,
    AddressNoReply = -5,
    AddressNotAck = -6,
    CountNoReply = -7,
    CountNotAck = -8,
    DataNoReply = -9,
    Refused = -9999,  // a NACK at any step
  };
};
struct BootWriteMemoryCode {
  enum : int {
    CountTooSmall = -1,
    CountTooLarge = -2,
    CommandNoReply = -3,
    CommandNotAck = -4,  // a NACK counts as not ACK here
    AddressNoReply = -5,
    AddressNotAck = -6,
    DataNoReply = -7,
    DataNotAck = -8,
  };
};
struct BootGoCode {
  enum : int { Ok = 0, NoReply = -1, NotAck = -2 };
};
// Erase, Extended Erase, the write and readout protection commands: -2 for a
// NACK to the command or a final reply that is not ACK, -3 for a command reply
// that is neither ACK nor NACK.
struct BootEraseCode {
  enum : int { Ok = 0, NoReply = -1, Refused = -2, Foreign = -3 };
};
using BootExtendedEraseCode = BootEraseCode;
using BootWriteProtectCode = BootEraseCode;
using BootWriteUnprotectCode = BootEraseCode;
using BootReadoutProtectCode = BootEraseCode;
using BootReadoutUnprotectCode = BootEraseCode;

// The port as the client uses it. Every wait ends early, as if nothing came,
// when a stop is requested.
class BootPort {
 public:
  virtual ~BootPort() = default;
  // Discards pending input and output.
  virtual void Purge() = 0;
  // One write of n bytes; false when it failed.
  virtual bool Write(const uint8_t* data, uint32_t n) = 0;
  // Reads exactly count bytes within timeoutMs; false on a time-out, a failed
  // read or a stop request (what came stays in buf).
  virtual bool ReadExact(uint8_t* buf, uint32_t timeoutMs, uint32_t count) = 0;
  virtual uint64_t NowMs() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // True when the client is asked to stop. It runs the engine's wait hook first, so a stop of
  // the App that drives the client counts even while no read is waiting (a port whose writes
  // fail never reaches a read).
  virtual bool StopRequested() = 0;
};

// The serial engine's words and output lines as the client uses them.
class BootEngine {
 public:
  virtual ~BootEngine() = default;
  // The buffer every reply is read into (at least 8192 bytes).
  virtual uint8_t* ReplyBuffer() = 0;
  // The long wait of the erase commands, in seconds (outside 10..200: 60).
  virtual uint32_t EraseTimeoutSec() = 0;
  // The window's language choice: 0 Chinese, 1 English texts.
  virtual const LanguageChoice& Language() = 0;
  // Forgets a stop request made before the operation started.
  virtual void ClearStopRequest() = 0;
  virtual void SetConnectStartTick(uint32_t tick) = 0;
  virtual int32_t AppInputEvent() = 0;
  virtual void SetAppInputEvent(int32_t event) = 0;
  // > 0 while a main App runs.
  virtual int32_t AppRunState() = 0;
  virtual std::string PortName() = 0;
  virtual uint32_t BaudRate() = 0;
  virtual uint32_t ChipPid() = 0;
  virtual void SetChipPid(uint32_t pid) = 0;
  virtual std::string StatusText() = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void AppendOutputLine(const std::string& text) = 0;
  virtual void DeleteLastOutputLine() = 0;
};

class BootClient {
 public:
  // port: the engine's port operations; engine: the words and output lines the
  // client reads and writes (stop request, App input, texts, reply buffer).
  BootClient(BootPort& port, BootEngine& engine) : port_(port), e_(engine) {}

  int Connect(uint32_t timeoutMs);
  int WaitDisconnect(uint32_t timeoutMs);
  int Get(uint8_t* out);
  int GetVersion(uint8_t* out);
  int GetId(uint8_t* out);
  int ReadMemory(uint32_t address, uint8_t* out, uint32_t count);
  int WriteMemory(uint32_t address, const uint8_t* data, uint32_t count);
  int Go(uint32_t address);
  int Erase(uint32_t n, const uint8_t* pages);
  int ExtendedErase(uint32_t n, const uint8_t* pages);
  int WriteProtect(uint32_t n, const uint8_t* sectors);
  int WriteUnprotect();
  int ReadoutProtect();
  int ReadoutUnprotect();

  // Kept from the last Get / Get Version / Get ID.
  uint8_t Version() const { return version_; }
  uint32_t CommandCount() const { return commandCount_; }
  const uint8_t* CommandList() const { return commands_; }
  std::string ChipName() const;

 private:
  enum class Reply { Ack, Nack, Other, NoReply };

  // The steps every command is built from. A step whose write failed gives
  // NoReply at once.
  bool Send(const uint8_t* data, uint32_t n);
  bool SendCommand(uint8_t code);                // purge, then the code and its complement
  bool SendChecked(uint8_t* frame, uint32_t n);  // frame[n] := XOR of frame[0..n-1], one write of n + 1
  bool ReadBytes(uint8_t* buf, uint32_t timeoutMs, uint32_t count);
  Reply ReadReply(uint32_t timeoutMs);  // one byte into RxBuffer[0]
  Reply LongReply();
  Reply Step(const uint8_t* data, uint32_t n, uint32_t timeoutMs);
  Reply StepChecked(uint8_t* frame, uint32_t n, uint32_t timeoutMs);
  Reply Command(uint8_t code, uint32_t timeoutMs);
  Reply SendAddress(uint32_t address, uint32_t timeoutMs);
  static int Fail(Reply r, int noReply, int nack, int other);

  const char* Text(int which) const;
  void SetStatus(const std::string& text);
  void AddStatusLine();

  BootPort& port_;
  BootEngine& e_;
  uint8_t version_ = 0;
  uint8_t commands_[32] = {};
  uint32_t commandCount_ = 0;
  mutable std::mutex chipMu_;
  std::string chipName_;
};

}  // namespace zel
