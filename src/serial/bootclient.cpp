// The STM32 USART bootloader client. Each command is built from a few steps:
// send the command code and its complement, send a frame and its checksum,
// wait for one reply byte (ACK, NACK, anything else, or none), read a reply of
// known length. Every command, the erase and protection commands included,
// discards pending input and output first, always: a target can send a late
// or doubled byte at any moment, and no earlier read can prove the line clean,
// so a byte that came after an earlier answer can never pass for the reply of
// a later command. A write that fails counts as a reply that never came, at
// once: the command gives its no-reply code without waiting for an answer that
// cannot come.
#include "serial/bootclient.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/ansi.h"
#include "serial/rscom.h"  // the App input values
#include "util/language.h"

namespace zel {

const StmChipRow StmChipList[] = {
    {0x412, 0xFFFFFFFF, "STM32F10xxx_Low-density", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x410, 0xFFFFFFFF, "STM32F10xxx_Medium-density", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x414, 0xFFFFFFFF, "STM32F10xxx_High-density", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x418, 0xFFFFFFFF, "STM32F10xxx_Connectivity-line", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x420, 0xFFFFFFFF, "STM32F10xxx_Medium-density-value line", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x430, 0xFFFFFFFF, "STM32F10xxx_XL-density", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x413, 0xFFFFFFFF, "STM32F40xx_41xx", 0x1FFF7A10, 0x1FFF7A22, 0x1FFFC000},
    {0x419, 0xFFFFFFFF, "STM32F4xxx_43xx", 0x1FFF7A10, 0x1FFF7A22, 0x1FFFC000},
    {0xFFFFFFFF, 0xFFFFFFFF, "EndOfChipList", 0, 0, 0},
};

namespace {

// The time-out that stands for the long wait of the erase commands.
constexpr uint32_t kLongWait = UINT32_MAX;
// One attempt of BootWaitDisconnect: a sync byte and a wait for its reply.
constexpr uint32_t kWaitAttemptMs = 100;

enum TextId {
  kTxtConnect,
  kTxtReceived,
  kTxtStopped,
  kTxtForeign,
  kTxtTimeout,
  kTxtConnected1,  // before the port
  kTxtConnected2,  // between port and baud rate
  kTxtConnected3,  // between baud rate and milliseconds
  kTxtConnected4,  // after the milliseconds
  kTxtGet,
  kTxtGetVersion,
  kTxtGetId,
  kTxtCount
};

// {Chinese (UTF-8 here, GBK in the output lines), English}
const Bilingual kTexts[kTxtCount] = {
    {"开始连接...", "Connectting..."},
    {", 接收到:", ", Received:"},
    {"停止连接ISP", "Connecting ISP Stoped..."},
    {"收到错误应答", "Error Echo Received!!!"},
    {"芯片超时无应答，无法连接", "Timeout,Connect Failed"},
    {"在串口", "Connect Ok @"},
    {"连接成功@", "@"},
    {"bps，耗时", "bps,@"},
    {"毫秒", "ms"},
    {"芯片内BootLoader版本号：", "BootLoader Version:"},
    {"BootLoader版本号：", "BootLoader Ver:"},
    {"芯片PID：", "PID:"},
};

// The Chinese texts as the GBK bytes that the output lines carry.
const std::string& ChineseText(int which) {
  static const auto table = [] {
    std::vector<std::string> t;
    for (int i = 0; i < kTxtCount; ++i) t.push_back(Utf8ToAnsi(kTexts[i].zh));
    return t;
  }();
  return table[which];
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string Hex2(uint8_t b) { return std::string{kHexDigits[b >> 4], kHexDigits[b & 15]}; }

std::string Hex8(uint32_t v) {
  std::string s;
  for (int i = 7; i >= 0; --i) s += kHexDigits[(v >> (4 * i)) & 15];
  return s;
}

std::string VersionText(uint8_t v) { return std::string{kHexDigits[v >> 4], '.', kHexDigits[v & 15]}; }

// A byte and its complement: how commands and Read Memory's count go out.
std::array<uint8_t, 2> Complemented(uint32_t b) {
  return {static_cast<uint8_t>(b), static_cast<uint8_t>(b ^ 0xFF)};
}

}  // namespace

// ---------------------------------------------------------------- steps

bool BootClient::Send(const uint8_t* data, uint32_t n) { return port_.Write(data, n); }

bool BootClient::SendCommand(uint8_t code) {
  port_.Purge();
  const auto pair = Complemented(code);
  return Send(pair.data(), 2);
}

bool BootClient::SendChecked(uint8_t* frame, uint32_t n) {
  uint8_t x = 0;
  for (uint32_t i = 0; i < n; ++i) x ^= frame[i];
  frame[n] = x;
  return Send(frame, n + 1);
}

bool BootClient::ReadBytes(uint8_t* buf, uint32_t timeoutMs, uint32_t count) {
  return port_.ReadExact(buf, timeoutMs, count);
}

BootClient::Reply BootClient::ReadReply(uint32_t timeoutMs) {
  if (timeoutMs == kLongWait) return LongReply();
  if (!ReadBytes(e_.ReplyBuffer(), timeoutMs, 1)) return Reply::NoReply;
  const uint8_t b = e_.ReplyBuffer()[0];
  return b == kBootAck ? Reply::Ack : b == kBootNack ? Reply::Nack : Reply::Other;
}

// Waits for one reply byte in attempts of 100 ms, at most 10 x W attempts
// (W = BootEraseTimeoutSec when in 10..200, else 60); a stop request ends it
// as if nothing came.
BootClient::Reply BootClient::LongReply() {
  uint32_t w = e_.EraseTimeoutSec();
  if (w < 10 || w > 200) w = 60;
  for (uint32_t i = 0; i < 10 * w; ++i) {
    if (port_.StopRequested()) return Reply::NoReply;
    const Reply r = ReadReply(100);
    if (r != Reply::NoReply) return r;
  }
  return Reply::NoReply;
}

BootClient::Reply BootClient::Step(const uint8_t* data, uint32_t n, uint32_t timeoutMs) {
  return Send(data, n) ? ReadReply(timeoutMs) : Reply::NoReply;
}

BootClient::Reply BootClient::Command(uint8_t code, uint32_t timeoutMs) {
  return SendCommand(code) ? ReadReply(timeoutMs) : Reply::NoReply;
}

BootClient::Reply BootClient::StepChecked(uint8_t* frame, uint32_t n, uint32_t timeoutMs) {
  return SendChecked(frame, n) ? ReadReply(timeoutMs) : Reply::NoReply;
}

BootClient::Reply BootClient::SendAddress(uint32_t address, uint32_t timeoutMs) {
  uint8_t frame[5] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                      static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  return StepChecked(frame, 4, timeoutMs);
}

// The command's code for a reply: 0 for an ACK (go on), else the code given
// for no reply, for a NACK or for any other byte.
int BootClient::Fail(Reply r, int noReply, int nack, int other) {
  switch (r) {
    case Reply::Ack:
      return 0;
    case Reply::Nack:
      return nack;
    case Reply::Other:
      return other;
    case Reply::NoReply:
      break;
  }
  return noReply;
}

// ---------------------------------------------------------------- texts

const char* BootClient::Text(int which) const {
  return PickLanguage(e_.Language().Index(), ChineseText(which).c_str(), kTexts[which].en);
}

void BootClient::SetStatus(const std::string& text) { e_.SetStatusText(text); }

void BootClient::AddStatusLine() { e_.AppendOutputLine(e_.StatusText() + "\r\n"); }

std::string BootClient::ChipName() const {
  std::lock_guard<std::mutex> lk(chipMu_);
  return chipName_;
}

// ---------------------------------------------------------------- connecting

int BootClient::Connect(uint32_t timeoutMs) {
  using C = BootConnectCode;
  e_.ClearStopRequest();
  uint64_t lastReply = port_.NowMs();
  e_.SetConnectStartTick(static_cast<uint32_t>(lastReply));
  const uint64_t start = lastReply;
  port_.Sleep(10);
  port_.Purge();
  SetStatus(Text(kTxtConnect));
  AddStatusLine();
  std::string received;
  uint32_t attempt = 0, replies = 0, silent = 0, foreign = 0;
  for (;;) {
    if (port_.StopRequested()) {
      SetStatus(Text(kTxtStopped));
      AddStatusLine();
      return C::Failed;
    }
    if (e_.AppInputEvent() == kAppInputEscape) return C::Failed;
    port_.Purge();
    e_.DeleteLastOutputLine();
    SetStatus(std::string(Text(kTxtConnect)) + std::to_string(attempt) + Text(kTxtReceived) + received);
    AddStatusLine();
    port_.Sleep(40);
    const uint8_t sync = kBootSync;
    uint8_t b = 0;
    // A sync byte that could not be sent is an attempt without an answer.
    if (Send(&sync, 1) && ReadBytes(&b, 200, 1)) {
      received += Hex2(b) + " ";
      if (b == kBootAck || b == kBootNack) {
        lastReply = port_.NowMs();
        ++replies;
        silent = 0;
        if (replies >= 3) break;
      } else if (++foreign > 3) {
        SetStatus(std::string(Text(kTxtForeign)) + Hex2(b));
        AddStatusLine();
        foreign = 0;
        replies = 0;
      }
    } else if (++silent > 3) {
      replies = 0;
    }
    if (port_.NowMs() - lastReply > timeoutMs) {
      SetStatus(Text(kTxtTimeout));
      AddStatusLine();
      return C::Failed;
    }
    ++attempt;
  }
  const std::string ms = std::to_string(static_cast<uint32_t>(port_.NowMs() - start));
  SetStatus(std::string(Text(kTxtConnected1)) + e_.PortName() + Text(kTxtConnected2) +
            std::to_string(e_.BaudRate()) + Text(kTxtConnected3) + ms + Text(kTxtConnected4));
  if (e_.AppRunState() <= 0) AddStatusLine();
  return C::Connected;
}

int BootClient::WaitDisconnect(uint32_t timeoutMs) {
  using C = BootWaitDisconnectCode;
  e_.ClearStopRequest();
  e_.SetConnectStartTick(static_cast<uint32_t>(port_.NowMs()));
  port_.Purge();
  e_.SetAppInputEvent(kAppInputNone);
  uint64_t lastReply = port_.NowMs();
  for (;;) {
    if (port_.StopRequested()) return C::Stopped;
    const int32_t ev = e_.AppInputEvent();
    if (ev == kAppInputEscape) return C::Stopped;
    if (ev >= 0 && ev <= 31) return C::KeyPending;
    // Each attempt lasts its 100 ms, also when the sync byte could not be
    // sent and the read returned at once without a byte (a port whose peer
    // hung up): the wait then ends by its time-out without spinning.
    const uint64_t attemptStart = port_.NowMs();
    const uint8_t sync = kBootSync;
    (void)Send(&sync, 1);
    uint8_t b = 0;
    if (ReadBytes(&b, kWaitAttemptMs, 1)) {
      if (b == kBootAck || b == kBootNack) lastReply = port_.NowMs();
    } else if (const uint64_t spent = port_.NowMs() - attemptStart; spent < kWaitAttemptMs) {
      port_.Sleep(static_cast<uint32_t>(kWaitAttemptMs - spent));
    }
    if (port_.NowMs() - lastReply > timeoutMs) return C::Gone;
  }
}

// ---------------------------------------------------------------- queries

int BootClient::Get(uint8_t* out) {
  using C = BootGetCode;
  uint8_t* rx = e_.ReplyBuffer();
  port_.Sleep(20);
  if (!SendCommand(0x00) || !ReadBytes(rx, 800, 2)) return C::NoReply;
  if (rx[0] != kBootAck) return C::NotAck;
  uint32_t n = rx[1];
  if (n > 20) return C::TooManyCommands;
  if (!ReadBytes(rx + 2, 400, n + 2)) return C::NoList;
  if (rx[n + 3] != kBootAck) return C::NoFinalAck;
  version_ = rx[2];
  std::memset(commands_, 0xFF, sizeof commands_);
  n = std::min<uint32_t>(n, 16);
  std::memcpy(commands_, rx + 3, n);
  commandCount_ = n;
  SetStatus(std::string(Text(kTxtGet)) + VersionText(version_));
  if (e_.AppRunState() <= 0) AddStatusLine();
  out[0] = static_cast<uint8_t>(n);
  out[1] = version_;
  std::memcpy(out + 2, rx + 3, n);
  return static_cast<int>(n + 2);
}

int BootClient::GetVersion(uint8_t* out) {
  using C = BootGetVersionCode;
  uint8_t* rx = e_.ReplyBuffer();
  if (!SendCommand(0x01) || !ReadBytes(rx, 400, 5)) return C::NoReply;
  if (rx[0] != kBootAck || rx[4] != kBootAck) return C::NotAck;
  version_ = rx[1];
  SetStatus(std::string(Text(kTxtGetVersion)) + VersionText(version_));
  std::memcpy(out, rx + 1, 3);
  return 3;
}

int BootClient::GetId(uint8_t* out) {
  using C = BootGetIdCode;
  uint8_t* rx = e_.ReplyBuffer();
  if (!SendCommand(0x02) || !ReadBytes(rx, 400, 2)) return C::NoReply;
  if (rx[0] != kBootAck) return C::NotAck;
  const uint32_t n = rx[1];
  if (n > 4) return C::IdTooLong;
  if (!ReadBytes(rx + 2, 500, n + 2)) return C::NoId;
  if (rx[n + 3] != kBootAck) return C::NoFinalAck;
  const uint8_t* id = rx + 2;
  if (n == 1)
    e_.SetChipPid(static_cast<uint32_t>(id[0]) << 8 | id[1]);
  else if (n == 3)
    e_.SetChipPid(static_cast<uint32_t>(id[0]) << 24 | static_cast<uint32_t>(id[1]) << 16 |
                  static_cast<uint32_t>(id[2]) << 8 | id[3]);
  const uint32_t pid = e_.ChipPid();
  std::string name;
  for (const StmChipRow* r = StmChipList; r->pid != 0xFFFFFFFF; ++r)
    if (r->pid == pid) {
      name = r->name;
      break;
    }
  {
    std::lock_guard<std::mutex> lk(chipMu_);
    chipName_ = name;
  }
  SetStatus(std::string(Text(kTxtGetId)) + Hex8(pid) + "  " + name);
  if (e_.AppRunState() <= 0) AddStatusLine();
  out[0] = static_cast<uint8_t>(n);
  std::memcpy(out + 1, id, n + 1);
  return static_cast<int>(n + 2);
}

// ---------------------------------------------------------------- memory and Go

int BootClient::ReadMemory(uint32_t address, uint8_t* out, uint32_t count) {
  using C = BootReadMemoryCode;
  if (count < 1 || count > 256) {
    port_.Purge();
    return count < 1 ? C::CountTooSmall : C::CountTooLarge;
  }
  if (int c = Fail(Command(0x11, 400), C::CommandNoReply, C::Refused, C::CommandNotAck)) return c;
  if (int c = Fail(SendAddress(address, 500), C::AddressNoReply, C::Refused, C::AddressNotAck)) return c;
  const auto len = Complemented(count - 1);
  if (int c = Fail(Step(len.data(), 2, 500), C::CountNoReply, C::Refused, C::CountNotAck)) return c;
  if (!ReadBytes(e_.ReplyBuffer(), 500, count)) return C::DataNoReply;
  std::memcpy(out, e_.ReplyBuffer(), count);
  return static_cast<int>(count);
}

int BootClient::WriteMemory(uint32_t address, const uint8_t* data, uint32_t count) {
  using C = BootWriteMemoryCode;
  if (count < 1 || count > 256) {
    port_.Purge();
    return count < 1 ? C::CountTooSmall : C::CountTooLarge;
  }
  if (int c = Fail(Command(0x31, 400), C::CommandNoReply, C::CommandNotAck, C::CommandNotAck)) return c;
  if (int c = Fail(SendAddress(address, 1000), C::AddressNoReply, C::AddressNotAck, C::AddressNotAck))
    return c;
  // count - 1, the data and the XOR of both, as one write.
  uint8_t frame[258];
  frame[0] = static_cast<uint8_t>(count - 1);
  std::memcpy(frame + 1, data, count);
  if (int c = Fail(StepChecked(frame, count + 1, 2000), C::DataNoReply, C::DataNotAck, C::DataNotAck))
    return c;
  return static_cast<int>(count);
}

int BootClient::Go(uint32_t address) {
  using C = BootGoCode;
  if (int c = Fail(Command(0x21, 400), C::NoReply, C::NotAck, C::NotAck)) return c;
  return Fail(SendAddress(address, 500), C::NoReply, C::NotAck, C::NotAck);
}

// ---------------------------------------------------------------- erase and protection

int BootClient::Erase(uint32_t n, const uint8_t* pages) {
  using C = BootEraseCode;
  if (int c = Fail(Command(0x43, kLongWait), C::NoReply, C::Refused, C::Foreign)) return c;
  const uint8_t n8 = static_cast<uint8_t>(n);
  Reply r;
  if (n8 == 0xFF) {
    const uint8_t global[2] = {0xFF, 0x00};
    r = Step(global, 2, kLongWait);
  } else {
    // n, the n + 1 page numbers and their XOR, as one write.
    uint8_t frame[258];
    frame[0] = n8;
    std::memcpy(frame + 1, pages, n8 + 1u);
    r = StepChecked(frame, n8 + 2u, kLongWait);
  }
  return Fail(r, C::NoReply, C::Refused, C::Refused);
}

int BootClient::ExtendedErase(uint32_t n, const uint8_t* pages) {
  using C = BootExtendedEraseCode;
  if (int c = Fail(Command(0x44, 4000), C::NoReply, C::Refused, C::Foreign)) return c;
  const uint16_t n16 = static_cast<uint16_t>(n);
  std::vector<uint8_t> frame;
  if ((n16 & 0xFFF0) == 0xFFF0) {
    // A special erase: 0xFF, the code's low byte and their XOR.
    frame = {0xFF, static_cast<uint8_t>(n16), 0};
  } else {
    // n as two bytes, most significant first, then the page numbers as the
    // caller laid them out (each most significant byte first, as the protocol
    // wants), then the XOR of all of it.
    const uint32_t pageBytes = 2u * n16 + 2u;
    frame.resize(pageBytes + 3);
    frame[0] = static_cast<uint8_t>(n16 >> 8);
    frame[1] = static_cast<uint8_t>(n16);
    std::memcpy(frame.data() + 2, pages, pageBytes);
  }
  const Reply r = StepChecked(frame.data(), static_cast<uint32_t>(frame.size() - 1), kLongWait);
  return Fail(r, C::NoReply, C::Refused, C::Refused);
}

int BootClient::WriteProtect(uint32_t n, const uint8_t* sectors) {
  using C = BootWriteProtectCode;
  if (int c = Fail(Command(0x63, 1000), C::NoReply, C::Refused, C::Foreign)) return c;
  // n, the n + 1 sector numbers and their XOR, as one write.
  const uint8_t n8 = static_cast<uint8_t>(n);
  uint8_t frame[258];
  frame[0] = n8;
  std::memcpy(frame + 1, sectors, n8 + 1u);
  return Fail(StepChecked(frame, n8 + 2u, 1000), C::NoReply, C::Refused, C::Refused);
}

int BootClient::WriteUnprotect() {
  using C = BootWriteUnprotectCode;
  if (int c = Fail(Command(0x73, 1000), C::NoReply, C::Refused, C::Foreign)) return c;
  return Fail(ReadReply(1000), C::NoReply, C::Refused, C::Refused);
}

// A NACK to Readout Protect is a refusal: a failure, not success.
int BootClient::ReadoutProtect() {
  using C = BootReadoutProtectCode;
  if (int c = Fail(Command(0x82, 1000), C::NoReply, C::Refused, C::Foreign)) return c;
  return Fail(ReadReply(10000), C::NoReply, C::Refused, C::Foreign);
}

// A NACK to Readout Unprotect is a refusal: a failure, not success.
int BootClient::ReadoutUnprotect() {
  using C = BootReadoutUnprotectCode;
  if (int c = Fail(Command(0x92, 1000), C::NoReply, C::Refused, C::Foreign)) return c;
  return Fail(ReadReply(kLongWait), C::NoReply, C::Refused, C::Foreign);
}

}  // namespace zel
