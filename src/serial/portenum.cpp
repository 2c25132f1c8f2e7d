// Port enumeration from /sys/class/tty.
#include "serial/portenum.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/serialport.h"
#include "util/textfile.h"

namespace zel {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute file.
std::string ReadAttr(const fs::path& p) {
  std::string s;
  // An unreadable file gives an empty string, which callers treat as a missing attribute.
  if (!ReadWholeFile(p, s)) return {};
  // When there is no newline, find returns npos and min keeps the whole string.
  s.resize(std::min(s.find('\n'), s.size()));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  return s;
}

// Natural order: runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && std::isdigit(static_cast<unsigned char>(a[i2]))) ++i2;
      while (j2 < b.size() && std::isdigit(static_cast<unsigned char>(b[j2]))) ++j2;
      std::string da = a.substr(i, i2 - i), db = b.substr(j, j2 - j);
      // Leading zeros are dropped, so "007" and "7" compare equal and the scan goes on past them.
      da.erase(0, std::min(da.find_first_not_of('0'), da.size()));
      db.erase(0, std::min(db.find_first_not_of('0'), db.size()));
      // A longer run of significant digits is the larger number. For example, "ttyS2" against
      // "ttyS10": the digit runs "2" and "10" have sizes 1 and 2, so ttyS2 sorts first.
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = i2;
      j = j2;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // Whichever name has fewer characters left sorts first. Equal remainders return false, which
  // keeps the order strict.
  return a.size() - i < b.size() - j;
}

// The USB device above a tty's device: the first ancestor that carries
// idVendor. Empty path when the port is not on USB.
fs::path UsbParent(const fs::path& deviceLink) {
  std::error_code ec;
  // canonical resolves the device link to its real sysfs path. A failure means the port has no USB
  // parent.
  fs::path dev = fs::canonical(deviceLink, ec);
  if (ec) return {};
  // Walks up one directory at a time and stops at the root.
  for (fs::path p = dev; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec)) return p;
  }
  return {};
}

}  // namespace

void EnumSerialPorts(std::vector<SSerInfo>& list) { EnumSerialPorts(list, PortEnumOptions{}); }

void EnumSerialPorts(std::vector<SSerInfo>& list, const PortEnumOptions& options) {
  list.clear();
  const SerialPortRoots roots{options.sysClassTty, options.devDir};
  // The default probe captures roots by reference. That works because roots lives until the
  // function returns.
  auto probe = options.probeFree ? options.probeFree
                                 : std::function<bool(const std::string&)>(
                                       [&](const std::string& p) { return ProbeSerialPortFree(p, roots); });

  std::vector<std::string> names;
  std::error_code ec;
  // An error while iterating ends the loop quietly. A missing directory gives no sysfs ports.
  for (fs::directory_iterator it(options.sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    std::error_code ec2;
    if (!fs::exists(entry / "device", ec2)) continue;  // virtual terminals, ptys
    const std::string name = entry.filename().string();
    // 8250 ports the kernel reserves without hardware report UART type 0.
    if (name.rfind("ttyS", 0) == 0) {
      std::string type = ReadAttr(entry / "type");
      if (type == "0") continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);

  for (const auto& name : names) {
    SSerInfo info;
    info.portName = name;
    fs::path usb = UsbParent(fs::path(options.sysClassTty) / name / "device");
    if (!usb.empty()) {
      std::string product = ReadAttr(usb / "product");
      // The manufacturer stands in when the product attribute is empty.
      if (product.empty()) product = ReadAttr(usb / "manufacturer");
      if (!product.empty()) {
        info.friendlyName = product + " (" + name + ")";
        info.description = product;
      }
    }
    // A busy port is one the probe did not report as free.
    info.busy = probe(options.devDir + "/" + name) ? 0 : 1;
    list.push_back(std::move(info));
  }

  const std::vector<std::string> extra = options.useEnvExtraPorts ? ExtraPortsFromEnv() : options.extraPorts;
  for (const auto& path : extra) {
    SSerInfo info;
    info.portName = path;
    info.busy = probe(path) ? 0 : 1;
    list.push_back(std::move(info));
  }

  // A free port without names shows its port name.
  for (auto& info : list) {
    // A busy port keeps empty names unless its USB product supplied them.
    if (info.busy) continue;
    if (info.friendlyName.empty()) info.friendlyName = info.portName;
    if (info.description.empty()) info.description = info.friendlyName;
  }
}

}  // namespace zel
