// The bootloader client on a scripted port with an injected clock: every
// result code, the exact bytes, the connect rules and the long waits, without
// waiting in real time.
#include <gtest/gtest.h>

#include "common/engine_hosts.h"
#include "platform/ansi.h"
#include "platform/serialport_fake.h"
#include "serial/rscom.h"
#include "util/language.h"

using namespace zel;
using Bytes = std::vector<uint8_t>;

namespace {

// Fixture for the bootloader client tests. It runs the client against a scripted fake port with a
// virtual clock, so long time-outs cost no real time. Each test reads back what went over the fake
// through Written, Purges and FirstCall, and what the client showed through Lines, the status text
// and the window's texts.
class BootFake : public ::testing::Test {
 protected:
  // The raw pointer to the fake is taken before the port is moved into the engine. The tests then
  // keep reaching the fake's state through it while the engine owns the port.
  BootFake() {
    auto p = std::make_unique<FakeSerialPort>();
    fake = p.get();
    engine = std::make_unique<rscom>(std::move(p));
    // nowMs reads virtualMs and sleepMs adds to it, so virtual time moves only when the client
    // sleeps. Each elapsed-time check below (virtualMs - t0) therefore measures the client's own
    // waits.
    EngineClock c;
    c.nowMs = [this] { return virtualMs; };
    c.sleepMs = [this](uint32_t ms) { virtualMs += ms; };
    engine->SetClock(c);
    window = std::make_unique<zeltest::CountingEngineWindow>(*engine);
    engine->SetPortName("ttyUSB3");
    // The port is opened once here. Script clears only the fake's reply script, written bytes and
    // call log, so every test reuses this open port.
    EXPECT_EQ(engine->OpenPort(), 0);
  }

  // Entries of replies are handed out in turn. The multi-step cases give one entry per step the
  // command writes: the Read cases line up their entries with the command, address and count
  // steps. Clearing written and calls here lets each case see only the bytes and calls of what
  // runs after it.
  void Script(std::vector<Bytes> replies) {
    fake->With([&](FakeSerialPort::State& s) {
      s.replyScript.assign(replies.begin(), replies.end());
      s.written.clear();
      s.calls.clear();
      return 0;
    });
  }
  // A copy of every byte the client has written since the last Script.
  Bytes Written() {
    return fake->With([](FakeSerialPort::State& s) { return s.written; });
  }
  // Counts the "purge" entries in the fake's call log since the last Script. Most checks want
  // exactly 1.
  int Purges() {
    auto calls = fake->With([](FakeSerialPort::State& s) { return s.calls; });
    return static_cast<int>(std::count(calls.begin(), calls.end(), "purge"));
  }
  // Gives an empty string when no call was logged, so comparing it with "purge" still fails
  // cleanly.
  std::string FirstCall() {
    return fake->With(
        [](FakeSerialPort::State& s) { return s.calls.empty() ? std::string() : s.calls.front(); });
  }
  std::vector<std::string> Lines() { return engine->GetOutputLines(); }

  // Starts well above zero, so subtracting small offsets from it can never wrap.
  uint64_t virtualMs = 1000000;
  FakeSerialPort* fake;
  std::unique_ptr<rscom> engine;
  // The window, whose language choice the engine reads for the client's texts (it goes before
  // the engine it is attached to).
  std::unique_ptr<zeltest::CountingEngineWindow> window;
  zel::LanguageChoice& language() { return window->language; }
};

// ------------------------------------------------------------------ result codes

struct CodeCase {
  // Shown by SCOPED_TRACE so a failure names the case.
  const char* name;
  std::function<int(rscom&)> call;
  // The scripted replies, one entry per step as in Script.
  std::vector<Bytes> replies;
  // The return code the call must give.
  int result;
};

// Each case runs after a timed-out command with stale bytes waiting. The result codes then show
// that the client discards input before sending, instead of taking a leftover byte for its reply.
TEST_F(BootFake, ResultCodesOfEveryCommand) {
  uint8_t out[300];
  uint8_t data[256] = {};
  const uint8_t pages[4] = {0, 5, 0, 6};
  // Codes differ by step. For example, Read gives -3, -5 and -7 for silence after the command,
  // address and count, and -9999 for a 0x1F at any of them. Counts of 0 and 257 are refused before
  // anything is sent, so 1 to 256 is the accepted range. WUP, RDP and RDU expect both of their
  // reply bytes in one entry, while WP takes them as two.
  const CodeCase cases[] = {
      {"Get NACK", [&](rscom& e) { return e.BootGet(out); }, {{0x1F, 0x0B}}, -2},
      {"Get silent", [&](rscom& e) { return e.BootGet(out); }, {}, -1},
      {"Get N 21", [&](rscom& e) { return e.BootGet(out); }, {{0x79, 21}}, -3},
      {"Get short", [&](rscom& e) { return e.BootGet(out); }, {{0x79, 0x02, 0x22}}, -4},
      {"Get no final ACK",
       [&](rscom& e) { return e.BootGet(out); },
       {{0x79, 0x02, 0x22, 0x00, 0x01, 0x1F}},
       -5},
      {"Get ok", [&](rscom& e) { return e.BootGet(out); }, {{0x79, 0x02, 0x22, 0x00, 0x01, 0x79}}, 4},
      {"GetVersion silent", [&](rscom& e) { return e.BootGetVersion(out); }, {}, -6},
      {"GetVersion short", [&](rscom& e) { return e.BootGetVersion(out); }, {{0x79, 0x22, 0x00}}, -6},
      {"GetVersion bad end", [&](rscom& e) { return e.BootGetVersion(out); }, {{0x79, 0x22, 0, 0, 0x1F}}, -7},
      {"GetVersion NACK", [&](rscom& e) { return e.BootGetVersion(out); }, {{0x1F, 0x22, 0, 0, 0x79}}, -7},
      {"GetId silent", [&](rscom& e) { return e.BootGetId(out); }, {}, -8},
      {"GetId NACK", [&](rscom& e) { return e.BootGetId(out); }, {{0x1F, 0x01}}, -9},
      {"GetId N 5", [&](rscom& e) { return e.BootGetId(out); }, {{0x79, 0x05}}, -10},
      {"GetId short", [&](rscom& e) { return e.BootGetId(out); }, {{0x79, 0x01, 0x04}}, -11},
      {"GetId bad end", [&](rscom& e) { return e.BootGetId(out); }, {{0x79, 0x01, 0x04, 0x10, 0x1F}}, -12},
      {"Read count 0", [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 0); }, {}, -1},
      {"Read count 257", [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 257); }, {}, -2},
      {"Read silent", [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); }, {}, -3},
      {"Read NACK cmd", [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); }, {{0x1F}}, -9999},
      {"Read foreign cmd", [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); }, {{0x55}}, -4},
      {"Read addr silent", [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); }, {{0x79}}, -5},
      {"Read addr NACK",
       [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); },
       {{0x79}, {0x1F}},
       -9999},
      {"Read addr foreign",
       [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); },
       {{0x79}, {0x55}},
       -6},
      {"Read count silent",
       [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); },
       {{0x79}, {0x79}},
       -7},
      {"Read count NACK",
       [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); },
       {{0x79}, {0x79}, {0x1F}},
       -9999},
      {"Read count foreign",
       [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); },
       {{0x79}, {0x79}, {0x55}},
       -8},
      {"Read data short",
       [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); },
       {{0x79}, {0x79}, {0x79, 1, 2, 3}},
       -9},
      {"Read ok",
       [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); },
       {{0x79}, {0x79}, {0x79, 1, 2, 3, 4}},
       4},
      {"Write count 0", [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 0); }, {}, -1},
      {"Write count 257", [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 257); }, {}, -2},
      {"Write silent", [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); }, {}, -3},
      {"Write NACK", [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); }, {{0x1F}}, -4},
      {"Write addr silent", [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); }, {{0x79}}, -5},
      {"Write addr NACK",
       [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); },
       {{0x79}, {0x1F}},
       -6},
      {"Write data silent",
       [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); },
       {{0x79}, {0x79}},
       -7},
      {"Write data NACK",
       [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); },
       {{0x79}, {0x79}, {0x1F}},
       -8},
      {"Write ok",
       [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); },
       {{0x79}, {0x79}, {0x79}},
       4},
      {"Go silent", [&](rscom& e) { return e.BootGo(0x08000000); }, {}, -1},
      {"Go NACK", [&](rscom& e) { return e.BootGo(0x08000000); }, {{0x1F}}, -2},
      {"Go addr silent", [&](rscom& e) { return e.BootGo(0x08000000); }, {{0x79}}, -1},
      {"Go addr NACK", [&](rscom& e) { return e.BootGo(0x08000000); }, {{0x79}, {0x1F}}, -2},
      {"Go ok", [&](rscom& e) { return e.BootGo(0x08000000); }, {{0x79}, {0x79}}, 0},
      {"Erase silent", [&](rscom& e) { return e.BootErase(0xFF, pages); }, {}, -1},
      {"Erase NACK", [&](rscom& e) { return e.BootErase(0xFF, pages); }, {{0x1F}}, -2},
      {"Erase foreign", [&](rscom& e) { return e.BootErase(0xFF, pages); }, {{0x55}}, -3},
      {"Erase final silent", [&](rscom& e) { return e.BootErase(0xFF, pages); }, {{0x79}}, -1},
      {"Erase final NACK", [&](rscom& e) { return e.BootErase(1, pages); }, {{0x79}, {0x1F}}, -2},
      {"Erase ok", [&](rscom& e) { return e.BootErase(1, pages); }, {{0x79}, {0x79}}, 0},
      {"ExtErase silent", [&](rscom& e) { return e.BootExtendedErase(0xFFFF, pages); }, {}, -1},
      {"ExtErase NACK", [&](rscom& e) { return e.BootExtendedErase(0xFFFF, pages); }, {{0x1F}}, -2},
      {"ExtErase foreign", [&](rscom& e) { return e.BootExtendedErase(0xFFFF, pages); }, {{0x55}}, -3},
      {"ExtErase final silent", [&](rscom& e) { return e.BootExtendedErase(1, pages); }, {{0x79}}, -1},
      {"ExtErase final foreign",
       [&](rscom& e) { return e.BootExtendedErase(1, pages); },
       {{0x79}, {0x55}},
       -2},
      {"ExtErase ok", [&](rscom& e) { return e.BootExtendedErase(1, pages); }, {{0x79}, {0x79}}, 0},
      {"WP silent", [&](rscom& e) { return e.BootWriteProtect(1, pages); }, {}, -1},
      {"WP NACK", [&](rscom& e) { return e.BootWriteProtect(1, pages); }, {{0x1F}}, -2},
      {"WP foreign", [&](rscom& e) { return e.BootWriteProtect(1, pages); }, {{0x55}}, -3},
      {"WP second silent", [&](rscom& e) { return e.BootWriteProtect(1, pages); }, {{0x79}}, -1},
      {"WP second NACK", [&](rscom& e) { return e.BootWriteProtect(1, pages); }, {{0x79}, {0x1F}}, -2},
      {"WP ok", [&](rscom& e) { return e.BootWriteProtect(1, pages); }, {{0x79}, {0x79}}, 0},
      {"WUP silent", [&](rscom& e) { return e.BootWriteUnprotect(); }, {}, -1},
      {"WUP NACK", [&](rscom& e) { return e.BootWriteUnprotect(); }, {{0x1F}}, -2},
      {"WUP foreign", [&](rscom& e) { return e.BootWriteUnprotect(); }, {{0x55}}, -3},
      {"WUP second silent", [&](rscom& e) { return e.BootWriteUnprotect(); }, {{0x79}}, -1},
      {"WUP second NACK", [&](rscom& e) { return e.BootWriteUnprotect(); }, {{0x79, 0x1F}}, -2},
      {"WUP ok", [&](rscom& e) { return e.BootWriteUnprotect(); }, {{0x79, 0x79}}, 0},
      {"RDP silent", [&](rscom& e) { return e.BootReadoutProtect(); }, {}, -1},
      {"RDP NACK is a failure", [&](rscom& e) { return e.BootReadoutProtect(); }, {{0x1F}}, -2},
      {"RDP foreign", [&](rscom& e) { return e.BootReadoutProtect(); }, {{0x55}}, -3},
      {"RDP second silent", [&](rscom& e) { return e.BootReadoutProtect(); }, {{0x79}}, -1},
      {"RDP second NACK is a failure", [&](rscom& e) { return e.BootReadoutProtect(); }, {{0x79, 0x1F}}, -2},
      {"RDP second foreign", [&](rscom& e) { return e.BootReadoutProtect(); }, {{0x79, 0x55}}, -3},
      {"RDP ok", [&](rscom& e) { return e.BootReadoutProtect(); }, {{0x79, 0x79}}, 0},
      {"RDU silent", [&](rscom& e) { return e.BootReadoutUnprotect(); }, {}, -1},
      {"RDU NACK is a failure", [&](rscom& e) { return e.BootReadoutUnprotect(); }, {{0x1F}}, -2},
      {"RDU foreign", [&](rscom& e) { return e.BootReadoutUnprotect(); }, {{0x55}}, -3},
      {"RDU second silent", [&](rscom& e) { return e.BootReadoutUnprotect(); }, {{0x79}}, -1},
      {"RDU second NACK", [&](rscom& e) { return e.BootReadoutUnprotect(); }, {{0x79, 0x1F}}, -2},
      {"RDU second foreign", [&](rscom& e) { return e.BootReadoutUnprotect(); }, {{0x79, 0x55}}, -3},
      {"RDU ok", [&](rscom& e) { return e.BootReadoutUnprotect(); }, {{0x79, 0x79}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script({});
    // The timed-out Get Version leaves the client as it would be after a real lost reply. Its -6
    // is also checked here, so a wrong code would show up before the case proper.
    EXPECT_EQ(engine->BootGetVersion(out), -6);  // an earlier command times out ...
    Script(c.replies);
    // Three 0x79 bytes that arrive before the command. If they were not discarded, a silent case
    // would read them as replies and give a success code instead of its no-reply code.
    fake->Feed({0x79, 0x79, 0x79});  // ... and its late reply is stale input
    EXPECT_EQ(c.call(*engine), c.result);
    EXPECT_GE(Purges(), 1) << "every command discards stale input first";
  }
}

// A target can send a late or doubled byte at any moment: the next command
// purges once before its first byte, whatever came before it, also right
// after a command that ended with all of its answer read.
TEST_F(BootFake, PurgesBeforeEveryCommandWhateverCameBefore) {
  // A 64-byte buffer is enough for every reply used below, the largest being a 2-byte read.
  uint8_t out[64];
  // A Get Version reply the client reads fully, returning 3 (the three bytes between the two
  // 0x79).
  const Bytes version = {0x79, 0x22, 0x00, 0x00, 0x79};
  struct Case {
    const char* name;
    std::function<void()> between;
  };
  // Each case leaves the port in a different state before the next command. The cases cover
  // commands that ended cleanly, failed or timed out, App reads and writes, line changes, a
  // connect, and an extra unread byte (0x55 after the final 0x79).
  const Case cases[] = {
      {"nothing", [] {}},
      {"a Read Memory that ended in step",
       [&] {
         Script({{0x79}, {0x79}, {0x79, 0x01, 0x02}});
         EXPECT_EQ(engine->BootReadMemory(0x08000000, out, 2), 2);
       }},
      {"a Write Memory that ended in step",
       [&] {
         Script({{0x79}, {0x79}, {0x79}});
         EXPECT_EQ(engine->BootWriteMemory(0x20000000, out, 4), 4);
       }},
      {"an Extended Erase that ended in step",
       [&] {
         Script({{0x79}, {0x79}});
         EXPECT_EQ(engine->BootExtendedErase(0xFFFF, out), 0);
       }},
      {"a byte the App wrote", [&] { EXPECT_TRUE(engine->WriteByte(0x55)); }},
      {"a timed read of the App",
       [&] {
         uint8_t b;
         EXPECT_FALSE(engine->ReadByteTimeout(&b, 0));
       }},
      {"a line change", [&] { EXPECT_TRUE(engine->SetLineControl(kLineSetDtr)); }},
      {"a command that timed out",
       [&] {
         Script({});
         EXPECT_EQ(engine->BootGetVersion(out), -6);
       }},
      {"a refused command",
       [&] {
         Script({{0x1F}});
         EXPECT_EQ(engine->BootReadMemory(0x08000000, out, 2), -9999);
       }},
      {"a reply with a byte too many",
       [&] {
         Script({{0x79, 0x22, 0x00, 0x00, 0x79, 0x55}});
         // Returns 3 with the sixth byte, 0x55, still unread. Only the next command's purge keeps
         // it from being taken as that command's first reply byte.
         EXPECT_EQ(engine->BootGetVersion(out), 3);
       }},
      {"a Go (the target runs its code)",
       [&] {
         Script({{0x79}, {0x79}});
         EXPECT_EQ(engine->BootGo(0x08000000), 0);
       }},
      {"a Write Unprotect (the target resets)",
       [&] {
         Script({{0x79, 0x79}});
         EXPECT_EQ(engine->BootWriteUnprotect(), 0);
       }},
      {"a connect",
       [&] {
         Script({{0x79}, {0x79}, {0x79}});
         EXPECT_EQ(engine->BootConnect(1000), 0);
       }},
  };
  // Script runs after between(), so the purge count and first call refer only to the second Get
  // Version. Purges()==1 rules out both a missing purge and a second one during the command.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script({version});
    ASSERT_EQ(engine->BootGetVersion(out), 3);  // ends in step
    c.between();
    Script({version});
    EXPECT_EQ(engine->BootGetVersion(out), 3);
    EXPECT_EQ(Purges(), 1);
    EXPECT_EQ(FirstCall(), "purge");
    // Only the command byte and its complement may go out: nothing left over from the case before
    // it.
    EXPECT_EQ(Written(), (Bytes{0x01, 0xFE}));
  }
}

// A write that fails is a reply that never comes, at once: the command gives
// its no-reply code without waiting out its time-out.
TEST_F(BootFake, FailedWriteGivesTheNoReplyCodeWithoutWaiting) {
  uint8_t out[300];
  uint8_t data[256] = {};
  const uint8_t pages[4] = {0, 5, 0, 6};
  struct Case {
    const char* name;
    std::function<int(rscom&)> call;
    // writesBeforeFailure is set to this number. 1 means the command byte goes out and the address
    // write fails, which is why those cases script one 0x79 entry.
    int goodWrites;  // writes that succeed before the failing one
    std::vector<Bytes> replies;
    int result;
  };
  const Case cases[] = {
      {"Get", [&](rscom& e) { return e.BootGet(out); }, 0, {}, -1},
      {"GetVersion", [&](rscom& e) { return e.BootGetVersion(out); }, 0, {}, -6},
      {"GetId", [&](rscom& e) { return e.BootGetId(out); }, 0, {}, -8},
      {"Read command", [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); }, 0, {}, -3},
      {"Read address", [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); }, 1, {{0x79}}, -5},
      {"Read count", [&](rscom& e) { return e.BootReadMemory(0x08000000, out, 4); }, 2, {{0x79}, {0x79}}, -7},
      {"Write command", [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); }, 0, {}, -3},
      {"Write address", [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); }, 1, {{0x79}}, -5},
      {"Write data",
       [&](rscom& e) { return e.BootWriteMemory(0x20000000, data, 4); },
       2,
       {{0x79}, {0x79}},
       -7},
      {"Go", [&](rscom& e) { return e.BootGo(0x08000000); }, 0, {}, -1},
      {"Go address", [&](rscom& e) { return e.BootGo(0x08000000); }, 1, {{0x79}}, -1},
      {"Erase", [&](rscom& e) { return e.BootErase(0xFF, pages); }, 0, {}, -1},
      {"Erase pages", [&](rscom& e) { return e.BootErase(1, pages); }, 1, {{0x79}}, -1},
      {"ExtErase", [&](rscom& e) { return e.BootExtendedErase(0xFFFF, pages); }, 0, {}, -1},
      {"ExtErase pages", [&](rscom& e) { return e.BootExtendedErase(1, pages); }, 1, {{0x79}}, -1},
      {"WP", [&](rscom& e) { return e.BootWriteProtect(1, pages); }, 0, {}, -1},
      {"WP sectors", [&](rscom& e) { return e.BootWriteProtect(1, pages); }, 1, {{0x79}}, -1},
      {"WUP", [&](rscom& e) { return e.BootWriteUnprotect(); }, 0, {}, -1},
      {"RDP", [&](rscom& e) { return e.BootReadoutProtect(); }, 0, {}, -1},
      {"RDU", [&](rscom& e) { return e.BootReadoutUnprotect(); }, 0, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.replies);
    fake->With([&](FakeSerialPort::State& s) { return s.writesBeforeFailure = c.goodWrites; });
    const uint64_t t0 = virtualMs;
    EXPECT_EQ(c.call(*engine), c.result);
    // The bound is 20 ms and not 0 because Get sleeps 20 ms before sending. Any wait for a reply
    // after a failed write would run into the hundreds of milliseconds.
    EXPECT_LE(virtualMs - t0, 20u) << "no wait for a reply after a failed write (Get pauses 20 ms first)";
  }
  // Puts the fake's failure count back after the last case, so later calls in this test write
  // normally.
  fake->With([](FakeSerialPort::State& s) { return s.writesBeforeFailure = -1; });
}

// ------------------------------------------------------------------ exact bytes

TEST_F(BootFake, BytesOnTheLine) {
  uint8_t out[300];
  const uint8_t pages[6] = {5, 6, 7, 8, 9, 10};
  const uint8_t extPages[4] = {0x00, 0x05, 0x01, 0x06};
  uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  struct Case {
    const char* name;
    std::function<int(rscom&)> call;
    std::vector<Bytes> replies;
    Bytes written;
  };
  // Each command goes out as a byte and its complement (0x11 then 0xEE = 0x11 ^ 0xFF). Addresses
  // go most significant byte first with an XOR checksum: 0x08001234 becomes 08 00 12 34 then
  // 0x08^0x12^0x34. A count goes as count-1 and its complement (256 becomes FF 00). Only the low
  // 16 bits of an Extended Erase code are sent (0x1FFFD becomes FF FD, checksum 0x02). The low
  // byte of a plain Erase code is sent, and 0x1FF becomes FF 00.
  const Case cases[] = {
      {"Get", [&](rscom& e) { return e.BootGet(out); }, {}, {0x00, 0xFF}},
      {"GetVersion", [&](rscom& e) { return e.BootGetVersion(out); }, {}, {0x01, 0xFE}},
      {"GetId", [&](rscom& e) { return e.BootGetId(out); }, {}, {0x02, 0xFD}},
      {"Read 256",
       [&](rscom& e) { return e.BootReadMemory(0x08001234, out, 256); },
       {{0x79}, {0x79}, {0x79}},
       {0x11, 0xEE, 0x08, 0x00, 0x12, 0x34, 0x08 ^ 0x12 ^ 0x34, 0xFF, 0x00}},
      {"Read 0 sends nothing", [&](rscom& e) { return e.BootReadMemory(0, out, 0); }, {}, {}},
      {"Write 4",
       [&](rscom& e) { return e.BootWriteMemory(0x20000100, data, 4); },
       {{0x79}, {0x79}, {0x79}},
       {0x31, 0xCE, 0x20, 0x00, 0x01, 0x00, 0x21, 0x03, 0xDE, 0xAD, 0xBE, 0xEF,
        0x03 ^ 0xDE ^ 0xAD ^ 0xBE ^ 0xEF}},
      {"Go",
       [&](rscom& e) { return e.BootGo(0x08000000); },
       {{0x79}, {0x79}},
       {0x21, 0xDE, 0x08, 0x00, 0x00, 0x00, 0x08}},
      {"Erase global",
       [&](rscom& e) { return e.BootErase(0x1FF, pages); },
       {{0x79}, {0x79}},
       {0x43, 0xBC, 0xFF, 0x00}},
      {"Erase pages 5 6",
       [&](rscom& e) { return e.BootErase(1, pages); },
       {{0x79}, {0x79}},
       {0x43, 0xBC, 0x01, 0x05, 0x06, 0x02}},
      {"ExtErase mass",
       [&](rscom& e) { return e.BootExtendedErase(0xFFFF, extPages); },
       {{0x79}, {0x79}},
       {0x44, 0xBB, 0xFF, 0xFF, 0x00}},
      {"ExtErase bank 2",
       [&](rscom& e) { return e.BootExtendedErase(0x1FFFD, extPages); },
       {{0x79}, {0x79}},
       {0x44, 0xBB, 0xFF, 0xFD, 0x02}},
      // The page numbers go out as the App laid them out (most significant byte first).
      {"ExtErase pages",
       [&](rscom& e) { return e.BootExtendedErase(1, extPages); },
       {{0x79}, {0x79}},
       {0x44, 0xBB, 0x00, 0x01, 0x00, 0x05, 0x01, 0x06, 0x00 ^ 0x01 ^ 0x00 ^ 0x05 ^ 0x01 ^ 0x06}},
      {"WriteProtect",
       [&](rscom& e) { return e.BootWriteProtect(2, pages); },
       {{0x79}, {0x79}},
       {0x63, 0x9C, 0x02, 0x05, 0x06, 0x07, 0x02 ^ 0x05 ^ 0x06 ^ 0x07}},
      {"WriteUnprotect", [&](rscom& e) { return e.BootWriteUnprotect(); }, {{0x79, 0x79}}, {0x73, 0x8C}},
      {"ReadoutProtect", [&](rscom& e) { return e.BootReadoutProtect(); }, {{0x79, 0x79}}, {0x82, 0x7D}},
      {"ReadoutUnprotect", [&](rscom& e) { return e.BootReadoutUnprotect(); }, {{0x79, 0x79}}, {0x92, 0x6D}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.replies);
    // The return code is not checked here, only the bytes. ResultCodesOfEveryCommand covers the
    // codes.
    c.call(*engine);
    EXPECT_EQ(Written(), c.written);
    // One purge, before the first byte.
    EXPECT_EQ(Purges(), 1);
    // Even Read with count 0, which writes no byte, is expected to purge once before returning.
    EXPECT_EQ(FirstCall(), "purge");
  }
}

TEST_F(BootFake, GetKeepsVersionAndCommandsAndLimitsTheCount) {
  uint8_t out[64];
  // N = 11 is followed by 12 bytes (the version 0x22 and eleven command codes) between the two
  // 0x79. The return of 13 is N + 2, and out holds everything between the first and last 0x79.
  Bytes reply = {0x79, 11, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, 0x79};
  Script({reply});
  ASSERT_EQ(engine->BootGet(out), 13);
  EXPECT_EQ(Bytes(out, out + 13), Bytes(reply.begin() + 1, reply.end() - 1));
  EXPECT_EQ(engine->BootVersion(), 0x22);
  EXPECT_EQ(engine->BootCommandCount(), 11u);
  EXPECT_EQ(engine->BootCommandList()[10], 0x92);
  // List entries past the count read 0xFF.
  EXPECT_EQ(engine->BootCommandList()[11], 0xFF);
  // The version byte 0x22 is shown as its two nibbles, "2.2".
  EXPECT_EQ(Lines(), std::vector<std::string>{"BootLoader Version:2.2\r\n"});

  // 18 codes: 16 are kept and reported.
  Bytes big = {0x79, 18, 0x31};
  // Eighteen codes 0x40 to 0x51. Only the first sixteen (0x40 to 0x4F) are kept, so the result
  // becomes 16 + 2 = 18 and out[0] is rewritten from 18 to 16.
  for (int i = 0; i < 18; ++i) big.push_back(static_cast<uint8_t>(0x40 + i));
  big.push_back(0x79);
  Script({big});
  // With AppRunState 2 the version goes only to the status text: the output keeps its single line
  // from the first Get.
  engine->AppRunState = 2;  // a main App runs: no line
  ASSERT_EQ(engine->BootGet(out), 18);
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(out[1], 0x31);
  EXPECT_EQ(out[17], 0x4F);
  EXPECT_EQ(engine->BootCommandCount(), 16u);
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_EQ(engine->GetStatusText(), "BootLoader Version:3.1");
}

TEST_F(BootFake, GetVersionAndGetIdTexts) {
  uint8_t out[16];
  // Get Version returns the three bytes between the 0x79 and shows "Ver:" in the status text only.
  Script({{0x79, 0x22, 0xA5, 0x5A, 0x79}});
  ASSERT_EQ(engine->BootGetVersion(out), 3);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x22, 0xA5, 0x5A}));
  EXPECT_EQ(engine->GetStatusText(), "BootLoader Ver:2.2");
  EXPECT_TRUE(Lines().empty());  // Get Version adds no line

  // N = 1 brings two id bytes, 0x04 and 0x10. They form the PID 0x410, printed as eight hex digits
  // and looked up in StmChipList for the name.
  Script({{0x79, 0x01, 0x04, 0x10, 0x79}});
  ASSERT_EQ(engine->BootGetId(out), 3);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x01, 0x04, 0x10}));
  EXPECT_EQ(Lines().back(), "PID:00000410  STM32F10xxx_Medium-density\r\n");
  EXPECT_EQ(engine->GetChipName(), "STM32F10xxx_Medium-density");

  // N = 3 brings four bytes, 00 00 04 19, which read as the PID 0x419. The return of 5 is again N
  // + 2.
  Script({{0x79, 0x03, 0x00, 0x00, 0x04, 0x19, 0x79}});
  ASSERT_EQ(engine->BootGetId(out), 5);
  EXPECT_EQ(engine->GetChipPid(), 0x419u);
  EXPECT_EQ(Lines().back(), "PID:00000419  STM32F4xxx_43xx\r\n");

  // An unlisted id; N = 2 keeps the earlier id.
  Script({{0x79, 0x02, 0x01, 0x02, 0x03, 0x79}});
  // The call still succeeds with 4 (N + 2), but GetChipPid stays 0x419.
  ASSERT_EQ(engine->BootGetId(out), 4);
  EXPECT_EQ(engine->GetChipPid(), 0x419u);
  Script({{0x79, 0x01, 0x09, 0x99, 0x79}});
  // 0x999 is not in StmChipList: the line ends with an empty name and GetChipName returns "".
  ASSERT_EQ(engine->BootGetId(out), 3);
  EXPECT_EQ(Lines().back(), "PID:00000999  \r\n");
  EXPECT_EQ(engine->GetChipName(), "");

  // Language 0 switches the client's texts to the Chinese set. They are built as ANSI text, hence
  // AnsiToUtf8 before comparing.
  language().Set(0);
  Script({{0x79, 0x01, 0x04, 0x12, 0x79}});
  ASSERT_EQ(engine->BootGetId(out), 3);
  EXPECT_EQ(AnsiToUtf8(Lines().back()), "芯片PID：00000412  STM32F10xxx_Low-density\r\n");
  Script({{0x79, 0x00, 0x22, 0x79}});
  ASSERT_EQ(engine->BootGet(out), 2);
  EXPECT_EQ(AnsiToUtf8(Lines().back()), "芯片内BootLoader版本号：2.2\r\n");
}

// StmChipList must hold exactly the eight listed PIDs in this order, every reserved field
// 0xFFFFFFFF, and then a row with pid 0xFFFFFFFF named "EndOfChipList" that ends any scan.
TEST(StmChipList, RowsInOrderEndedByTheEndRow) {
  const uint32_t ids[] = {0x412, 0x410, 0x414, 0x418, 0x420, 0x430, 0x413, 0x419};
  size_t i = 0;
  for (; StmChipList[i].pid != 0xFFFFFFFF; ++i) {
    // Stops the loop at the ninth row if the end row is missing, instead of reading past the list.
    ASSERT_LT(i, 8u);
    EXPECT_EQ(StmChipList[i].pid, ids[i]);
    EXPECT_EQ(StmChipList[i].reserved, 0xFFFFFFFFu);
  }
  EXPECT_EQ(i, 8u);
  EXPECT_STREQ(StmChipList[i].name, "EndOfChipList");
  EXPECT_STREQ(StmChipList[4].name, "STM32F10xxx_Medium-density-value line");
}

// ------------------------------------------------------------------ long waits

TEST_F(BootFake, LongWaitFollowsBootEraseTimeoutSec) {
  const uint8_t pages[2] = {1, 2};
  struct Case {
    uint32_t sec;
    uint64_t expectMs;
  };
  // BootEraseTimeoutSec is used as seconds only between 10 and 200. Here 5, 0 and 300 all fall
  // back to 60 s, while 10, 30 and 200 give 10, 30 and 200 s.
  const Case cases[] = {{5, 60000}, {300, 60000}, {0, 60000}, {10, 10000}, {200, 200000}, {30, 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sec);
    engine->BootEraseTimeoutSec = c.sec;
    Script({});
    uint64_t t0 = virtualMs;
    EXPECT_EQ(engine->BootErase(0xFF, pages), -1);
    uint64_t took = virtualMs - t0;
    // Attempts of 100 ms each (plus the last poll of each attempt).
    EXPECT_GE(took, c.expectMs);
    // Slack of 2% plus 100 ms for the final poll of each 100 ms attempt. For 200 s the wait must
    // fall between 200000 and 204100 virtual ms.
    EXPECT_LE(took, c.expectMs + c.expectMs / 50 + 100);
  }
  // Readout Unprotect and Extended Erase wait the same way after their ACK.
  engine->BootEraseTimeoutSec = 20;
  // Readout Unprotect gets its first 0x79 and then silence, so the 20 s wait starts only after
  // that reply.
  Script({{0x79}});
  uint64_t t0 = virtualMs;
  EXPECT_EQ(engine->BootReadoutUnprotect(), -1);
  EXPECT_GE(virtualMs - t0, 20000u);
  EXPECT_LE(virtualMs - t0, 21000u);
}

TEST_F(BootFake, StopRequestEndsALongWaitWithin100ms) {
  const uint8_t pages[2] = {1, 2};
  engine->BootEraseTimeoutSec = 200;
  Script({});
  // The clock stops the client at virtual 5 s into the wait.
  uint64_t stopAt = virtualMs + 5000;
  // nowMs raises BootStopRequest once virtual time reaches stopAt. The stop therefore appears
  // while the erase wait is already under way, with nothing set from another thread.
  engine->SetClock({[this, stopAt] {
                      if (virtualMs >= stopAt) engine->BootStopRequest = 1;
                      return virtualMs;
                    },
                    nullptr});
  uint64_t t0 = virtualMs;
  EXPECT_EQ(engine->BootErase(0xFF, pages), -1);
  // 5 s to the stop plus at most one 100 ms attempt, against a configured 200 s wait.
  EXPECT_LE(virtualMs - t0, 5000u + 100u);
}

// A stop request made while the client waits for a reply ends the wait
// within one 10 ms piece of it (the reply's own time-out is 800 ms).
TEST_F(BootFake, StopRequestEndsAReplyWaitWithinOnePiece) {
  Script({});
  // The 20 ms pause of Get comes before the reply wait starts, so the stop lands 333 ms into that
  // wait. That is well short of its 800 ms time-out.
  const uint64_t stopAt = virtualMs + 20 + 333;  // Get pauses 20 ms before it sends
  // The hook is called from the reply wait between its pieces. It is where the stop appears, so
  // the test measures how soon the wait looks at BootStopRequest.
  engine->SetBootWaitHook([this, stopAt] {
    if (virtualMs >= stopAt) engine->BootStopRequest = 1;
  });
  uint8_t out[64];
  EXPECT_EQ(engine->BootGet(out), -1);
  EXPECT_GE(virtualMs, stopAt);
  // At most one 10 ms piece may pass between the stop being raised and Get returning.
  EXPECT_LE(virtualMs - stopAt, 10u);
}

// ------------------------------------------------------------------ connecting

TEST_F(BootFake, ConnectNeedsThreeRepliesAndWritesTheConnectedLine) {
  // 0x1F replies count toward the three needed just as 0x79 does. Each attempt writes one 0x7F,
  // hence the three bytes written.
  Script({{0x1F}, {0x1F}, {0x1F}});
  engine->BaudRate = 115200;
  uint64_t t0 = virtualMs;
  ASSERT_EQ(engine->BootConnect(1000), 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The progress line shows the attempt count reached before the last reply (2) and every byte
  // received so far.
  EXPECT_EQ(lines[0], "Connectting...2, Received:1F 1F \r\n");
  std::string ms = std::to_string(virtualMs - t0);
  // The success line's time is the virtual milliseconds the connect took, port name and BaudRate
  // included.
  EXPECT_EQ(lines[1], "Connect Ok @ttyUSB3@115200bps,@" + ms + "ms\r\n");
  EXPECT_EQ(Written(), (Bytes{0x7F, 0x7F, 0x7F}));
  // ConnectStartTick records the virtual time at which the connect began, kept as 32 bits.
  EXPECT_EQ(engine->ConnectStartTick.load(), static_cast<uint32_t>(t0));
}

TEST_F(BootFake, ConnectedLineOnlyWithoutAMainApp) {
  Script({{0x79}, {0x79}, {0x79}});
  // With a main App running, the success text goes to the status text and not to the output lines.
  engine->AppRunState = 2;
  ASSERT_EQ(engine->BootConnect(1000), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Connectting...2, Received:79 79 \r\n"});
  EXPECT_EQ(engine->GetStatusText().rfind("Connect Ok @ttyUSB3@", 0), 0u);
}

TEST_F(BootFake, ForeignRepliesAddTheirLineAndRestartTheCount) {
  std::vector<std::string> shown;
  // onOutputLines copies the whole output text at each change, so a line the connect later removes
  // can still be found in shown.
  zeltest::CountingEngineWindow window(*engine);
  window.onOutputLines = [&] { shown.push_back(engine->OutputLinesText()); };
  // Two replies, four foreign bytes (count restarts), then three replies.
  Script({{0x79}, {0x79}, {0x55}, {0x55}, {0x55}, {0x56}, {0x79}, {0x1F}, {0x1F}});
  ASSERT_EQ(engine->BootConnect(5000), 0);
  EXPECT_EQ(Written().size(), 9u);
  bool sawForeign = false;
  for (const auto& s : shown)
    if (s.size() >= 26 && s.compare(s.size() - 26, 26, "Error Echo Received!!!56\r\n") == 0)
      sawForeign = true;
  EXPECT_TRUE(sawForeign);
  auto lines = Lines();
  // The next attempt removed the foreign line and left the progress line
  // before it standing.
  ASSERT_EQ(lines.size(), 3u);
  // The progress lines' numbers (5, then 8) follow the attempts made, not the count of good
  // replies.
  EXPECT_EQ(lines[0], "Connectting...5, Received:79 79 55 55 55 \r\n");
  EXPECT_EQ(lines[1], "Connectting...8, Received:79 79 55 55 55 56 79 1F \r\n");
}

TEST_F(BootFake, FourSilentAttemptsRestartTheCount) {
  // Two replies, then four silent attempts that reset the count, then three replies: nine writes.
  Script({{0x79}, {0x79}, {}, {}, {}, {}, {0x79}, {0x79}, {0x79}});
  ASSERT_EQ(engine->BootConnect(5000), 0);
  EXPECT_EQ(Written().size(), 9u);
  // Three silent attempts keep the count.
  Script({{0x79}, {0x79}, {}, {}, {}, {0x79}});
  engine->ClearOutputLines();
  ASSERT_EQ(engine->BootConnect(5000), 0);
  EXPECT_EQ(Written().size(), 6u);
}

TEST_F(BootFake, ConnectTimesOutAfterAboutFiveSilentAttempts) {
  Script({});
  // A 1000 ms limit allows five silent attempts, each writing one sync byte, before the time-out
  // line.
  EXPECT_EQ(engine->BootConnect(1000), -1);
  EXPECT_EQ(Written().size(), 5u);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Connectting...4, Received:\r\n");
  EXPECT_EQ(lines[1], "Timeout,Connect Failed\r\n");
}

TEST_F(BootFake, EscapeAndStopEndTheConnect) {
  // An Escape already pending ends the connect before any sync byte is written, leaving only the
  // opening "Connectting..." line.
  engine->AppInputEvent = kAppInputEscape;
  Script({});
  EXPECT_EQ(engine->BootConnect(100000), -1);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Connectting...\r\n"});  // no further line
  EXPECT_TRUE(Written().empty());

  // A stop made earlier does not count; one made during the wait does.
  engine->AppInputEvent = kAppInputNone;
  engine->ClearOutputLines();
  // This stop is set before the call. The check below that more than five bytes were written shows
  // the connect ignored it and kept going until nowMs raised a new stop 3 s in.
  engine->BootStopRequest = 1;
  uint64_t stopAt = virtualMs + 3000;
  engine->SetClock({[this, stopAt] {
                      if (virtualMs >= stopAt) engine->BootStopRequest = 1;
                      return virtualMs;
                    },
                    nullptr});
  EXPECT_EQ(engine->BootConnect(100000), -1);
  auto lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "Connecting ISP Stoped...\r\n");
  EXPECT_GT(Written().size(), 5u);
}

TEST_F(BootFake, ChineseConnectTexts) {
  language().Set(0);
  Script({});
  // A 300 ms limit leaves room for only one attempt, hence "1" in the progress line.
  EXPECT_EQ(engine->BootConnect(300), -1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(AnsiToUtf8(lines[0]), "开始连接...1, 接收到:\r\n");
  EXPECT_EQ(AnsiToUtf8(lines[1]), "芯片超时无应答，无法连接\r\n");

  engine->ClearOutputLines();
  // 79 79 then a foreign 55 restarts the count, so the final 79 alone would not complete it. The
  // success line's time is the virtual duration of the whole connect.
  Script({{0x79}, {0x79}, {0x55}, {0x79}});
  engine->BaudRate = 9600;
  uint64_t t0 = virtualMs;
  ASSERT_EQ(engine->BootConnect(3000), 0);
  EXPECT_EQ(AnsiToUtf8(Lines().back()),
            "在串口ttyUSB3连接成功@9600bps，耗时" + std::to_string(virtualMs - t0) + "毫秒\r\n");
}

TEST_F(BootFake, WaitDisconnect) {
  // The target stops answering: 0 after the time-out.
  Script({{0x79}, {0x79}});
  // A pending event of 7 is cleared when the wait starts, so it neither ends the wait nor survives
  // it.
  engine->AppInputEvent = 7;  // cleared at the start
  // The target answers twice and then stops: the wait returns 0 once its 500 ms pass with no
  // reply.
  EXPECT_EQ(engine->BootWaitDisconnect(500), 0);
  EXPECT_EQ(engine->AppInputEvent.load(), kAppInputNone);
  EXPECT_GE(Written().size(), 5u);

  // A key pressed during the wait: 1, the key stays pending; Escape: -1.
  for (int key : {5, 21, 31, 22}) {
    SCOPED_TRACE(key);
    uint64_t at = virtualMs + 300;
    // nowMs posts the key 300 virtual ms into each wait, and only when no event is pending, so
    // exactly one key arrives.
    engine->SetClock({[this, at, key] {
                        if (virtualMs >= at && engine->AppInputEvent.load() == kAppInputNone)
                          engine->AppInputEvent = key;
                        return virtualMs;
                      },
                      nullptr});
    Script({});
    // Keys 5, 21 and 31 end the wait with 1 and stay pending in AppInputEvent for the App to read.
    // Key 22 ends it with -1.
    EXPECT_EQ(engine->BootWaitDisconnect(100000), key == 22 ? -1 : 1);
    if (key != 22) {
      EXPECT_EQ(engine->AppInputEvent.load(), key);
    }
  }
  // Events 32 and above are not keys: they do not end the wait.
  uint64_t at = virtualMs + 300;
  // The same injection with event 40: it is left pending and the wait runs its full 1000 ms to
  // return 0.
  engine->SetClock({[this, at] {
                      if (virtualMs >= at && engine->AppInputEvent.load() == kAppInputNone)
                        engine->AppInputEvent = 40;
                      return virtualMs;
                    },
                    nullptr});
  EXPECT_EQ(engine->BootWaitDisconnect(1000), 0);
}

// Once the peer has hung up, the sync byte cannot be sent and the wait for a
// reply returns at once: each attempt still lasts its 100 ms, so the wait
// makes about one attempt per 100 ms instead of spinning until its time-out.
TEST_F(BootFake, WaitDisconnectAfterAHangUpPacesItsAttempts) {
  // With reads and writes both failing, every sync write and every reply wait returns at once.
  // Only the client's own pacing can spread the attempts over time.
  fake->With([](FakeSerialPort::State& s) { return s.failRead = s.failWrite = true; });
  int checks = 0;  // stop checks: two per attempt (the loop's and the lost read's)
  // The stop at 10000 checks is a backstop. If the wait spun without sleeping, virtual time would
  // never move and the test would otherwise hang.
  engine->SetBootWaitHook([&] {
    if (++checks >= 10000) engine->BootStopRequest = 1;  // ends a wait that spins
  });
  const uint64_t t0 = virtualMs;
  EXPECT_EQ(engine->BootWaitDisconnect(5000), 0);
  EXPECT_GE(virtualMs - t0, 5000u);
  // Two checks per 100 ms attempt over 5000 ms, with two attempts of slack, gives at most 104
  // checks. A spinning wait would reach the backstop instead.
  EXPECT_LE(checks, 2 * (5000 / 100 + 2));
}

}  // namespace
