// The host-call bridge: the gate table and the gates of the system,
// serial-line, time, log, input, progress and screen services.
//
// Code written by a gate runs as written. A gate that writes into a code
// window (the flash window or the second window; GuestWriteSpan notes the
// range) changes the App's image in place, and the dispatcher decodes the
// written halfwords again before the App's next instruction, interpreted
// or translated alike. The pre-decoded instructions are the simulator's
// own shortcut: a processor fetches every instruction from memory when it
// runs it and has no decoded copy that could go stale, so an App that had
// a gate load code and then calls it must run the new bytes, not what was
// there at the last full pre-decode.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "appplatform/appmem.h"
#include "appui/appui_service.h"
#include "appplatform/hostcall_gates.h"
#include "appstate/slotnumberbox.h"
#include "crypto/random.h"
#include "security/keyrecords.h"
#include "security/securitycontext.h"
#include "util/calendar.h"

namespace zel {

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;  // R0 = -1

inline uint32_t& Reg(ThumbSim& sim, unsigned n) { return sim.Cpu.R[n]; }

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---------------------------------------------------------------- SvcSystem

// The slot number text brought to exactly three decimal digits: the last
// three characters of a longer text, "0" in front of a shorter one, and each
// character that is not a digit replaced by "0".
std::string SlotText3(std::string t) {
  if (t.size() > 3) t = t.substr(t.size() - 3);
  while (t.size() < 3) t.insert(t.begin(), '0');
  for (char& c : t)
    if (c < '0' || c > '9') c = '0';
  return t;
}

// The file name of a path without its folder and extension.
std::string BareFileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

int GateSystem(AppPlatform& app, ThumbSim& sim) {
  const uint32_t s = Reg(sim, 0);
  const uint32_t p = Reg(sim, 1);
  uint32_t r = kFail;
  if (p == 0) {
    if (s == ZEL_SYS_TAG) {
      r = kPlatformTag;
    } else if (s == ZEL_SYS_IDENTITY) {
      r = app.IdentityWord.load();
    } else if (s == ZEL_SYS_SLOT) {
      std::string text;
      // The security manager's box, read and rewritten without processing pending events.
      app.OnGui([&] {
        SlotNumberBox& box = app.SecurityCtx().SlotBox();
        text = SlotText3(box.SlotText());
        box.SetSlotText(text);
      });
      r = uint32_t(std::stoul(text));
    }
    Reg(sim, 0) = r;
    return 1;
  }
  uint32_t avail = 0;
  const uint8_t* h = GuestSpan(sim, p, 4, GuestWindows::Any, &avail);
  if (!h) {
    Reg(sim, 0) = kFail;
    return 1;
  }
  // A selector's answer of n bytes written at p; R0 = n.
  auto put = [&](const void* bytes, size_t n) {
    if (uint8_t* to = GuestWriteSpan(sim, p, n, GuestWindows::Any)) {
      std::memcpy(to, bytes, n);
      r = uint32_t(n);
    }
  };
  std::string text;
  if (s == ZEL_SYS_TAG) {
    const auto& block = app.SecurityCtx().KpfInfoBlock;
    if (avail >= block.size()) put(block.data(), block.size());
  } else if (s == ZEL_SYS_HANDSHAKE) {
    r = app.HandshakeWord.exchange(LoadLe32(h));
  } else if (s == ZEL_SYS_PROJECT_TEXT) {
    if (ReadAppText(sim, p, 256, &text)) app.SetProjectText(text);
  } else if (s == ZEL_SYS_SLOT) {
    const uint32_t slot = LoadLe32(h) % 1000;
    app.OnGui([&] { app.SecurityCtx().SlotBox().SetSlotText(std::to_string(slot)); });
    r = slot;
  } else if (s == ZEL_SYS_BUILD_PACKAGE) {
    if (ReadAppText(sim, p, 512, &text)) {
      int32_t res = -1;
      // On the App's thread; the service shows its dialog on the GUI thread.
      res = app.PackageServices().BuildZelPkg(text);
      r = uint32_t(res);
    }
  } else if (s >= ZEL_SYS_SEGMENT_NAME(0) && s <= ZEL_SYS_SEGMENT_NAME(31)) {
    if (avail >= 64) {
      std::string path;
      app.OnGui([&] {
        path = app.Settings().SegmentFileName(s - ZEL_SYS_SEGMENT_NAME(0));
      });
      std::string name = BareFileName(path);
      if (name.size() > 64) name.resize(64);
      put(name.data(), name.size());
    }
  } else if (s == ZEL_SYS_TIME_HEX) {
    if (avail >= 16) {
      char digits[17];
      std::snprintf(digits, sizeof digits, "%016" PRIX64, NowMsSince2000());
      put(digits, 16);
    }
  } else if (s == ZEL_SYS_TIME_TEXT) {
    SystemTime st{};
    GetSystemTimeUtc(st);
    std::string stamp;
    FormatTimeStampMs(stamp, st);
    if (stamp.size() <= avail) put(stamp.data(), stamp.size());
  } else if (s >= ZEL_SYS_SELECT_FILE(0, 0) && s <= ZEL_SYS_SELECT_FILE(31, 7)) {
    if (ReadAppText(sim, p, 256, &text)) {
      const uint32_t m = s - ZEL_SYS_SELECT_FILE(0, 0);
      int32_t res = -1;
      res = app.PackageServices().SelectAppDataFile(text, m & 31, (m >> 5) & 7);
      r = uint32_t(res);
    }
  }
  Reg(sim, 0) = r;
  return 1;
}

// ---------------------------------------------------------------- serial line

int GateUartGetByte(AppPlatform& app, ThumbSim& sim) {
  uint8_t b = 0;
  // A byte that an earlier wait already read needs neither the clock nor the
  // port, and changes nothing but R0: the run loop keeps its code windows and
  // translations as they are.
  if (app.Engine.TakeReadAhead(&b)) {
    Reg(sim, 0) = b;
    app.ChangedRegistersOnly();
    return 1;
  }
  const uint32_t t = Reg(sim, 0);
  const uint64_t start = app.NowMs();
  // Waits in slices of at most 50 ms, so a stop request or a lost port ends
  // the wait promptly and the GUI stays alive when the App runs on its thread.
  for (;;) {
    const uint64_t elapsed = app.NowMs() - start;
    const uint64_t left = t > elapsed ? t - elapsed : 0;
    const uint32_t slice = app.StopRequested() ? 0 : uint32_t(std::min<uint64_t>(left, 50));
    if (app.Engine.ReadByteTimeout(&b, slice)) {
      Reg(sim, 0) = b;
      return 1;
    }
    if (left == 0 || slice == 0 || app.StopRequested() || !app.Engine.IsPortOpen()) break;
    app.PollGuiEvents();
  }
  Reg(sim, 0) = kFail;
  return 1;
}

int GateUartSend(AppPlatform& app, ThumbSim& sim) {
  const uint32_t v = Reg(sim, 0);
  if (v < 4096) {
    Reg(sim, 0) = app.Engine.WriteByte(uint8_t(v)) ? 0 : kFail;
    return 1;
  }
  const uint32_t n = v >> 12;
  const uint8_t* p = GuestSpan(sim, Reg(sim, 1), n, GuestWindows::Any);
  Reg(sim, 0) = p ? uint32_t(app.Engine.WriteBytes(p, n)) : kFail;
  return 1;
}

int GateNull(AppPlatform&, ThumbSim& sim) {
  Reg(sim, 0) = 0;
  return 1;
}

// A port without modem lines (a pseudo-terminal) accepts line changes
// without effect and reports no line states: to the App both services fail.
// A mask without any change (0) succeeds and touches nothing, whatever the
// port's state (open, closed, or without modem lines).
int GateSetLineControl(AppPlatform& app, ThumbSim& sim) {
  const uint32_t mask = Reg(sim, 0);
  const bool ok = mask == 0 || (app.Engine.PortHasModemLines() && app.Engine.SetLineControl(mask));
  Reg(sim, 0) = ok ? 0 : kFail;
  return 1;
}

int GateGetLineStatus(AppPlatform& app, ThumbSim& sim) {
  uint32_t status = 0;
  const bool ok = app.Engine.PortHasModemLines() && app.Engine.GetLineStatus(&status);
  Reg(sim, 0) = ok ? status : kFail;
  return 1;
}

int GateBaudRate(AppPlatform& app, ThumbSim& sim) {
  const uint32_t baud = Reg(sim, 0);
  if (baud == 0)
    Reg(sim, 0) = app.Engine.BaudRate.load();
  else
    Reg(sim, 0) = app.Engine.SetPortParams(baud) == 0 ? 0 : kFail;
  return 1;
}

int GateFrameFormat(AppPlatform& app, ThumbSim& sim) {
  rscom& e = app.Engine;
  const uint32_t f = Reg(sim, 0);
  if (f != 0) {
    e.DataBits = f & 0x0F;
    e.StopBitsCode = (f >> 4) & 3;
    e.ParityCheck = (f >> 6) & 1;
    e.ParityCode = (f >> 8) & 7;
  }
  if (e.DataBits < 5 || e.DataBits > 8) e.DataBits = 8;
  if (e.StopBitsCode > 2) e.StopBitsCode = 0;
  if (e.ParityCode > 4) e.ParityCode = 0;
  Reg(sim, 0) = e.DataBits + (e.StopBitsCode << 4) + (e.ParityCheck << 6) + (e.ParityCode << 8);
  return 1;
}

int GateSendFramedPacket(AppPlatform& app, ThumbSim& sim) {
  const uint32_t c = Reg(sim, 0);
  const uint32_t s = c >> 29;
  const uint32_t hi = (c >> 8) & 0xFF;
  const uint32_t lo = c & 0xFF;
  uint64_t nA, nB = 0;
  if ((hi & 0xF0) == 0xA0)
    nA = uint64_t((hi & 0x0F) * 256 + lo + 1) << s;
  else {
    nA = uint64_t(hi + 1) << s;
    nB = uint64_t(lo) << s;
  }
  const uint8_t* a = GuestSpan(sim, Reg(sim, 1), nA, GuestWindows::Any);
  const uint8_t* b = nB ? GuestSpan(sim, Reg(sim, 2), nB, GuestWindows::Any) : a;
  if (!a || !b) {
    Reg(sim, 0) = kFail;
    return 1;
  }
  Reg(sim, 0) = uint32_t(app.Engine.SendFramedPacket(c, a, b));
  return 1;
}

// ---------------------------------------------------------------- time

int GateDelayUs(AppPlatform& app, ThumbSim& sim) {
  uint32_t left = Reg(sim, 0);
  // In steps of at most 50 ms, so a stop request ends a long delay promptly.
  while (left > 0 && !app.StopRequested()) {
    const uint32_t step = std::min<uint32_t>(left, 50000);
    DelayMicroseconds(step);
    left -= step;
    if (left > 0) app.PollGuiEvents();
  }
  Reg(sim, 0) = 0;
  return 1;
}

int GateTickMs(AppPlatform& app, ThumbSim& sim) {
  Reg(sim, 0) = uint32_t(app.NowMs());
  return 1;
}

int GateRandom(AppPlatform&, ThumbSim& sim) {
  Reg(sim, 0) = RandomBelow(0xFFFFFFFFu);
  return 1;
}

// ---------------------------------------------------------------- log, input, progress, LCD

constexpr uint32_t kLogLineCap = 1039;

int GateLogLine(AppPlatform& app, ThumbSim& sim) {
  const uint32_t p = Reg(sim, 0);
  const uint32_t w = Reg(sim, 1);
  if (p == 0) {
    if (w == ZEL_LOG_CLEAR)
      app.Engine.ClearOutputLines();
    else if (w == ZEL_LOG_DROP_LAST)
      app.Engine.DeleteLastOutputLine();
    // Bits 30..20 from 0x600 up ask for an LCD bitmap, which draws nothing.
    Reg(sim, 0) = w;
    return 1;
  }
  uint32_t limit = (w >> 20) & 0x7FF;
  if (limit == 0) limit = 1024;
  std::string line;
  for (uint32_t i = 0; i < kLogLineCap; ++i) {
    uint8_t c;
    if (AppMemRead(sim, p + i, &c, 1) != 1) {
      Reg(sim, 0) = kFail;
      return 1;
    }
    if (c == 0 || i == limit) break;  // the byte at the limit is read, not kept
    line.push_back(char(c));
  }
  app.Engine.AppendOutputLine(line);
  Reg(sim, 0) = uint32_t(line.size());
  return 1;
}

int GateWaitInput(AppPlatform& app, ThumbSim& sim) {
  std::atomic<int32_t>& ev = app.Engine.AppInputEvent;
  // The stop also sets AppInputEvent -2; a wait that began by discarding a
  // pending event just after the stop came still sees the stop bit.
  auto sleep = [&](uint32_t ms) {
    app.SleepMs(ms);
    if ((sim.Map.SimStopRequest.load() & 1) && ev.load() < -100) ev = kAppInputStop;
  };
  Reg(sim, 0) = uint32_t(WaitForAppInput(
      int32_t(Reg(sim, 0)), ev, [&] { app.Engine.SyncProcessMessages(); }, sleep));
  return 1;
}

int GateProgress(AppPlatform& app, ThumbSim& sim) {
  const uint32_t done = Reg(sim, 0);
  const uint32_t total = Reg(sim, 1);
  // The percentage in 64 bits: done * 100 does not wrap for large counts.
  const std::string text = total == 0 ? std::string() : std::to_string(uint64_t(done) * 100 / total) + "%";
  app.OnGui([&] {
    app.Host.screen.SetProgress(done, total, text);
  });
  app.Engine.SyncRepaintScreen();
  app.Engine.SyncProcessMessages();
  Reg(sim, 0) = kFail;
  return 1;
}

// App memory as the screen and UI services take it: GuestSpan over any
// window, GuestWriteSpan for what they write.
AppMemoryFunctions GuestMemory(ThumbSim& sim) {
  AppMemoryFunctions mem;
  mem.span = [&sim](uint32_t address, uint32_t length) {
    return GuestSpan(sim, address, length, GuestWindows::Any);
  };
  mem.tail = [&sim](uint32_t address, uint32_t* available) {
    return GuestSpan(sim, address, 0, GuestWindows::Any, available);
  };
  mem.write = [&sim](uint32_t address, uint32_t length) {
    return GuestWriteSpan(sim, address, length, GuestWindows::Any);
  };
  return mem;
}

int GateLcdDraw(AppPlatform&, ThumbSim& sim) {
  AppMemoryFunctions mem = GuestMemory(sim);
  Reg(sim, 0) = uint32_t(SvcLcdDrawRequest(mem, Reg(sim, 0), Reg(sim, 1)));
  return 1;
}

}  // namespace

// The screen and form services of the App UI (sub-code in R0, argument in
// R1): AppUiService over the screen the platform was made with (app.UiHost).
// Without a screen every sub-code answers -1.
int ScreenUiGate(AppPlatform& app, ThumbSim& sim) {
  if (!app.UiHost) {
    Reg(sim, 0) = kFail;
    return 1;
  }
  AppMemoryFunctions mem = GuestMemory(sim);
  SvcScreenUi(*app.UiHost, mem, Reg(sim, 0), Reg(sim, 1));
  return 1;
}

// A row names its gate once, by the kit's number (ZEL_SVC_* of zelapp_words.h); the row's name is that
// identifier's own spelling.
#define GATE_ROW(k, fn) (HostGateRow{HostGateOffset(k), #k, fn})
const HostGateRow kHostGateRows[] = {
    GATE_ROW(ZEL_SVC_SYSTEM, GateSystem),
    GATE_ROW(ZEL_SVC_UART_GET_BYTE, GateUartGetByte),
    GATE_ROW(ZEL_SVC_UART_SEND, GateUartSend),
    GATE_ROW(ZEL_SVC_NULL, GateNull),
    GATE_ROW(ZEL_SVC_SET_LINE_CONTROL, GateSetLineControl),
    GATE_ROW(ZEL_SVC_GET_LINE_STATUS, GateGetLineStatus),
    GATE_ROW(ZEL_SVC_BAUD_RATE, GateBaudRate),
    GATE_ROW(ZEL_SVC_FRAME_FORMAT, GateFrameFormat),
    GATE_ROW(ZEL_SVC_SEND_FRAMED_PACKET, GateSendFramedPacket),
    GATE_ROW(ZEL_SVC_DELAY_US, GateDelayUs),
    GATE_ROW(ZEL_SVC_TICK_MS, GateTickMs),
    GATE_ROW(ZEL_SVC_RANDOM, GateRandom),
    GATE_ROW(ZEL_SVC_NOP, GateNull),
    GATE_ROW(ZEL_SVC_LOG_LINE, GateLogLine),
    GATE_ROW(ZEL_SVC_WAIT_INPUT, GateWaitInput),
    GATE_ROW(ZEL_SVC_PROGRESS, GateProgress),
    GATE_ROW(ZEL_SVC_LCD_DRAW, GateLcdDraw),
    GATE_ROW(ZEL_SVC_SCREEN_UI, ScreenUiGate),
    // Data segments.
    GATE_ROW(ZEL_SVC_SEGMENT_SELECT, GateSegmentSelect),
    GATE_ROW(ZEL_SVC_SEGMENT_READ, GateSegmentRead),
    GATE_ROW(ZEL_SVC_SEGMENT_WRITE, GateSegmentWrite),
    GATE_ROW(ZEL_SVC_SEGMENT_COMPARE, GateSegmentCompare),
    GATE_ROW(ZEL_SVC_SEGMENT_LEAD_READ, GateSegmentLeadRead),
    GATE_ROW(ZEL_SVC_SEGMENT_LEAD_WRITE, GateSegmentLeadWrite),
    // Report files.
    GATE_ROW(ZEL_SVC_REPORT_OPEN, GateReportOpen),
    GATE_ROW(ZEL_SVC_REPORT_WRITE_SECTOR, GateReportWriteSector),
    GATE_ROW(ZEL_SVC_REPORT_INFO, GateReportInfo),
    GATE_ROW(ZEL_SVC_REPORT_READ_SECTOR, GateReportReadSector),
    // Checksums.
    GATE_ROW(ZEL_SVC_CRC32_WORDS, GateCrc32Words),
    GATE_ROW(ZEL_SVC_CRC16, GateCrc16),
    GATE_ROW(ZEL_SVC_FLETCHER32, GateFletcher32),
    GATE_ROW(ZEL_SVC_CRC32_UNWIND, GateCrc32Unwind),
    GATE_ROW(ZEL_SVC_CRC32_FORGE, GateCrc32Forge),
    GATE_ROW(ZEL_SVC_CRC16_FORGE, GateCrc16Forge),
    GATE_ROW(ZEL_SVC_CRC16_UNWIND, GateCrc16Unwind),
    // Utilities.
    GATE_ROW(ZEL_SVC_U64_TO_DECIMAL, GateU64ToDecimal),
    GATE_ROW(ZEL_SVC_MEM_COMPARE, GateMemCompare),
    GATE_ROW(ZEL_SVC_COPY_BITS, GateCopyBits),
    GATE_ROW(ZEL_SVC_APPLY_PATCH_WINDOW, GateApplyPatchWindow),
    // The STM32 bootloader client.
    GATE_ROW(ZEL_SVC_BOOT_CONNECT, GateBootConnect),
    GATE_ROW(ZEL_SVC_BOOT_WAIT_DISCONNECT, GateBootWaitDisconnect),
    GATE_ROW(ZEL_SVC_BOOT_GET, GateBootGet),
    GATE_ROW(ZEL_SVC_BOOT_GET_VERSION, GateBootGetVersion),
    GATE_ROW(ZEL_SVC_BOOT_GET_ID, GateBootGetId),
    GATE_ROW(ZEL_SVC_BOOT_READ_MEMORY, GateBootReadMemory),
    GATE_ROW(ZEL_SVC_BOOT_GO, GateBootGo),
    GATE_ROW(ZEL_SVC_BOOT_WRITE_MEMORY, GateBootWriteMemory),
    GATE_ROW(ZEL_SVC_BOOT_ERASE, GateBootErase),
    GATE_ROW(ZEL_SVC_BOOT_EXTENDED_ERASE, GateBootExtendedErase),
    GATE_ROW(ZEL_SVC_BOOT_WRITE_PROTECT, GateBootWriteProtect),
    GATE_ROW(ZEL_SVC_BOOT_WRITE_UNPROTECT, GateBootWriteUnprotect),
    GATE_ROW(ZEL_SVC_BOOT_READOUT_PROTECT, GateBootReadoutProtect),
    GATE_ROW(ZEL_SVC_BOOT_READOUT_UNPROTECT, GateBootReadoutUnprotect),
};
#undef GATE_ROW
const uint32_t kHostGateRowCount = sizeof kHostGateRows / sizeof kHostGateRows[0];

namespace {
// Gate k's row, by index, for a dispatch without a search.
const std::array<const HostGateRow*, kHostCallGateCount> kGateIndex = [] {
  std::array<const HostGateRow*, kHostCallGateCount> t{};
  for (uint32_t i = 0; i < kHostGateRowCount; ++i)
    t[(kHostGateRows[i].offset - 1) / ZEL_GATE_STEP] = &kHostGateRows[i];
  return t;
}();
}  // namespace

const HostGateRow* HostGateAt(uint32_t k) { return k < kHostCallGateCount ? kGateIndex[k] : nullptr; }

int AppPlatform::HostCallDispatch(uint32_t target) {
  // Bit 0 is forced to 1: a branch with bit 0 clear still reaches its gate
  // (and the branch itself faults the App).
  const uint32_t off = (target | 1u) - kHostCallGateBase;
  if (off % ZEL_GATE_STEP != 0) return 0;
  const HostGateRow* row = HostGateAt(off / ZEL_GATE_STEP);
  const int r = row ? row->fn(*this, Sim) : 0;
  // What the gate wrote into a code window (GuestWriteSpan) is decoded again
  // now, so it runs from the next fetch on (see the file comment).
  if (!Sim.PendingCodeWrites.empty()) SimCodeWritesDone(Sim);
  return r;
}

int RefuseHostCall(AppPlatform& app, ThumbSim& sim, uint32_t gate, uint32_t address, uint32_t failR0) {
  Reg(sim, 0) = failR0;
  char line[64];
  std::snprintf(line, sizeof line, "%s%08X %08X\r\n", kHostCallRefused, gate, address);
  app.Engine.AppendOutputLine(line);
  return -1;
}

bool ReadAppText(ThumbSim& sim, uint32_t p, uint32_t maxChars, std::string* out) {
  uint32_t avail = 0;
  const uint8_t* h = GuestSpan(sim, p, 0, GuestWindows::Any, &avail);
  if (!h) return false;
  const uint32_t n = std::min(avail, maxChars);
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(h, 0, n));
  if (!end && n < maxChars) return false;  // the window ends inside the text
  out->assign(reinterpret_cast<const char*>(h), end ? size_t(end - h) : n);
  return true;
}

}  // namespace zel
