// A fake handheld programmer for the command-disk tests. It plays the programmer's USB command
// disk in a fake sysfs tree and mount table, with a folder standing for the disk's medium, and
// executes the commands written into the exchange file with the device model:
//   attach    adds block/sd<x> below a USB device with the programmer's texts and serial, and
//             a mount-table line for its partition at <media>/m<k> (the medium moves there)
//   command   on a sealed command for its serial: detaches (block device and mount line go),
//             executes a set-root-key command with SetUserRootKey on its device image (and
//             tries a copy with a changed head and one with a changed body first), writes the
//             echo, then after the processing time attaches again as the next block device
//             under the next mount folder
// Knobs (--knob): none, ignore (never takes a command), never (takes the first command and never
// comes back), late (stays away --late-ms longer), wrong-word and bad-crc (a phase-1 echo with
// the phase-2 word or a wrong CRC), stay (answers in place, never detaches), reopen-fail (once
// its phase-1 echo has been spent, the disk goes for good before phase 2), slow-mount (attached
// --late-ms before it is mounted). With --gate DIR, those two waits last until a file appears
// in DIR instead: late<phase> for late, mount<k> for the k-th attachment of slow-mount, so a test
// can tie them to what the sender has done rather than to a time. With --gate it also counts its
// idle moments in DIR/idle (a number, rewritten): each is a wait for the exchange file that found
// nothing to do (20 ms long), or a pass of a gate's wait, where it acts on nothing either; two
// more than when a test looked tell it that everything written before has been handled.
//
// It reports what it does, one line at a time, into --report; every command block it takes is
// kept as cmd<phase>.bin beside the report.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device/deviceprofile.h"
#include "fake_sysfs.h"
#include "programmer_side.h"

namespace fs = std::filesystem;
using zeltest::Bytes;

namespace {

std::map<std::string, std::string> args;
std::ofstream report;
std::vector<std::string> baseMounts;
int attachments = 0;
zeltest::FakeDisk disk;
fs::path medium;

void Report(const std::string& line) { report << line << std::endl; }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One more idle moment, written whole (a reader never sees half a number).
void Idle() {
  static unsigned long count = 0;
  const fs::path dir = args["gate"];
  std::ofstream(dir / "idle.tmp", std::ios::trunc) << ++count << "\n";
  fs::rename(dir / "idle.tmp", dir / "idle");
}

// The late knobs' wait: --late-ms, or with --gate until the file name appears there (at most a
// minute, then it goes on).
void StayAway(const std::string& name) {
  if (args["gate"].empty()) return SleepMs(std::stoi(args["late-ms"]));
  const fs::path gate = fs::path(args["gate"]) / name;
  for (int i = 0; i < 12000 && !fs::exists(gate); ++i) {
    Idle();
    SleepMs(5);
  }
}

zeltest::FakeDisk DiskNumber(int k) {
  zeltest::FakeDisk d;
  d.name = std::string("sd") + char('b' + k);
  d.dev = "8:" + std::to_string(16 * (k + 1));
  d.partitions = {{d.name + "1", "8:" + std::to_string(16 * (k + 1) + 1)}};
  d.serial = args["serial"];
  d.host = 4 + k;
  return d;
}

void Mount() {
  std::vector<std::string> lines = baseMounts;
  lines.push_back(zeltest::MountLine(100 + attachments, disk.partitions[0].second, "/", medium.string()));
  zeltest::WriteMountInfo(args["mountinfo"], lines);
}

void Attach() {
  const fs::path next = fs::path(args["media"]) / ("m" + std::to_string(attachments));
  if (medium.empty())
    fs::create_directories(next);
  else
    fs::rename(medium, next);
  medium = next;
  disk = DiskNumber(attachments);
  const bool slow = args["knob"] == "slow-mount" && attachments > 0;
  if (!slow) Mount();
  zeltest::AddFakeDisk(args["sysfs"], disk);
  if (slow) {
    StayAway("mount" + std::to_string(attachments));
    Mount();
  }
  Report("attached " + disk.name + " " + medium.string() + "/");
  ++attachments;
}

void Detach() {
  zeltest::RemoveFakeDisk(args["sysfs"], disk);
  zeltest::WriteMountInfo(args["mountinfo"], baseMounts);
  Report("detached " + disk.name);
}

bool ReadExchange(Bytes& data) {
  std::ifstream in(medium / "ZEL9TEST.TXT", std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Replaces the exchange file at once, so a reader never sees half an echo.
void WriteExchange(const uint8_t* data, size_t n) {
  {
    std::ofstream out(medium / "echo.tmp", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  }
  fs::rename(medium / "echo.tmp", medium / "ZEL9TEST.TXT");
}

// Runs a set-root-key command on the image: first copies with a changed head and a changed
// body, which must be refused, then the command itself.
void SetRootKey(zeltest::ProgrammerImage& image, const uint8_t* block) {
  for (const auto& [name, at] : {std::pair{"changed-head", 4 + 5}, std::pair{"changed-body", 60 + 7}}) {
    uint8_t sector[512] = {};
    std::memcpy(sector, block + 80, 192);
    sector[at] ^= 0x01;
    Report(std::string(name) + " " + std::to_string(image.keys.SetUserRootKey(sector)));
  }
  uint8_t sector[512] = {};
  std::memcpy(sector, block + 80, 192);
  const int result = image.keys.SetUserRootKey(sector);
  Report("set " + std::to_string(result) + " key " + zeltest::ToHex(sector + 60, 64));
  Report("slot0 " + zeltest::ToHex(image.Slot(0)));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) args[std::string(argv[i]).substr(2)] = argv[i + 1];
  for (const char* key : {"sysfs", "mountinfo", "media", "serial", "report"})
    if (args[key].empty()) {
      std::fprintf(stderr, "fake_programmer: --%s missing\n", key);
      return 2;
    }
  if (args["knob"].empty()) args["knob"] = "none";
  if (args["process-ms"].empty()) args["process-ms"] = "30";
  if (args["late-ms"].empty()) args["late-ms"] = "300";
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  report.open(args["report"], std::ios::app);
  const std::string knob = args["knob"];

  uint8_t id16[16];
  const std::string& s = args["serial"];
  for (int k = 0; k < 15; ++k) id16[k] = static_cast<uint8_t>(std::stoi(s.substr(2 * k, 2), nullptr, 16));
  id16[15] = 0x98;
  zeltest::ProgrammerImage image(id16);
  const zel::DeviceProfile profile;

  {
    std::ifstream in(args["mountinfo"]);
    for (std::string line; std::getline(in, line);) baseMounts.push_back(line + "\n");
  }
  Attach();
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, medium.c_str(), IN_CLOSE_WRITE) < 0) return 3;
  Report("ready");

  Bytes last;
  bool armed = false;  // reopen-fail: the next spent phase-1 echo takes the disk away
  const bool gated = !args["gate"].empty();
  for (;;) {
    pollfd p{watch, POLLIN, 0};
    const int ready = poll(&p, 1, gated ? 20 : 200);
    if (ready <= 0) {
      if (getppid() == 1) return 0;
      if (ready == 0 && gated) Idle();
      continue;
    }
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    bool exchanged = false;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->len && std::strcmp(e->name, "ZEL9TEST.TXT") == 0) exchanged = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    Bytes data;
    if (!exchanged || !ReadExchange(data) || data.size() < 512) continue;
    if (armed && data.size() == 1024 && data == Bytes(1024, 0xFF)) {
      fs::remove(medium / "ZEL9TEST.TXT");
      Detach();
      Report("gone");
      armed = false;
      continue;
    }
    const int64_t code = zeltest::CheckCommandBlock(data.data(), id16, profile);
    if (code < 0) {
      if (code < -1) Report("refused " + std::to_string(code));
      continue;
    }
    Bytes block(data.begin(), data.begin() + 512);
    if (block == last) continue;
    last = block;
    const int phase = code == 0x9AC3 ? 1 : code == 0x9AA5 ? 2 : 0;
    Report("command " + std::to_string(phase));
    if (knob == "ignore" || phase == 0) continue;
    {
      const fs::path kept = fs::path(args["report"]).parent_path() / ("cmd" + std::to_string(phase) + ".bin");
      std::ofstream keep(kept, std::ios::binary | std::ios::trunc);
      keep.write(reinterpret_cast<const char*>(block.data()), 512);
    }
    if (knob != "stay") Detach();
    if (phase == 2) SetRootKey(image, block.data());
    zeltest::EchoFaults faults;
    faults.otherWord = knob == "wrong-word" && phase == 1;
    faults.badCrc = knob == "bad-crc" && phase == 1;
    uint8_t echo[1024];
    zeltest::MakeEcho(block.data(), phase, profile, echo, faults);
    WriteExchange(echo, sizeof echo);
    if (knob == "never") {
      Report("gone");
      continue;
    }
    SleepMs(std::stoi(args["process-ms"]));
    if (knob == "late") StayAway("late" + std::to_string(phase));
    if (knob != "stay") Attach();
    if (knob == "reopen-fail" && phase == 1) armed = true;
    Report("echo " + std::to_string(phase));
  }
}
