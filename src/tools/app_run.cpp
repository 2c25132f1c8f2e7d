// Headless runner for Apps of the App platform, a tool of the program for
// scripts and CI.
//
//   app_run [--loader] [--port PATH] [--baud N] [--timeout-ms N] [--slow-clock N]
//           [--data FILE]... [--count] IMAGE
//   app_run --help
//
// IMAGE is an Intel HEX file (an App file, or one image of it). Without
// --loader it is a main image (bank 0 and the common kilobyte from address 0,
// later banks at n << 16), run as the main-App runner runs it: on the serial
// engine's thread, with the port PATH open (8N1 at N baud, default 115200).
// With --loader it is a loader image at 0x08000000, run with the loader
// memory map on the calling thread with the port open and claimed.
//
// A whole App file (".ZelvaneApp", ".ZelApp", ".zapp", ".zap") goes the way
// the loading road takes it: without --loader, a ".ZelApp" file first goes
// through LoadAppImage, which writes a secured copy "<name>_Sec.ZelApp" and
// its key file into the program's folder when the App asks for it: then the
// road ends there, and so does app_run (the copy is named on stderr, nothing
// runs; run the copy). Other App files are never secured, as RunApp never
// secures them. Then the main-App preparation (digests or the unlock with the
// key file, bank 0 mapped) and the main App; with --loader, its loader image,
// deciphered and checked when it is secured. The lines the road writes to the
// log view come first, one "road: " line per text line, also when a step fails.
//
// --slow-clock N runs the serial engine's clock N times slower than the wall
// clock: every time-out of the bootloader client and of the App's timed reads
// lasts N times longer (tests against a target emulator on a busy machine,
// where a reply on its way must not count as none). --timeout-ms stays wall time.
//
// --data FILE (repeated: segment 0, 1, ...) gives a whole App file's main run
// its data segments: the App's loader image declares them, and each is
// filled from its file as the loading road's interactive stage fills it from
// a stored data file (without a dialog; a segment without a file is blank),
// into a data pool of its own. The stage's lines come first, as "road: " lines.
// Every FILE must be readable and not empty before anything runs: a missing
// one would otherwise leave its segment blank, and an App that flashes it
// would write blank data to the target. A FILE its segment does not load
// stops the run with the file and the segment named, and a FILE beyond the
// App's segments is refused too, before the App runs: it would be left out
// without a word.
//
// The App runs as it runs in the program: with the built-in handler table,
// and so with the translator where the system allows it. --count runs it
// through the instruction-counting table instead (interpreted only, slower)
// and prints the number of instructions.
//
// stdout: every output line the run appends, as it is appended, converted
// to UTF-8, one "log: " line per text line of it; after the run
//   r0 0x%08X
//   instructions N                      (with --count only)
//   seconds S
//   end normal|fault|stop|timeout
//   ended: <how the run ended, in plain words>
// "normal" is the App's own end: the code entered at reset returned to the
// reset link register's address 0 with the stack pointer back at its value
// after reset (the kit's start-up code does so when main returns, with
// main's result in r0), or an App of the earlier kit ended in that kit's end
// routine (known by its bytes). "fault" is any other fault (an even branch
// target, an undefined instruction, a refused host call, or a return to 0
// with the stack pointer elsewhere: a crash, such as a stack that ran out of
// RAM or a local array overrun that cleared main's return address). A crash
// that never reaches address 0, a gate or a faulting instruction (reads
// outside the memory windows give 0, writes there are dropped) runs on until
// the time-out.
// The security manager's slot number box, which SvcSystem selector 4 reads
// and rewrites, is held in memory ("000" at start).
// SIGINT, SIGTERM or SIGHUP (the terminal it runs in closing) is a RunApp
// click during the run: the stop request. A SIGHUP or SIGINT ignored at
// start (nohup, a background job of a script) stays ignored.
// Exit codes:
//   0  a normal end with r0 = 0
//   1  a normal end with another r0 (the App's result), or the time-out
//   2  bad arguments, or an option the image does not fit (--loader without
//      a loader image, more --data files than segments): the reason and a
//      pointer to --help on stderr; an unreadable or empty image or data
//      file, an image that is no Intel HEX, an image that does not load (the
//      road's lines first), a data file its segment does not load, a port
//      that does not open: the reason alone on stderr
//   3  a fault
//   4  stopped by SIGINT, SIGTERM or SIGHUP
//   5  a ".ZelApp" file that asked to be secured: its secured copy was
//      written (named on stderr), nothing ran
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appplatform/appimage.h"
#include "appplatform/appplatform.h"
#include "appplatform/loadroad.h"
#include "appplatform/runimage.h"
#include "appplatform/segments.h"
#include "platform/ansi.h"
#include "platform/uiservices.h"
#include "security/securitycontext.h"
#include "serial/portopenfailure.h"
#include "thumbsim1/counting.h"
#include "thumbsim1/instructions.h"
#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"
#include "util/clock.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/language.h"
#include "util/pathparts.h"
#include "util/textfile.h"

namespace {

// ---------------------------------------------------------------- output lines
// Prints the output lines appended since the last call; a cleared or
// shortened list starts the count again from its new end.
class LinePrinter final : public zel::RscomWindow {
 public:
  explicit LinePrinter(zel::rscom& e) : e_(e) {}
  ~LinePrinter() { e_.DetachWindow(*this); }
  // The engine's window: the output lines are printed; a headless run has no
  // GUI thread to hand calls to, no screen and no caption.
  void RunOnGuiThread(const std::function<void()>& fn) override { fn(); }
  void ShowOutputLines() override { Show(); }
  void ProcessMessagesNow() override {}
  void PaintAppScreen() override {}
  void RefreshCaption() override {}
  const zel::LanguageChoice& Language() const override { return zel::NoWindowLanguage(); }
  void Show() {
    std::lock_guard<std::mutex> lk(mu_);
    const std::vector<std::string> lines = e_.GetOutputLines();
    if (lines.size() < shown_) shown_ = lines.size();
    for (; shown_ < lines.size(); ++shown_) Print(lines[shown_]);
    std::fflush(stdout);
  }

 private:
  // One "log: " line per text line; the breaks that open or close the text
  // make no lines of their own. An empty line is one empty "log: " line.
  static void Print(const std::string& gbk) {
    if (gbk.empty()) {
      std::printf("log: \n");
      return;
    }
    std::string text = zel::AnsiToUtf8(gbk);
    size_t b = text.find_first_not_of("\r\n");
    size_t e = text.find_last_not_of("\r\n");
    if (b == std::string::npos) return;
    text = text.substr(b, e - b + 1);
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t nl = text.find_first_of("\r\n", pos);
      if (nl == std::string::npos) nl = text.size();
      std::printf("log: %s\n", text.substr(pos, nl - pos).c_str());
      if (nl < text.size() && text[nl] == '\r' && nl + 1 < text.size() && text[nl + 1] == '\n') ++nl;
      pos = nl + 1;
    }
  }
  zel::rscom& e_;
  std::mutex mu_;
  size_t shown_ = 0;
};

// Set by the signal handler, read by the watchdog thread: a lock-free atomic is both safe in a
// handler and shared between threads.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
void OnSignal(int) { g_stopSignal.store(1); }

constexpr const char* kUsage =
    "usage: app_run [--loader] [--port PATH] [--baud N] [--timeout-ms N] [--slow-clock N] [--data FILE]... "
    "[--count]\n"
    "               IMAGE\n"
    "  IMAGE            an App file (.ZelvaneApp, .ZelApp, .zapp, .zap) or an Intel HEX image\n"
    "  --loader         run the loader image (at 0x08000000) instead of the main image\n"
    "  --port PATH      the serial port the App talks to (opened 8N1)\n"
    "  --baud N         its rate (default 115200)\n"
    "  --timeout-ms N   stop the run after N ms (0: no time-out)\n"
    "  --slow-clock N   the serial engine's time-outs last N times longer (tests on a busy machine)\n"
    "  --data FILE      the data file of the next data segment (segment 0, 1, ...)\n"
    "  --count          count the instructions (runs interpreted, slower)\n"
    "  --help           this text\n"
    "exit: 0 normal end with result 0, 1 normal end with another result or time-out,\n"
    "      2 bad arguments or files, 3 fault, 4 stopped by a signal,\n"
    "      5 a .ZelApp file asked to be secured: its secured copy was written, nothing ran\n";

// The data pool of a run with --data (the program maps its simulation buffer).
constexpr size_t kDataPoolSize = 16u << 20;

// A bad command line, or one that the files do not fit (--loader for an image
// without a loader image, more --data files than the App has segments): the
// reason, with a pointer to the usage (the whole usage would bury the reason).
int ArgumentError(const std::string& why) {
  std::fprintf(stderr, "app_run: %s\napp_run: see app_run --help for the command line\n", why.c_str());
  return 2;
}

// A file that cannot serve (unreadable, or its contents refused): the reason
// alone; the command line was right.
int FileError(const std::string& why) {
  std::fprintf(stderr, "app_run: %s\n", why.c_str());
  return 2;
}

// Why a file named on the command line cannot be read, from the errno of the
// failed open or read.
std::string WhyUnreadable(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return "no such file";
    case EISDIR:
      return "it is a folder";
    case EINVAL:
      return "not a regular file (a FIFO, a device or a socket)";
    case EACCES:
    case EPERM:
      return "no permission to read it";
    case EFBIG:
      return "the file is too large";
    default:
      return std::strerror(err);
  }
}

// Whether the text holds a line that the Intel HEX reader takes as a record:
// ':' and the count, then as many hex digits as the count asks for.
bool HasIntelHexRecords(std::string_view text) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  bool found = false;
  zel::ForEachTextLine(text, [&](std::string_view line) {
    if (line.size() >= 11 && line[0] == ':' && std::all_of(line.begin() + 1, line.end(), hex) &&
        line.size() == size_t(2 * std::stoi(std::string(line.substr(1, 2)), nullptr, 16) + 11))
      found = true;
    return !found;
  });
  return found;
}

// What an image file is expected to be, for one that is not.
constexpr const char* kImageExpected =
    "expected Intel HEX text: an App file with its main image at address 0 and its loader image at "
    "0x08000000, as the kit's make builds it, or one image of it";

// Why the loading road stopped at an App file, in words, after its code
// (the road's own lines say more where it writes one).
std::string RoadFailureWords(int r) {
  switch (r) {
    case -998:
      return ": the main image lacks the App signature \"ZelvaneIspAppSig\" at 0x100";
    case -3:
      return ": the loader image is too short to be secured (under 4096 bytes) or fails its check";
    default:
      return "";
  }
}

// Why a --data file cannot fill a segment before anything runs, or empty
// when it can; *real is then its path with the links resolved (a file the
// user named is followed through links, as a chosen file is). It must be a
// readable regular file, and not empty: no reader takes an empty file.
std::string DataFileProblem(const std::string& f, std::string* real) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::canonical(f, ec);
  if (ec) return WhyUnreadable(ec.value());
  const zel::UniqueFd fd = zel::OpenForReading(path);
  if (!fd.Valid()) return WhyUnreadable(errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return WhyUnreadable(errno);
  if (st.st_size == 0) return "the file is empty";
  *real = path.string();
  return {};
}

// "1 data segment", "2 data segments".
std::string Segments(uint32_t n) { return std::to_string(n) + (n == 1 ? " data segment" : " data segments"); }

// Why the interactive segment stage stopped at segment i (r its result), for
// a run whose --data files are `files`: the file and the segment named.
std::string SegmentStageFailure(zel::AppPlatform& app, int r, uint32_t i, const std::vector<std::string>& files) {
  zel::DataSegmentDescriptor d;
  {
    auto lock = app.State.Lock();
    d = app.State.SegmentTable[i];
  }
  const std::string name(d.Name, strnlen(d.Name, sizeof d.Name));
  char where[120];
  std::snprintf(where, sizeof where, "data segment %u (%s at 0x%08X, up to 0x%X bytes)", i,
                zel::AnsiToUtf8(name).c_str(), d.StartAddress, d.MaxLength);
  if (r == -100)
    return std::string(where) + " does not fit the data pool of " + std::to_string(kDataPoolSize >> 20) +
           " MiB after the segments before it";
  if (i >= files.size()) return std::string(where) + " has no --data file and was not loaded blank";
  const std::string takes = name == "FLMV0_SEGMENT"
                                ? "it takes an FLM file (.flm)"
                                : "it takes Intel HEX (.hex, .a79), S-record (.s19, .s28), TI-TXT (.txt) or "
                                  "binary (.bin) files with data in its range";
  return "--data " + files[i] + ": " + where + " does not load the file's contents: " + takes;
}

// Prints a text of the log view as "road: " lines.
void PrintRoadText(const std::string& utf8) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t nl = utf8.find_first_of("\r\n", pos);
    if (nl == std::string::npos) nl = utf8.size();
    if (nl > pos) std::printf("road: %s\n", utf8.substr(pos, nl - pos).c_str());
    pos = nl + 1;
  }
  std::fflush(stdout);
}

bool IsAppFile(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".zelvaneapp" || ext == ".zelapp" || ext == ".zapp" || ext == ".zap";
}

// How a run ended, for the lines after it and the exit code.
enum class RunOutcome { Normal, Fault, Stop, Timeout };

// The end of a run as the lines after it tell it.
struct RunVerdict {
  RunOutcome outcome;
  std::string sentence;  // the "ended: " line's text
};

// The App's own end is a return to address 0, the link register's value
// after reset (R15 then reads as 4; a BX writes it with the Thumb bit), with
// the stack pointer back at the value the reset gave it: the kit's start-up
// code ends so when main returns (it restores the stack pointer and POPs a
// 0 into the PC, which ends the run in every memory map). A return to 0 with
// the stack pointer elsewhere is a crash: a stack that ran out of RAM loses
// the frames written below it, and an overrun of a local array that clears
// main's saved return address makes main's own POP read 0, 8 bytes below the
// start (inside the start-up routine's frame, its pushed R4 and LR).
//
// Apps built with the kit before it restored the stack pointer end at that
// same place: their start-up routine calls, after main, an end routine that
// leaves for address 0 without moving the stack pointer back. Two such kits
// are out there. The first one's routine branches to 0 through R0 (so main's
// result is not kept: R0 is 0); the second one's POPs a 0 into the PC and
// keeps main's result. Such an end is taken as normal only when the run
// ended in that routine itself: the link register still points just after
// the start-up routine's BL to it, and the bytes at the BL's target are the
// routine's, so a crash that lands there by its stack pointer alone is still
// a crash. (Nothing runs between that BL and the end: the routine is all
// that follows it, and it does not touch the link register.)
constexpr uint32_t kEarlierKitEndFrame = 8;  // the start-up routine's pushed R4 and LR
// The earlier kits' end routines: the first kit's movs r0, #0; bx r0, the second kit's
// movs r1, #0; push {r1}; pop {pc}.
constexpr std::array<uint16_t, 2> kFirstKitEnd = {0x2000, 0x4700};
constexpr std::array<uint16_t, 3> kSecondKitEnd = {0x2100, 0xB402, 0xBD00};

// The target of the BL whose two halfwords end just before `after`, decoded
// as the simulator decodes it; false when no BL ends there. The run is over,
// so the simulator's decoder state is free to use.
bool BlTargetBefore(zel::ThumbSim& sim, uint32_t after, uint32_t* target) {
  const uint32_t hw1 = zel::SimReadHalf(sim, after - 4);
  const uint32_t hw2 = zel::SimReadHalf(sim, after - 2);
  if ((hw1 & 0xF800) != 0xF000 || (hw2 & 0xD000) != 0xD000) return false;  // BL, encoding T1
  if (zel::Para_B32Decode(sim, hw1 | hw2 << 16) != 0 || sim.Subkind != zel::simsubkind::BL) return false;
  // A 24-bit halfword offset from the BL's address + 4, which is `after`.
  *target = after + uint32_t(int32_t(sim.OperandWord << 8) >> 7);
  return true;
}

// Whether the halfwords at address are exactly the routine's.
template <size_t N>
bool HoldsRoutine(zel::ThumbSim& sim, uint32_t address, const std::array<uint16_t, N>& routine) {
  for (size_t k = 0; k < N; ++k)
    if (zel::SimReadHalf(sim, address + 2 * uint32_t(k)) != routine[k]) return false;
  return true;
}

// Whether a return to 0 is an earlier kit's end: the stack pointer 8 bytes
// below its start value, and the run ended in one of the earlier kits' end
// routines, called by the BL just before the link register's address.
bool EndedInEarlierKitEnd(zel::ThumbSim& sim, uint32_t startSp) {
  if (sim.Cpu.R[13] != startSp - kEarlierKitEndFrame) return false;
  const uint32_t lr = sim.Cpu.R[14];
  uint32_t routine = 0;
  if ((lr & 1) == 0 || !BlTargetBefore(sim, lr & ~1u, &routine)) return false;
  return HoldsRoutine(sim, routine, kFirstKitEnd) || HoldsRoutine(sim, routine, kSecondKitEnd);
}

RunVerdict VerdictOf(zel::ThumbSim& sim, zel::AppRunEnd end, bool timedOut, uint64_t timeoutMs,
                     uint32_t startSp) {
  char text[200];
  if (timedOut) {
    std::snprintf(text, sizeof text, "the run was stopped after its time-out of %llu ms",
                  static_cast<unsigned long long>(timeoutMs));
    return {RunOutcome::Timeout, text};
  }
  if (end != zel::AppRunEnd::Fault) return {RunOutcome::Stop, "the run was stopped by a signal"};
  const uint32_t pc = sim.Cpu.R[15];
  const uint32_t sp = sim.Cpu.R[13];
  if (((pc - 4) & ~1u) != 0) {
    std::snprintf(text, sizeof text, "the App stopped on a fault (R15 0x%08X)", pc);
    return {RunOutcome::Fault, text};
  }
  if (sp != startSp && !EndedInEarlierKitEnd(sim, startSp)) {
    std::snprintf(text, sizeof text,
                  "the App crashed: it returned to address 0 with the stack pointer at 0x%08X, not at its "
                  "start value 0x%08X",
                  sp, startSp);
    return {RunOutcome::Fault, text};
  }
  std::snprintf(text, sizeof text, "the App ended normally with result %d", int32_t(sim.Cpu.R[0]));
  return {RunOutcome::Normal, text};
}

// The options that take the next argument as their value.
bool TakesValue(const std::string& option) {
  return option == "--port" || option == "--baud" || option == "--timeout-ms" || option == "--slow-clock" ||
         option == "--data";
}

bool ParseNumber(const char* s, uint64_t max, uint64_t* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (errno || *end || v > max || s[0] == '-') return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool loader = false, count = false;
  std::string port, image;
  std::vector<std::string> dataFiles;
  uint64_t baud = 115200, timeoutMs = 0, slowClock = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--loader") {
      loader = true;
    } else if (a == "--count") {
      count = true;
    } else if (TakesValue(a) && i + 1 == argc) {
      return ArgumentError(a + " needs a value");
    } else if (a == "--port") {
      port = argv[++i];
    } else if (a == "--baud") {
      if (!ParseNumber(argv[++i], 0xFFFFFFFFu, &baud) || baud == 0) return ArgumentError("bad baud rate");
    } else if (a == "--timeout-ms") {
      if (!ParseNumber(argv[++i], 1ull << 40, &timeoutMs)) return ArgumentError("bad time-out");
    } else if (a == "--slow-clock") {
      if (!ParseNumber(argv[++i], 1000, &slowClock) || slowClock == 0)
        return ArgumentError("bad clock factor");
    } else if (a == "--data") {
      dataFiles.push_back(argv[++i]);
    } else if (!a.empty() && a[0] == '-') {
      return ArgumentError("unknown option " + a);
    } else if (image.empty()) {
      image = a;
    } else {
      return ArgumentError("more than one image");
    }
  }
  if (image.empty()) return ArgumentError("no image");
  if (!dataFiles.empty() && (loader || !IsAppFile(image)))
    return ArgumentError("--data needs a whole App file's main run");
  // Every data file must serve before anything runs.
  const std::vector<std::string> dataArgs = dataFiles;
  for (std::string& f : dataFiles) {
    std::string real;
    const std::string problem = DataFileProblem(f, &real);
    if (!problem.empty()) return FileError("cannot read data file " + f + ": " + problem);
    f = real;
  }

  std::string text;
  if (!zel::ReadWholeFile(image, text, zel::Links::kFollow))
    return FileError("cannot read " + image + ": " + WhyUnreadable(errno));
  if (text.empty()) return FileError("cannot read " + image + ": the file is empty");
  if (!HasIntelHexRecords(text))
    return FileError(image + ": not an App file: it holds no Intel HEX records; " + kImageExpected);

  auto sim = std::make_unique<zel::ThumbSim>();
  const bool appFile = IsAppFile(image);
  if (!appFile || loader) {
    if (zel::PrepareRunImage(*sim, text, loader) != 0)
      return ArgumentError(image + (loader ? ": no loader image at 0x08000000" : ": no main image at 0"));
  }
  if (count) sim->Handlers = zel::SimCountingHandlers().data();

  // The port is named by its path: the engine opens paths listed there.
  if (!port.empty()) {
    const char* extra = std::getenv("ZELVANE_EXTRA_PORTS");
    const std::string list = extra && *extra ? std::string(extra) + ":" + port : port;
    ::setenv("ZELVANE_EXTRA_PORTS", list.c_str(), 1);
  }
  zel::rscom engine;
  if (slowClock > 1) engine.SetClock({[slowClock] { return zel::MonotonicMs() / slowClock; }, nullptr});
  engine.SetPortSettings(zel::SerialSettings{uint32_t(baud), 8, 0, 0, 0});
  // What the program's main window holds for a run, in memory: the security
  // manager's slot number box (edSlotNo), "000" as the program's form starts
  // with, so SvcSystem reads and rewrites it as there (a headless run has no
  // events to process); the data files given with --data as the chosen
  // segment files.
  struct HeadlessSlotBox final : zel::SecurityManagerBoxes {
    mutable std::mutex slotMu;
    std::string slot = "000";
    std::string SlotText() const override {
      std::lock_guard<std::mutex> lk(slotMu);
      return slot;
    }
    void SetSlotText(const std::string& t) override {
      std::lock_guard<std::mutex> lk(slotMu);
      slot = t;
    }
    void ProcessPendingEvents() override {}
    std::string ProgCountText() const override { return {}; }
    int SelectSlot(int&, const std::string&, const std::string&) override { return zel::IDCANCEL; }
  } slotBox;
  zel::RoadSettings roadSettings;
  for (size_t n = 0; n < dataFiles.size() && n < roadSettings.SegmentFileNames.size(); ++n)
    roadSettings.SegmentFileNames[n] = dataFiles[n];
  // The security manager's log memo: the road's lines (those of a whole App
  // file's preparation; an image alone logs nowhere).
  struct LogWindow : zel::AppLogHost {
    std::string text;
    const zel::LanguageChoice& Language() const override { return zel::NoWindowLanguage(); }
    void AppendLogLine(const std::string& line) override { text += line + "\n"; }
    void ClearLog() override {}
    std::string LogText() const override { return {}; }
    std::string LogHeaderText() const override { return {}; }
    void SetLogHeaderText(const std::string&) override {}
    void AppendOutputLine(const std::string&) override {}
  } logWindow;
  std::string& roadText = logWindow.text;
  // A headless run shows nothing else: no GUI thread, no screen, no chrome, no
  // RunApp item.
  zel::DoNothingWindow noWindow;
  zel::AppLogHost& roadLog = appFile ? static_cast<zel::AppLogHost&>(logWindow) : noWindow;
  // A headless run opens no browser: mode 3 of the report files is shown on
  // stderr instead.
  struct HeadlessEnvironment : zel::ProgramSecurityEnvironment {
    bool OpenInBrowser(const std::string& url) override {
      std::fprintf(stderr, "app_run: show %s\n", url.c_str());
      return true;
    }
  } environment;
  zel::SecurityContext& security = zel::MakeProgramSecurityContext(
      {noWindow, roadLog, noWindow, noWindow, noWindow, roadSettings}, environment);
  security.AttachBoxes(slotBox);
  // The data pool of the data files: in memory, made only when there are data files.
  std::vector<uint8_t> pool;
  if (!dataFiles.empty()) pool.assign(kDataPoolSize, 0);
  zel::AppPlatform app(*sim, engine, {noWindow, noWindow, noWindow, noWindow, noWindow, roadSettings},
                       security, zel::kNoAppScreen, zel::AppDataPool{pool.data(), pool.size()},
                       zel::kNoPackageServices);
  // The road's log lines are shown once the run starts (not when the port
  // then fails to open), and with a failure of the road.
  // A ".ZelApp" file that asks to be secured: the copy is written and the road
  // ends there, as RunApp's road ends (no other App file is secured there).
  std::string appPath = image;
  if (appFile && !loader && zel::LowerExtension(image) == ".zelapp") {
    const int r = zel::LoadAppImage(app, appPath);
    if (r < 0) {
      PrintRoadText(roadText);
      return FileError(image + ": LoadAppImage " + std::to_string(r) + RoadFailureWords(r));
    }
    if (r == 1) {
      PrintRoadText(roadText + zel::PickLanguage(zel::kDefaultLanguage, zel::roadtext::kSecured) + appPath + "\n");
      std::fprintf(stderr,
                   "app_run: %s asks to be secured: its secured copy %s is written, with its key file in %s%s; "
                   "nothing ran: run the copy\n",
                   image.c_str(), appPath.c_str(), security.ExeFolder().c_str(), zel::kAppKeyFolder);
      return 5;
    }
  }
  // The data segments, from the loader image's table, before the main image
  // is loaded; the stage's lines go with the preparation's.
  if (!dataFiles.empty()) {
    if (zel::PrepareRunImage(*sim, text, true) != 0)
      return ArgumentError("--data " + dataArgs[0] + ": the App has no data segments (" + image +
                           " has no loader image to declare them)");
    uint32_t failedSegment = 0;
    const int r = zel::InteractiveSegmentStage(app, &failedSegment);
    if (r != 0) {
      PrintRoadText(roadText);
      return FileError(SegmentStageFailure(app, r, failedSegment, dataArgs));
    }
    // A data file beyond the App's segments would be left out without a word.
    const uint32_t segments = [&] {
      auto lock = app.State.Lock();
      return app.State.SegmentCount;
    }();
    if (dataArgs.size() > segments)
      return ArgumentError("--data " + dataArgs[segments] +
                           (segments == 0 ? std::string(": the App has no data segments")
                                          : ": segment " + std::to_string(segments) + " given, the App has " +
                                                Segments(segments)));
  }
  if (appFile) {
    if (loader) {
      // A secured loader image is deciphered in place, then decoded again.
      if (zel::CheckSecAppImage(app, sim->Map.FlashSize) != 0)
        return FileError(image + ": the loader image fails its check");
      zel::SimPredecodeFlash(*sim);
    } else {
      {
        auto lock = app.State.Lock();
        app.State.AppPath = appPath;
      }
      const int p = zel::PrepareMainApp(app);
      if (p != 0) {
        PrintRoadText(roadText);
        return FileError(appPath + ": main-App preparation " + std::to_string(p) + RoadFailureWords(p));
      }
      sim->Map.SimStopRequest.store(0);
    }
  }
  LinePrinter printer(engine);
  engine.AttachWindow(printer);

  std::signal(SIGTERM, OnSignal);
  // A hang-up or an interrupt that was ignored at start stays ignored: a run under nohup
  // outlives its terminal, and one started in the background by a script is not stopped by a
  // Ctrl-C meant for the script's foreground job. The disposition is read without changing it,
  // so no such signal is ever handled in between.
  for (const int sig : {SIGINT, SIGHUP}) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) std::signal(sig, OnSignal);
  }

  if (!port.empty()) {
    engine.SetSelectedPortName(port);
    engine.RequestOpen();
    // After a failed open the thread parks again at once, so the failed state
    // may pass unseen; the failure's reason, set before it, tells a failed
    // open from the park of a thread that is only starting.
    const uint64_t start = zel::MonotonicMs();
    bool failed = false;
    while (!failed && engine.PortState.load() != zel::kPortOpen && zel::MonotonicMs() - start < 10000) {
      failed = engine.PortState.load() != zel::kPortOpening && engine.LastOpenFailure().result != 0;
      if (!failed) zel::SleepMs(1);
    }
    if (engine.PortState.load() != zel::kPortOpen) {
      const std::string why =
          failed ? zel::PortOpenFailureText(engine.LastOpenFailure(), port, "8N1 at " + std::to_string(baud) + " baud")
                 : "the open did not finish within 10 s";
      engine.Shutdown();
      return FileError("cannot open " + port + ": " + why);
    }
  }

  // The stack pointer the reset will give the App (vector word 0), from the
  // image as it is mapped for the run: the normal end returns it there.
  const uint32_t startSp = zel::SimReadWord(*sim, sim->Map.FlashBase) & ~3u;

  // The road's lines come before the App's: the main App is requested only
  // now, and the engine starts it at its next pass with the port open.
  PrintRoadText(roadText);
  if (!port.empty() && !loader) engine.AppRunState = 1;

  // A watchdog turns the time-out and the signals into the stop request.
  std::atomic<bool> done{false};
  std::atomic<bool> timedOut{false};
  std::thread watchdog([&] {
    const uint64_t start = zel::MonotonicMs();
    bool stopped = false;
    while (!done.load()) {
      if (!stopped && g_stopSignal.load()) {
        stopped = true;
        app.RequestStop();
      }
      if (!stopped && timeoutMs && zel::MonotonicMs() - start > timeoutMs) {
        stopped = true;
        timedOut = true;
        app.RequestStop();
      }
      zel::SleepMs(2);
    }
  });

  if (loader) {
    // On the calling thread, as the loader Apps run on the load's thread, not the engine's.
    app.RunLoaderApp();
  } else if (port.empty()) {
    // No port: this thread stands in for the engine's.
    engine.AppRunState = 1;
    app.RunMcuApp(engine);
  } else {
    while (app.LastRunEnd() == zel::AppRunEnd::None || engine.AppRunState.load() != 0) zel::SleepMs(2);
  }
  done = true;
  watchdog.join();
  engine.Shutdown();
  printer.Show();

  const uint32_t r0 = sim->Cpu.R[0];
  const RunVerdict verdict = VerdictOf(*sim, app.LastRunEnd(), timedOut.load(), timeoutMs, startSp);
  std::printf("r0 0x%08X\n", r0);
  if (count)
    std::printf("instructions %llu\n", static_cast<unsigned long long>(zel::SimCountedInstructions()));
  std::printf("seconds %.3f\n", double(app.LastRunMs()) / 1000.0);
  static constexpr const char* kEndWord[] = {"normal", "fault", "stop", "timeout"};
  std::printf("end %s\nended: %s\n", kEndWord[int(verdict.outcome)], verdict.sentence.c_str());
  int exitCode = 0;
  switch (verdict.outcome) {
    case RunOutcome::Normal:
      exitCode = r0 == 0 ? 0 : 1;
      break;
    case RunOutcome::Fault:
      exitCode = 3;
      break;
    case RunOutcome::Stop:
      exitCode = 4;
      break;
    case RunOutcome::Timeout:
      exitCode = 1;
      break;
  }
  std::fflush(stdout);
  return exitCode;
}
