/*
 * Plays a bootloader target on a descriptor from a background thread that Run drives: it waits for
 * a 0x7F, answers it with ACK, then takes each command byte with its complement and serves it
 * through Command and AddressPhase. Flash, RAM, system and option memories live in vectors that
 * Mem maps by address. The log, the memories and the protection flag are shared with the test
 * thread under mu_, which GetLog, Flash, Ram and the setters take. Public fault knobs (fault,
 * replyDelayMs, holdReplies, lateAckMs, eraseDelayMs, refusedPage, refusedSector) are atomics read
 * at each reply, so a test can change them while the thread runs.
 */
#include "stm32_emulator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zeltest {

namespace {
constexpr uint8_t ACK = 0x79;
constexpr uint8_t NACK = 0x1F;
constexpr int kByteTimeoutMs = 2000;  // a target waits this long for the rest of a frame

// XOR of n bytes, seeded with x; frame checks pass the count byte as the seed, so the count is
// covered by the checksum too.
uint8_t Xor(const uint8_t* p, size_t n, uint8_t x = 0) {
  for (size_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}
}  // namespace

// Flash and option bytes start erased as 0xFF, while RAM and system memory start at zero.
Stm32Emulator::Stm32Emulator(int fd, EmuConfig cfg)
    : fd_(fd),
      cfg_(cfg),
      flash_(cfg.flashSize, 0xFF),
      ram_(cfg.ramSize, 0x00),
      sys_(cfg.sysSize, 0x00),
      opt_(cfg.optSize, 0xFF) {
  // A fixed pattern lets a test check what it reads back; for example, byte 2 is 2*13+5 = 31.
  for (size_t i = 0; i < sys_.size(); ++i) sys_[i] = static_cast<uint8_t>(i * 13 + 5);
  // Option bytes of an unprotected F1: RDP 0xA5 and its complement, the rest erased pairs.
  opt_[0] = 0xA5;
  opt_[1] = 0x5A;
  // The thread starts last, so Run only ever sees fully built memories.
  thread_ = std::thread([this] { Run(); });
}

// Both ReadByte and Delay check stop_ at least every 20 ms, so the join returns soon after stop_
// is set.
Stm32Emulator::~Stm32Emulator() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// The next 0x7F is answered with ACK again, and command bytes are no longer ignored as user code.
void Stm32Emulator::Reset() {
  std::lock_guard<std::mutex> lk(mu_);
  synced_ = false;
  log_.running = false;
}

Stm32Emulator::Log Stm32Emulator::GetLog() {
  std::lock_guard<std::mutex> lk(mu_);
  return log_;
}

std::vector<uint8_t> Stm32Emulator::Flash() {
  std::lock_guard<std::mutex> lk(mu_);
  return flash_;
}

void Stm32Emulator::SetFlash(uint32_t offset, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  // Precondition: offset + bytes.size() must not be larger than the flash size.
  std::memcpy(flash_.data() + offset, bytes.data(), bytes.size());
}

std::vector<uint8_t> Stm32Emulator::Ram() {
  std::lock_guard<std::mutex> lk(mu_);
  return ram_;
}

bool Stm32Emulator::ReadoutProtected() {
  std::lock_guard<std::mutex> lk(mu_);
  return rdp_;
}

void Stm32Emulator::SetReadoutProtected(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  rdp_ = on;
}

// Polls in 20 ms slices, so that a late ACK that is due goes out and stop_ is noticed while
// waiting. A read of 0 bytes loops on. False on a read error, a hang-up, the deadline or a stop.
bool Stm32Emulator::ReadByte(uint8_t* b, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!stop_) {
    SendLateAckWhenDue();
    struct pollfd p {
      fd_, POLLIN, 0
    };
    int r = ::poll(&p, 1, 20);
    if (r > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::read(fd_, b, 1);
      if (n == 1) return true;
      if (n < 0) return false;
    } else if (r > 0) {
      return false;  // hang-up
    }
    // The deadline is checked only after a slice, so a time-out of 0 still gets one 20 ms poll.
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

// The time-out applies to each byte, not to the whole run: five bytes at 2000 ms may take up to 10
// s.
bool Stm32Emulator::ReadBytes(uint8_t* p, size_t n, int timeoutMs) {
  for (size_t i = 0; i < n; ++i)
    if (!ReadByte(p + i, timeoutMs)) return false;
  return true;
}

// Sleeps in 2 ms steps, so the destructor's stop_ ends a long erase delay early.
void Stm32Emulator::Delay(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void Stm32Emulator::SendRaw(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
  std::lock_guard<std::mutex> lk(mu_);
  log_.replies += static_cast<int>(bytes.size());
}

// An answer as the fault knobs shape it: nothing, one NACK, one foreign byte,
// or the bytes themselves; all of it replyDelayMs late, and not before the
// replies are no longer held.
void Stm32Emulator::Send(const std::vector<uint8_t>& bytes) {
  // The fault is read once, so a change made during the delay or the hold does not mix two
  // behaviours in one answer.
  EmuFault f = fault.load();
  if (f == EmuFault::Silent) return;
  Delay(replyDelayMs.load());
  while (holdReplies.load() && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (f == EmuFault::AlwaysNack)
    SendRaw({NACK});
  else if (f == EmuFault::Foreign)
    SendRaw({foreignByte.load()});
  else
    SendRaw(bytes);
}

// lateDue_ and lateAt_ are only touched by the emulator thread, so they take no lock; the log
// update does.
void Stm32Emulator::SendLateAckWhenDue() {
  if (!lateDue_ || std::chrono::steady_clock::now() < lateAt_) return;
  lateDue_ = false;
  SendRaw({ACK});
  std::lock_guard<std::mutex> lk(mu_);
  ++log_.lateAcks;
}

// Called after the protection commands, so the client must send 0x7F again before its next
// command.
void Stm32Emulator::SimulatedReset() {
  std::lock_guard<std::mutex> lk(mu_);
  synced_ = false;
  ++log_.resets;
}

// Returns a pointer only when the whole range addr..addr+len lies inside one memory; the caller
// holds mu_. The sum is done in 64 bits so it cannot wrap. For example, with flash at 0x08000000
// and 64 KiB long, addr 0x0800FFFF with len 2 ends at 0x08010001, past 0x08010000, so the result
// is null.
uint8_t* Stm32Emulator::Mem(uint32_t addr, uint32_t len, bool forWrite) {
  auto in = [&](uint32_t base, std::vector<uint8_t>& v) -> uint8_t* {
    if (addr >= base && uint64_t(addr) + len <= uint64_t(base) + v.size()) return v.data() + (addr - base);
    return nullptr;
  };
  if (uint8_t* p = in(cfg_.flashBase, flash_)) return p;
  if (uint8_t* p = in(cfg_.ramBase, ram_)) return p;
  if (forWrite) return nullptr;
  if (uint8_t* p = in(cfg_.sysBase, sys_)) return p;
  if (uint8_t* p = in(cfg_.optBase, opt_)) return p;
  return nullptr;
}

void Stm32Emulator::Run() {
  while (!stop_) {
    uint8_t b;
    // The short 50 ms time-out keeps the stop_ check frequent while the line is idle.
    if (!ReadByte(&b, 50)) continue;
    bool synced, running;
    {
      std::lock_guard<std::mutex> lk(mu_);
      synced = synced_;
      running = log_.running;
    }
    if (running) continue;  // user code does not speak the protocol
    if (!synced) {
      if (b != 0x7F) continue;
      {
        std::lock_guard<std::mutex> lk(mu_);
        ++log_.syncBytes;
        synced_ = true;
      }
      Send({ACK});
      continue;
    }
    if (b == 0x7F) {  // a second synchronisation byte: already synchronised
      Send({NACK});
      continue;
    }
    uint8_t c;
    // The second byte must be the complement of the first: command 0x11 needs 0xEE, or it gets a
    // NACK.
    if (!ReadByte(&c, kByteTimeoutMs)) continue;
    if (c != static_cast<uint8_t>(b ^ 0xFF)) {
      Send({NACK});
      continue;
    }
    // A late ACK is armed only when Command actually sent something; a Silent fault sends nothing,
    // so it never gets one.
    const int before = GetLog().replies;
    Command(b);
    const int late = lateAckMs.load();
    if (late > 0 && GetLog().replies != before) {
      lateDue_ = true;
      lateAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(late);
    }
  }
}

// Read Memory, Write Memory and Go begin alike: NACK when readout protection is on, else ACK;
// then four address bytes, most significant first, and their XOR. A bad XOR, or an address
// outside the memories (forWrite, as for Write Memory and Go: outside flash and RAM), gets a
// NACK. The address when it stands: the ACK that accepts it is the caller's. Nothing when the
// frame ended early or a NACK has gone out.
std::optional<uint32_t> Stm32Emulator::AddressPhase(bool forWrite) {
  if (ReadoutProtected()) {
    Send({NACK});
    return std::nullopt;
  }
  Send({ACK});
  uint8_t a[5];
  if (!ReadBytes(a, 5, kByteTimeoutMs)) return std::nullopt;
  // The address is read most significant byte first: bytes 08 00 00 00 with XOR 08 give
  // 0x08000000.
  const uint32_t addr = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
  bool inside = false;
  if (Xor(a, 4) == a[4]) {
    std::lock_guard<std::mutex> lk(mu_);
    // Only the first byte is checked here; Read Memory and Write Memory check their full length
    // later.
    inside = Mem(addr, 1, forWrite) != nullptr;
  }
  if (!inside) {
    Send({NACK});
    return std::nullopt;
  }
  return addr;
}

void Stm32Emulator::Command(uint8_t cmd) {
  // The variant decides the version byte and which erase command (0x43 or 0x44) is listed and
  // accepted.
  const bool ee = cfg_.extendedErase;
  const uint8_t version = ee ? 0x31 : 0x22;
  {
    std::lock_guard<std::mutex> lk(mu_);
    log_.commands.push_back(cmd);
  }
  // A faulty target answers the command byte pair and carries out nothing.
  if (fault.load() != EmuFault::None) {
    Send({ACK});
    return;
  }
  switch (cmd) {
    case 0x00: {  // Get
      // The count byte sent is the number of command codes (11), followed by the version and the
      // codes.
      std::vector<uint8_t> cmds = {0x00, 0x01, 0x02, 0x11, 0x21, 0x31, static_cast<uint8_t>(ee ? 0x44 : 0x43),
                                   0x63, 0x73, 0x82, 0x92};
      std::vector<uint8_t> r = {ACK, static_cast<uint8_t>(cmds.size()), version};
      r.insert(r.end(), cmds.begin(), cmds.end());
      r.push_back(ACK);
      Send(r);
      return;
    }
    case 0x01:  // Get Version and read protection status
      // The version comes first, then the two option bytes from the configuration.
      Send({ACK, version, cfg_.option1, cfg_.option2, ACK});
      return;
    case 0x02:  // Get ID
      // 0x01 is followed by the product ID, high byte first.
      Send({ACK, 0x01, static_cast<uint8_t>(cfg_.pid >> 8), static_cast<uint8_t>(cfg_.pid), ACK});
      return;
    case 0x11: {  // Read Memory
      const std::optional<uint32_t> at = AddressPhase(false);
      if (!at) return;
      const uint32_t addr = *at;
      Send({ACK});
      uint8_t n[2];
      if (!ReadBytes(n, 2, kByteTimeoutMs)) return;
      // n[0] is the length minus one, so 0xFF asks for 256 bytes.
      if (n[1] != static_cast<uint8_t>(n[0] ^ 0xFF)) return Send({NACK});
      std::vector<uint8_t> data(n[0] + 1u);
      bool inside;
      {
        std::lock_guard<std::mutex> lk(mu_);
        // A read that runs past the end of its memory gets a NACK here, after the address has
        // already been accepted.
        uint8_t* p = Mem(addr, n[0] + 1u, false);
        inside = p != nullptr;
        if (inside) std::memcpy(data.data(), p, data.size());
      }
      if (!inside) return Send({NACK});
      data.insert(data.begin(), ACK);
      Send(data);
      return;
    }
    case 0x31: {  // Write Memory
      const std::optional<uint32_t> at = AddressPhase(true);
      if (!at) return;
      const uint32_t addr = *at;
      Send({ACK});
      uint8_t n;
      if (!ReadByte(&n, kByteTimeoutMs)) return;
      std::vector<uint8_t> data(n + 1u);
      uint8_t ck;
      if (!ReadBytes(data.data(), data.size(), kByteTimeoutMs) || !ReadByte(&ck, kByteTimeoutMs)) return;
      // The checksum covers the count and the data: n=1 with data 10 20 gives 01^10^20 = 0x31.
      if (Xor(data.data(), data.size(), n) != ck) return Send({NACK});
      bool stored;
      {
        std::lock_guard<std::mutex> lk(mu_);
        // The whole block must fit in flash or RAM; system and option memory are never written.
        uint8_t* p = Mem(addr, static_cast<uint32_t>(data.size()), true);
        stored = p != nullptr;
        if (stored) std::memcpy(p, data.data(), data.size());
      }
      if (!stored) return Send({NACK});
      Send({ACK});
      return;
    }
    case 0x21: {  // Go
      const std::optional<uint32_t> at = AddressPhase(true);
      if (!at) return;
      const uint32_t addr = *at;
      // The log first: the client may look at it as soon as the ACK is in.
      {
        std::lock_guard<std::mutex> lk(mu_);
        log_.goAddress = addr;
        log_.running = true;
      }
      Send({ACK});
      return;
    }
    case 0x43: {  // Erase
      // Plain Erase is refused when extended erase is configured or when readout protection is on.
      if (ee || ReadoutProtected()) return Send({NACK});
      Send({ACK});
      uint8_t n;
      if (!ReadByte(&n, kByteTimeoutMs)) return;
      std::vector<uint8_t> frame = {n};
      // A count of 0xFF means a mass erase, whose checksum byte must be 0x00.
      if (n == 0xFF) {
        uint8_t ck;
        if (!ReadByte(&ck, kByteTimeoutMs)) return;
        frame.push_back(ck);
        if (ck != 0x00) return Send({NACK});
        Delay(eraseDelayMs.load());
        std::lock_guard<std::mutex> lk(mu_);
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        ++log_.massErases;
        log_.lastEraseFrame = frame;
      } else {
        std::vector<uint8_t> pages(n + 1u);
        uint8_t ck;
        if (!ReadBytes(pages.data(), pages.size(), kByteTimeoutMs) || !ReadByte(&ck, kByteTimeoutMs)) return;
        frame.insert(frame.end(), pages.begin(), pages.end());
        frame.push_back(ck);
        if (Xor(pages.data(), pages.size(), n) != ck) return Send({NACK});
        // A refused page anywhere in the list gets a NACK before anything is erased.
        if (std::find(pages.begin(), pages.end(), refusedPage.load()) != pages.end()) return Send({NACK});
        Delay(eraseDelayMs.load());
        std::lock_guard<std::mutex> lk(mu_);
        log_.erasedPages.clear();
        for (uint8_t p : pages) {
          log_.erasedPages.push_back(p);
          // Pages past the end of flash are still logged, but nothing is filled: with 1 KiB pages
          // and 64 KiB of flash, page 64 is only logged.
          if ((p + 1u) * cfg_.pageSize <= flash_.size())
            std::fill_n(flash_.begin() + p * cfg_.pageSize, cfg_.pageSize, 0xFF);
        }
        log_.lastEraseFrame = frame;
      }
      Send({ACK});
      return;
    }
    case 0x44: {  // Extended Erase
      if (!ee || ReadoutProtected()) return Send({NACK});
      Send({ACK});
      uint8_t nb[2];
      if (!ReadBytes(nb, 2, kByteTimeoutMs)) return;
      uint16_t n = static_cast<uint16_t>(nb[0] << 8 | nb[1]);
      std::vector<uint8_t> frame = {nb[0], nb[1]};
      // Every count from 0xFFF0 to 0xFFFF is a special erase; here each of them clears all of
      // flash and is recorded in lastSpecialErase.
      if ((n & 0xFFF0) == 0xFFF0) {
        uint8_t ck;
        if (!ReadByte(&ck, kByteTimeoutMs)) return;
        frame.push_back(ck);
        if (ck != (nb[0] ^ nb[1])) return Send({NACK});
        Delay(eraseDelayMs.load());
        std::lock_guard<std::mutex> lk(mu_);
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        ++log_.massErases;
        log_.lastSpecialErase = n;
        log_.lastEraseFrame = frame;
      } else {
        // Each page number takes two bytes: a count of 1 means 2 pages, which is 4 bytes.
        std::vector<uint8_t> pages(2u * (n + 1u));
        uint8_t ck;
        if (!ReadBytes(pages.data(), pages.size(), kByteTimeoutMs) || !ReadByte(&ck, kByteTimeoutMs)) return;
        frame.insert(frame.end(), pages.begin(), pages.end());
        frame.push_back(ck);
        // The checksum is seeded with the XOR of the two count bytes.
        if (Xor(pages.data(), pages.size(), nb[0] ^ nb[1]) != ck) return Send({NACK});
        for (size_t i = 0; i < pages.size(); i += 2)
          if ((pages[i] << 8 | pages[i + 1]) == refusedPage.load()) return Send({NACK});
        Delay(eraseDelayMs.load());
        std::lock_guard<std::mutex> lk(mu_);
        log_.erasedPages.clear();
        for (size_t i = 0; i < pages.size(); i += 2) {
          uint16_t p = static_cast<uint16_t>(pages[i] << 8 | pages[i + 1]);  // MSB first
          log_.erasedPages.push_back(p);
          if ((p + 1u) * cfg_.pageSize <= flash_.size())
            std::fill_n(flash_.begin() + p * cfg_.pageSize, cfg_.pageSize, 0xFF);
        }
        log_.lastEraseFrame = frame;
      }
      Send({ACK});
      return;
    }
    case 0x63: {  // Write Protect
      if (ReadoutProtected()) return Send({NACK});
      Send({ACK});
      uint8_t n;
      if (!ReadByte(&n, kByteTimeoutMs)) return;
      // Sector numbers are single bytes, n + 1 of them, and a refused sector gets a NACK.
      std::vector<uint8_t> sectors(n + 1u);
      uint8_t ck;
      if (!ReadBytes(sectors.data(), sectors.size(), kByteTimeoutMs) || !ReadByte(&ck, kByteTimeoutMs))
        return;
      if (Xor(sectors.data(), sectors.size(), n) != ck) return Send({NACK});
      if (std::find(sectors.begin(), sectors.end(), refusedSector.load()) != sectors.end())
        return Send({NACK});
      {
        std::lock_guard<std::mutex> lk(mu_);
        log_.protectedSectors = sectors;
      }
      Send({ACK});
      // Only one ACK follows the sector list; then the target waits for a new 0x7F.
      SimulatedReset();
      return;
    }
    case 0x73:  // Write Unprotect
      if (ReadoutProtected()) return Send({NACK});
      Send({ACK});
      {
        std::lock_guard<std::mutex> lk(mu_);
        log_.protectedSectors.clear();
      }
      // Two ACKs: the first accepts the command, the second reports that it is done; then a new
      // 0x7F is needed.
      Send({ACK});
      SimulatedReset();
      return;
    case 0x82:  // Readout Protect
      if (ReadoutProtected()) return Send({NACK});
      Send({ACK});
      // From now on AddressPhase refuses Read Memory, Write Memory and Go, and most erase and
      // protect commands get a NACK.
      SetReadoutProtected(true);
      Send({ACK});
      SimulatedReset();
      return;
    // There is no protection check here: flash is erased and protection is cleared whether or not
    // it was on.
    case 0x92:  // Readout Unprotect: mass erase, then reset
      Send({ACK});
      Delay(eraseDelayMs.load());
      {
        std::lock_guard<std::mutex> lk(mu_);
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        rdp_ = false;
      }
      Send({ACK});
      SimulatedReset();
      return;
    default:
      // Any other code gets a NACK, including whichever erase command the configured variant does
      // not have.
      Send({NACK});
      return;
  }
}

}  // namespace zeltest
