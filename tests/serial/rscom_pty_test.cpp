// The serial engine against a real peer on a socat pseudo-terminal pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/engine_hosts.h"
#include "common/pty_pair.h"
#include "serial/portenum.h"
#include "serial/rscom.h"
#include "util/clock.h"

using namespace zel;
using zeltest::ExtraPortsEnv;
using zeltest::PtyPair;
using zeltest::WaitUntil;

namespace {

// Counts the client's looks at the stop request (the wait hook runs in every
// piece of a wait, just before the look) and those made once it was set; with
// stopAt, the hook sets the request itself on that call.
struct StopLooks {
  std::atomic<int> all{0}, afterStop{0};
  void Watch(rscom& engine, int stopAt = 0) {
    engine.SetBootWaitHook([this, &engine, stopAt] {
      if (engine.BootStopRequest.load()) ++afterStop;
      if (++all == stopAt) engine.BootStopRequest = 1;
    });
  }
  // A clock for the engine that a piece of a wait advances by its 10 ms.
  uint64_t PieceMs() const { return 10ull * static_cast<uint64_t>(all.load()); }
};

class EnginePty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.ok()) << "socat pair did not come up";
    env = std::make_unique<ExtraPortsEnv>(pair.enginePath());
  }
  void TearDown() override { engine.Shutdown(); }

  // Opens the engine's end through the thread, as the window does.
  void OpenThroughThread() {
    engine.SetSelectedPortName(pair.enginePath());
    engine.RequestOpen();
    ASSERT_TRUE(WaitUntil([&] { return engine.PortState.load() == kPortOpen; }));
  }

  std::vector<RxRecord> DrainUntil(size_t bytes, int timeoutMs = 10000) {
    std::vector<RxRecord> recs;
    size_t got = 0;
    WaitUntil(
        [&] {
          RxRecord r;
          while (engine.PopRxRecord(r)) {
            recs.push_back(r);
            got += r.length;
          }
          return got >= bytes;
        },
        timeoutMs);
    return recs;
  }

  PtyPair pair;
  std::unique_ptr<ExtraPortsEnv> env;
  StopLooks looks;  // outlives the engine, whose clock may read it
  rscom engine;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST_F(EnginePty, ReadsAreChunkedIntoRecordsOf128WithOneStamp) {
  OpenThroughThread();
  // Hold the read loop off while the peer writes, so one read sees all 300.
  {
    rscom::PortClaim claim(engine);
    ASSERT_TRUE(pair.PeerWrite(Pattern(300)));
    ASSERT_TRUE(WaitUntil([&] { return pair.EngineInputPending() == 300; }));
  }
  auto recs = DrainUntil(300);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].length, 128u);
  EXPECT_EQ(recs[1].length, 128u);
  EXPECT_EQ(recs[2].length, 44u);
  EXPECT_EQ(recs[0].time, recs[1].time);
  EXPECT_EQ(recs[1].time, recs[2].time);
  std::vector<uint8_t> all;
  for (auto& r : recs) all.insert(all.end(), r.data, r.data + r.length);
  EXPECT_EQ(all, Pattern(300));
}

TEST_F(EnginePty, StampsAreMonotonicAcrossReads) {
  OpenThroughThread();
  std::vector<RxRecord> recs;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pair.PeerWrite(Pattern(10, static_cast<uint8_t>(i))));
    auto part = DrainUntil(10);
    ASSERT_FALSE(part.empty());
    recs.insert(recs.end(), part.begin(), part.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  for (size_t i = 1; i < recs.size(); ++i) EXPECT_GE(recs[i].time, recs[i - 1].time);
  EXPECT_GT(recs.back().time, recs.front().time);
}

TEST_F(EnginePty, WriteBlockBytesReachThePeer) {
  ASSERT_EQ(engine.SetPortParams(115200), -1);  // no port yet
  engine.SetPortName(pair.enginePath());
  ASSERT_EQ(engine.OpenPort(), 0);
  auto data = Pattern(5000);
  EXPECT_TRUE(engine.WriteBlock(data.data(), static_cast<uint32_t>(data.size())));
  EXPECT_EQ(pair.PeerRead(data.size()), data);
  EXPECT_TRUE(engine.WriteByte(0xA5));
  EXPECT_EQ(pair.PeerRead(1), std::vector<uint8_t>{0xA5});
  EXPECT_EQ(engine.WriteBytes(data.data(), 3), 3);
  EXPECT_EQ(pair.PeerRead(3), std::vector<uint8_t>(data.begin(), data.begin() + 3));
  EXPECT_EQ(engine.SetPortParams(1200000), 0);  // custom rate through BOTHER
  EXPECT_EQ(engine.BaudRate.load(), 1200000u);
}

// With parity checking on, the kernel marks what it receives (PARMRK) and hands a received
// 0xFF on doubled; the port takes the marks out, so every byte arrives as the peer sent it,
// 0xFF and 0x00 among them. A pseudo-terminal makes no parity errors: the flags show that
// such a byte is marked and so delivered as received (INPCK with PARMRK; neither IGNPAR nor
// ISTRIP), where INPCK alone hands it on as 0x00. With checking turned off at run time the
// flags go and the same bytes come.
TEST_F(EnginePty, WithParityCheckingEveryByteArrivesAsSent) {
  engine.ParityCode = 2;
  engine.ParityCheck = 1;
  OpenThroughThread();
  const int fd = zeltest::HeldDescriptorOf(pair.enginePath());
  ASSERT_GE(fd, 0);
  auto inputFlags = [fd] {
    struct termios t {};
    return ::tcgetattr(fd, &t) == 0 ? t.c_iflag & (INPCK | PARMRK | IGNPAR | ISTRIP) : ~tcflag_t(0);
  };
  EXPECT_EQ(inputFlags(), tcflag_t(INPCK | PARMRK));
  std::vector<uint8_t> stream;
  for (int i = 0; i < 256; ++i) stream.push_back(static_cast<uint8_t>(i));
  stream.insert(stream.end(), {0xFF, 0xFF, 0x00, 0x41, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00});
  for (int i = 0; i < 12000; ++i) stream.push_back(i % 3 ? 0xFF : static_cast<uint8_t>(i));
  auto received = [&] {
    std::vector<uint8_t> got;
    for (const RxRecord& r : DrainUntil(stream.size())) got.insert(got.end(), r.data, r.data + r.length);
    return got;
  };
  ASSERT_TRUE(pair.PeerWrite(stream));
  EXPECT_TRUE(received() == stream) << "the bytes differ from those sent";

  engine.RequestPortSetting(&SerialSettings::parityCheck, 0);
  ASSERT_TRUE(WaitUntil([&] { return inputFlags() == 0; }));
  ASSERT_TRUE(pair.PeerWrite(stream));
  EXPECT_TRUE(received() == stream) << "the bytes differ from those sent";
}

// The port un-marks across its reads: read a byte at a time, each received 0xFF comes once.
// A pseudo-terminal keeps any rate it is set to, and reports it back.
TEST_F(EnginePty, APortReadAByteAtATimeUnmarksAcrossReads) {
  auto port = MakeTermiosSerialPort();
  ASSERT_EQ(port->Open(pair.enginePath()), 0);
  SerialSettings s;
  s.baudRate = 1200000;
  s.parityCode = 1;
  s.parityCheck = 1;
  ASSERT_TRUE(port->Configure(s));
  uint32_t rate = 0;
  ASSERT_TRUE(port->GetBaudRate(&rate));
  EXPECT_EQ(rate, 1200000u);
  const std::vector<uint8_t> sent = {0x10, 0xFF, 0xFF, 0x20, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF};
  ASSERT_TRUE(pair.PeerWrite(sent));
  std::vector<uint8_t> got;
  WaitUntil([&] {
    uint8_t b = 0;
    if (port->Read(&b, 1) == 1) got.push_back(b);
    return got.size() >= sent.size();
  });
  EXPECT_EQ(got, sent);
}

// An App at 2400 baud sends 48 KiB, more than the line's buffers hold, to a peer that reads
// slowly: the write waits for as long as the peer reads, and the peer gets every byte. (On
// a serial port the kernel signals room only once its queue is nearly empty, over 10 s at
// this rate; a pseudo-terminal's far end frees room only after some kilobytes are read,
// long past 10 s at this peer's pace.)
TEST_F(EnginePty, AWriteToASlowPeerWaitsForItToRead) {
  engine.BaudRate = 2400;
  engine.SetPortName(pair.enginePath());
  ASSERT_EQ(engine.OpenPort(), 0);
  const auto data = Pattern(48 * 1024, 3);
  std::atomic<int> written{-1};  // 1 all written, 0 the write failed
  std::thread app([&] {
    written = engine.WriteBlock(data.data(), static_cast<uint32_t>(data.size())) ? 1 : 0;
  });
  // 16 bytes every 100 ms (160 bytes a second) for 15 s, then the rest as it comes.
  std::vector<uint8_t> got;
  const auto slowUntil = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < slowUntil) {
    const auto part = pair.PeerRead(16, 1000);
    got.insert(got.end(), part.begin(), part.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto rest = pair.PeerRead(data.size() - got.size(), 60000);
  got.insert(got.end(), rest.begin(), rest.end());
  app.join();
  EXPECT_EQ(written.load(), 1);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the peer did not get the data as written";
}

struct FrameCase {
  const char* name;
  uint32_t control;
  std::vector<uint8_t> header;  // with 'X' bytes to be filled below
  size_t nA, nB;
  int32_t result;
};

TEST_F(EnginePty, SendFramedPacketBytesAsThePeerReadsThem) {
  engine.SetPortName(pair.enginePath());
  ASSERT_EQ(engine.OpenPort(), 0);
  const auto a = Pattern(2048, 1);
  const auto b = Pattern(512, 99);
  auto xorOf = [](const uint8_t* p, size_t n, uint8_t x = 0) {
    for (size_t i = 0; i < n; ++i) x ^= p[i];
    return x;
  };
  struct Case {
    uint32_t s, type, sel, hi, lo;
    size_t nA, nB;
    uint8_t count;  // second header byte
    int fixedCk;    // -1: XOR of the payload
  };
  const Case cases[] = {
      {0, 5, 0, 0xFF, 0x00, 256, 0, 0xFF, -1},      // 256 bytes of A, count 0xFF
      {0, 0, 0, 0x01, 0x00, 2, 0, 0x01, -1},        // 2 bytes of A
      {0, 0, 0, 0x01, 0x01, 2, 1, 0x02, -1},        // 2 of A and 1 of B
      {0, 3, 0x1C3, 0x00, 0x02, 1, 2, 0x02, 0xC3},  // fixed checksum byte
      {1, 2, 0, 0xA1, 0x00, 514, 0, 0xA5, -1},      // long form, shifted
      {2, 15, 0, 0x03, 0x04, 16, 16, 0x07, -1},     // short form, shift 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hi=" << c.hi << " lo=" << c.lo << " s=" << c.s);
    uint32_t control = c.s << 29 | c.type << 25 | c.sel << 16 | c.hi << 8 | c.lo;
    int32_t r = engine.SendFramedPacket(control, a.data(), b.data());
    EXPECT_EQ(r, static_cast<int32_t>(c.nA + c.nB));
    const uint8_t tag = static_cast<uint8_t>(0x60 | c.type);
    uint8_t ck =
        c.fixedCk >= 0 ? static_cast<uint8_t>(c.fixedCk) : xorOf(b.data(), c.nB, xorOf(a.data(), c.nA));
    std::vector<uint8_t> want = {tag, c.count, ck, static_cast<uint8_t>(tag ^ c.count ^ ck)};
    want.insert(want.end(), a.begin(), a.begin() + static_cast<long>(c.nA));
    want.insert(want.end(), b.begin(), b.begin() + static_cast<long>(c.nB));
    EXPECT_EQ(pair.PeerRead(want.size()), want);
  }
}

TEST_F(EnginePty, TimedReadsAgainstADelayingPeer) {
  engine.SetPortName(pair.enginePath());
  ASSERT_EQ(engine.OpenPort(), 0);
  uint8_t buf[16] = {};
  uint8_t b = 0;
  // Nothing pending: a time-out of 0 is one attempt, a short one expires.
  EXPECT_FALSE(engine.ReadByteTimeout(&b, 0));
  EXPECT_FALSE(engine.ReadByteTimeout(&b, 50));
  EXPECT_FALSE(engine.ReadExact(buf, 0, 4));
  EXPECT_TRUE(engine.ReadExact(buf, 0, 0));

  // The peer sends 10 bytes in two halves 150 ms apart.
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pair.PeerWrite({1, 2, 3, 4, 5});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pair.PeerWrite({6, 7, 8, 9, 10});
  });
  EXPECT_TRUE(engine.ReadExact(buf, 20000, 10));
  peer.join();
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  std::thread peer2([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pair.PeerWrite({0x42});
  });
  EXPECT_TRUE(engine.ReadByteTimeout(&b, 20000));
  peer2.join();
  EXPECT_EQ(b, 0x42);

  // Fewer bytes than wanted: false, and what came stays in the buffer.
  std::memset(buf, 0, sizeof buf);
  pair.PeerWrite({9, 8});
  ASSERT_TRUE(WaitUntil([&] { return pair.EngineInputPending() == 2; }));
  EXPECT_FALSE(engine.ReadExact(buf, 300, 4));
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(buf[1], 8);
}

// A timed read with a long time-out returns with its bytes once the reply to
// its request is there, also when the reply comes in two writes. Each reply is
// exactly what the read takes, so nothing is left over for the next round.
// Only a hang fails; how soon the read returns is measured by boot_bench (the
// round trip).
TEST_F(EnginePty, TimedReadsReturnWhenTheReplyArrives) {
  engine.SetPortName(pair.enginePath());
  ASSERT_EQ(engine.OpenPort(), 0);
  struct Case {
    const char* name;
    std::function<bool()> read;
    std::vector<std::vector<uint8_t>> reply;
  };
  uint8_t buf[4] = {};
  const Case cases[] = {
      {"ReadByteTimeout", [&] { return engine.ReadByteTimeout(buf, 60000); }, {{0x79}}},
      {"ReadExact", [&] { return engine.ReadExact(buf, 60000, 3); }, {{0x79}, {0x11, 0x22}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 5; ++i) {
      std::memset(buf, 0, sizeof buf);
      std::thread peer([&] {
        if (pair.PeerRead(1).size() != 1) return;
        for (const auto& part : c.reply) pair.PeerWrite(part);
      });
      ASSERT_TRUE(engine.WriteByte(0x7F));
      EXPECT_TRUE(c.read());
      peer.join();
      EXPECT_EQ(buf[0], 0x79);
      if (c.reply.size() > 1) {
        EXPECT_EQ(buf[2], 0x22);
      }
    }
  }
}

// A stop request from another thread ends the bootloader client's long wait
// for a reply, also with no byte ever coming: the client looks at the request
// at most twice after it was set (the piece of the wait, then the loop of its
// attempts), where the wait itself has 200 s of 10 ms pieces.
TEST_F(EnginePty, StopRequestEndsALongWaitPromptly) {
  engine.SetPortName(pair.enginePath());
  ASSERT_EQ(engine.OpenPort(), 0);
  engine.BootEraseTimeoutSec = 200;
  looks.Watch(engine);
  std::thread stopper([&] {
    pair.PeerRead(2);                                           // the command went out; no reply follows
    WaitUntil([&] { return looks.all.load() >= 20; }, 60000);  // well into the wait
    engine.BootStopRequest = 1;
  });
  const uint8_t pages[1] = {0};
  EXPECT_EQ(engine.BootErase(0xFF, pages), -1);
  stopper.join();
  engine.SetBootWaitHook(nullptr);
  EXPECT_GE(looks.all.load(), 20);
  EXPECT_LE(looks.afterStop.load(), 2) << "looks at the stop after it was set";
}

// A stream that a reader of a part of it and the terminal share: whatever the
// reader's timed reads fetched ahead and left goes to the receive ring before
// the rest, so the reader's bytes and the ring's bytes are the stream, in
// order. The reader is a main App on the serial thread, or a reader on
// another thread that holds a port claim; it mixes the kinds of timed reads.
TEST_F(EnginePty, EveryByteGoesToTheReaderOrTheTerminalInOrder) {
  std::vector<uint8_t> stream(1u << 20);
  uint32_t x = 12345;
  for (auto& b : stream) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  constexpr size_t kReaderPart = 300000;
  auto readPart = [&](std::vector<uint8_t>& got) {
    uint8_t buf[777];
    while (got.size() < kReaderPart) {
      uint8_t b;
      if (engine.TakeReadAhead(&b) || engine.ReadByteTimeout(&b, 5000)) got.push_back(b);
      if (!engine.ReadExact(buf, 5000, sizeof buf)) return;
      got.insert(got.end(), buf, buf + sizeof buf);
    }
  };
  for (const bool mainApp : {true, false}) {
    SCOPED_TRACE(mainApp ? "main App" : "claim on another thread");
    PtyPair pp;
    ASSERT_TRUE(pp.ok());
    ExtraPortsEnv penv(pp.enginePath());
    std::vector<uint8_t> readerBytes;
    std::atomic<bool> started{false}, done{false};
    std::thread claimer;
    zeltest::ScriptedRunner mainAppRunner(engine, [&](rscom& e) {
      if (!mainApp) return -1;
      int32_t requested = 1;
      if (!e.AppRunState.compare_exchange_strong(requested, 2)) return -1;
      started = true;
      readPart(readerBytes);
      e.AppRunState = 0;
      done = true;
      return 0;
    });
    if (mainApp) engine.AppRunState = 1;
    engine.SetSelectedPortName(pp.enginePath());
    engine.RequestOpen();
    ASSERT_TRUE(WaitUntil([&] { return engine.PortState.load() == kPortOpen; }));
    if (!mainApp) {
      claimer = std::thread([&] {
        rscom::PortClaim claim(engine);
        started = true;
        readPart(readerBytes);
        done = true;
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    std::thread writer([&] { pp.PeerWrite(stream); });
    std::vector<uint8_t> terminal;
    WaitUntil(
        [&] {
          RxRecord r;
          while (engine.PopRxRecord(r)) terminal.insert(terminal.end(), r.data, r.data + r.length);
          return done.load() && readerBytes.size() + terminal.size() >= stream.size();
        },
        30000);
    writer.join();
    if (claimer.joinable()) claimer.join();
    EXPECT_GE(readerBytes.size(), kReaderPart);
    EXPECT_LT(readerBytes.size(), stream.size());
    std::vector<uint8_t> all = readerBytes;
    all.insert(all.end(), terminal.begin(), terminal.end());
    EXPECT_EQ(all.size(), stream.size());
    EXPECT_TRUE(all == stream) << "the bytes are not the stream in order";
    engine.Shutdown();
  }
}

// A purge empties the read-ahead: bytes read ahead before it are gone, every
// byte sent after it comes.
TEST_F(EnginePty, PurgeDiscardsExactlyTheBytesReadAhead) {
  engine.SetPortName(pair.enginePath());
  ASSERT_EQ(engine.OpenPort(), 0);
  const auto before = Pattern(100, 1), after = Pattern(50, 77);
  ASSERT_TRUE(pair.PeerWrite(before));
  ASSERT_TRUE(WaitUntil([&] { return pair.EngineInputPending() == 100; }));
  uint8_t b = 0;
  ASSERT_TRUE(engine.ReadByteTimeout(&b, 1000));
  EXPECT_EQ(b, before[0]);
  EXPECT_EQ(pair.EngineInputPending(), 0) << "the wait read what the port held";
  ASSERT_TRUE(engine.TakeReadAhead(&b));
  EXPECT_EQ(b, before[1]);
  EXPECT_TRUE(engine.PurgePort());
  EXPECT_FALSE(engine.TakeReadAhead(&b));
  ASSERT_TRUE(pair.PeerWrite(after));
  std::vector<uint8_t> got(after.size());
  ASSERT_TRUE(engine.ReadExact(got.data(), 5000, static_cast<uint32_t>(got.size())));
  EXPECT_EQ(got, after);
  EXPECT_FALSE(engine.ReadByteTimeout(&b, 50)) << "a byte from before the purge came";
}

// A stop request ends the client's wait for a reply in the piece of the wait
// that sees it, long before the reply's time-out: set by the wait hook on its
// third call (where the App platform turns its own stop bit into the request),
// it is the last look. The engine's clock advances by the pieces of the wait,
// so a busy machine cannot run the 800 ms out first.
TEST_F(EnginePty, StopRequestEndsTheClientsWaitForAReply) {
  engine.SetClock({[this] { return looks.PieceMs(); }, nullptr});
  engine.SetPortName(pair.enginePath());
  ASSERT_EQ(engine.OpenPort(), 0);
  looks.Watch(engine, 3);
  uint8_t out[64];
  EXPECT_EQ(engine.BootGet(out), -1);  // waits up to 800 ms for its reply
  engine.SetBootWaitHook(nullptr);
  EXPECT_EQ(pair.PeerRead(2), (std::vector<uint8_t>{0x00, 0xFF}));  // Get went out; no reply followed
  EXPECT_EQ(looks.all.load(), 3);
  EXPECT_EQ(looks.afterStop.load(), 0);
  engine.BootStopRequest = 0;
}

TEST_F(EnginePty, SecondOpenerSeesThePortBusy) {
  OpenThroughThread();
  EXPECT_FALSE(ProbeSerialPortFree(pair.enginePath()));
  rscom other;
  other.SetPortName(pair.enginePath());
  EXPECT_EQ(other.OpenPort(), -1);

  std::vector<SSerInfo> list;
  PortEnumOptions opt;
  opt.sysClassTty = "/nonexistent";
  EnumSerialPorts(list, opt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].portName, pair.enginePath());
  EXPECT_EQ(list[0].busy, 1u);

  engine.RequestClose();
  ASSERT_TRUE(WaitUntil([&] { return engine.PortState.load() == kPortParked; }));
  EXPECT_TRUE(ProbeSerialPortFree(pair.enginePath()));
  EnumSerialPorts(list, opt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].busy, 0u);
  EXPECT_EQ(list[0].friendlyName, pair.enginePath());
  EXPECT_EQ(list[0].description, pair.enginePath());
}

TEST_F(EnginePty, PeerGoneIsALostPortAndTheEngineParks) {
  OpenThroughThread();
  pair.Kill();
  ASSERT_TRUE(WaitUntil([&] { return engine.PortState.load() == kPortParked; }));
  EXPECT_FALSE(engine.IsPortOpen());
  EXPECT_TRUE(engine.ThreadRunning());  // parked, not ended
}

TEST_F(EnginePty, OpenRequestWhileOpenSwitchesPortWithoutParking) {
  PtyPair second;
  ASSERT_TRUE(second.ok());
  ExtraPortsEnv both(pair.enginePath() + ":" + second.enginePath());
  OpenThroughThread();
  engine.SetSelectedPortName(second.enginePath());
  engine.RequestOpen();
  ASSERT_TRUE(WaitUntil(
      [&] { return engine.PortState.load() == kPortOpen && engine.GetPortName() == second.enginePath(); }));
  EXPECT_TRUE(ProbeSerialPortFree(pair.enginePath()));
  EXPECT_FALSE(ProbeSerialPortFree(second.enginePath()));
  ASSERT_TRUE(second.PeerWrite({0x55, 0xAA}));
  auto recs = DrainUntil(2);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].data[0], 0x55);
}

TEST_F(EnginePty, OpenFailureOfAMissingPort) {
  ExtraPortsEnv none(pair.enginePath() + "-missing");
  engine.SetSelectedPortName(pair.enginePath() + "-missing");
  engine.RequestOpen();
  // The failed open parks the thread again (a value below -10 for the window).
  ASSERT_TRUE(WaitUntil([&] { return engine.PortState.load() < -10 && engine.ReopenRequest.load() == 0; }));
  EXPECT_FALSE(engine.IsPortOpen());
}

}  // namespace

namespace {

// Every way a process lets its port go leaves the terminal shared: a pseudo-terminal keeps the
// exclusive mode after its last opener has gone (its far end stays open), and every other
// program's open would then fail with "busy". Each row is a child process that opens the port
// and lets it go its own way; the test then asks the terminal. A termination signal's default
// action, taken when the program has not answered an earlier signal, is checked with the
// program's own signal handler (tests/app/signals_gui_test.cpp).
TEST(PortExclusiveMode, EveryWayAProcessLetsThePortGoLeavesItShared) {
  PtyPair pair;
  ASSERT_TRUE(pair.ok());
  ExtraPortsEnv env(pair.enginePath());
  struct Case {
    const char* name;
    std::function<void(rscom&)> leave;  // in the child, with the port open
  };
  const Case cases[] = {
      {"the port closed", [](rscom& e) {
         e.Shutdown();
         ::_exit(0);
       }},
      {"exit with the port open", [](rscom&) { std::exit(0); }},
      // A main App writes to the peer, which reads nothing, when the process ends.
      {"exit with a thread in a write",
       [](rscom& e) {
         static std::atomic<bool> writing{false};
         // A plain array: nothing of the writer's is destroyed at the exit.
         static uint8_t block[64 * 1024];
         static zeltest::ScriptedRunner* runner = new zeltest::ScriptedRunner(e, [](rscom& en) {
           int32_t requested = 1;
           if (!en.AppRunState.compare_exchange_strong(requested, 2)) return -1;
           writing = true;
           for (;;) en.WriteBlock(block, sizeof block);
         });
         (void)runner;
         e.AppRunState = 1;
         while (!writing.load()) SleepMs(1);
         SleepMs(200);  // well into the write, which waits for the peer
         std::exit(0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Heap-made and never destroyed: the process leaves as the row says, not by the
      // engine's destructor.
      rscom* e = new rscom;
      e->SetSelectedPortName(pair.enginePath());
      e->RequestOpen();
      if (!WaitUntil([&] { return e->PortState.load() == kPortOpen; })) ::_exit(2);
      c.leave(*e);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(zeltest::ExclusiveMode(pair.enginePath()), 0) << "the port was left exclusive";
    EXPECT_TRUE(ProbeSerialPortFree(pair.enginePath()));
    pair.PeerDrain(50);
  }
}

}  // namespace
