/*
 * Lists the machine's "sd" disks from sysfs, giving each a backslash-separated instance path of
 * bus, vendor/product/revision and serial plus LUN, together with the major:minor numbers of the
 * disk and its partitions. These entries are split into bus, device and serial to pick out the
 * programmer's command disk: bus USBSTOR, device kCommandDiskDevice and a 30-hex-digit serial. Its
 * mount point comes from matching those device numbers against a mountinfo table. FindCommandDisk
 * also records the disk's serial in ctx and turns its digits into the global DeviceId and key pool
 * identity.
 */
#include "security/disklist.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "security/filehelpers.h"
#include "security/keyrecords.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute without its line end; false when there is no such file.
bool ReadAttribute(const fs::path& file, std::string& value) {
  std::string text;
  if (!ReadSmallTextFile(file, text)) return false;
  // Only the first line is kept, and a trailing CR is removed too.
  value = text.substr(0, text.find('\n'));
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return true;
}

// An inquiry string as the device text carries it: trailing blanks cut, every other blank or
// non-printable byte "_".
std::string DeviceTextPart(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0')) text.pop_back();
  // For example, "Flash Disk  " becomes "Flash_Disk".
  for (char& c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '_';
  return text;
}

// sda < sdb < sdz < sdaa: shorter names first, then by their bytes.
bool NaturalLess(const std::string& a, const std::string& b) {
  // For example, sdb < sdaa, and sda2 < sda10.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The nearest folder from start up to (not above) root that holds file; empty when none.
fs::path NearestHolding(fs::path start, const fs::path& root, const char* file) {
  std::error_code ec;
  for (fs::path p = start; !p.empty(); p = p.parent_path()) {
    // root itself is tested before the walk stops, as is the filesystem root.
    if (fs::exists(p / file, ec)) return p;
    if (p == root || p == p.parent_path()) break;
  }
  return {};
}

bool ReadEntry(const fs::path& sysfs, const std::string& name, DiskEntry& entry) {
  std::error_code ec;
  // canonical follows the block/<name> link to the disk's real folder.
  const fs::path block = fs::canonical(sysfs / "block" / name, ec);
  if (ec) return false;
  fs::path scsi = fs::canonical(block / "device", ec);
  // Without a device link, two levels up from the disk folder is used. For example,
  // .../0:0:0:0/block/sda gives .../0:0:0:0.
  if (ec) scsi = block.parent_path().parent_path();
  const fs::path root = fs::canonical(sysfs, ec);

  // The USB device the disk sits below, if any; its serial names the disk.
  const fs::path usb = NearestHolding(scsi, root, "idVendor");
  // A disk under a USB device takes that device's serial. Otherwise the nearest "serial" attribute
  // is used. A disk with no serial is left out of the list.
  const fs::path serialHolder = usb.empty() ? NearestHolding(scsi, root, "serial") : usb;
  std::string serial;
  if (serialHolder.empty() || !ReadAttribute(serialHolder / "serial", serial)) return false;
  serial = UpperAscii(DeviceTextPart(serial));
  if (serial.empty()) return false;

  std::string vendor, model, rev;
  ReadAttribute(block / "device" / "vendor", vendor);
  ReadAttribute(block / "device" / "model", model);
  ReadAttribute(block / "device" / "rev", rev);
  const std::string scsiName = scsi.filename().string();
  const size_t colon = scsiName.find_last_of(':');
  // The LUN is the part after the last colon of the SCSI name. For example, 2:0:0:1 gives "1".
  const std::string lun = colon == std::string::npos ? "0" : scsiName.substr(colon + 1);

  // A disk with no USB device above it gets bus OTHER, which IsCommandDisk never accepts.
  entry.path = std::string(usb.empty() ? "OTHER" : "USBSTOR") + "\\Disk&Ven_" + DeviceTextPart(vendor) +
               "&Prod_" + DeviceTextPart(model) + "&Rev_" + DeviceTextPart(rev) + "\\" + serial + "&" + lun;
  entry.block = name;
  entry.devNumbers.clear();
  std::string dev;
  if (ReadAttribute(block / "dev", dev) && !dev.empty()) entry.devNumbers.push_back(dev);
  // Partitions are the disk's sub-folders that hold a "partition" attribute.
  std::vector<std::string> parts;
  for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string part = it->path().filename().string();
    // The name prefix and the partition attribute together keep out other sub-folders, such as
    // queue or holders.
    if (part.rfind(name, 0) == 0 && fs::exists(it->path() / "partition", ec)) parts.push_back(part);
  }
  std::sort(parts.begin(), parts.end(), NaturalLess);
  for (const std::string& part : parts)
    if (ReadAttribute(block / part / "dev", dev) && !dev.empty()) entry.devNumbers.push_back(dev);
  return true;
}

bool ReadContextList(SecurityContext& ctx, std::vector<DiskEntry>& entries) {
  return ReadDiskList(ctx.env.SysfsRoot(), entries);
}

// Splits an instance path: 0; -1000 no "\\"; -1001 only one (the parts found so far assigned).
int SplitDiskPath(const std::string& path, std::string& bus, std::string& device, std::string& serial) {
  const size_t first = path.find('\\');
  if (first == std::string::npos) return -1000;
  bus = path.substr(0, first);
  const size_t second = path.find('\\', first + 1);
  if (second == std::string::npos) return -1001;
  device = path.substr(first + 1, second - first - 1);
  serial = path.substr(second + 1);
  const size_t amp = serial.find('&');
  if (amp != std::string::npos) serial.erase(amp);
  return 0;
}

bool IsCommandDisk(const std::string& bus, const std::string& device) {
  return bus == "USBSTOR" && device == kCommandDiskDevice;
}

bool AllHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // This reads only hexadecimal digits correctly; its caller checks AllHex first.
  return std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

}  // namespace

bool ReadDiskList(const std::string& sysfsRoot, std::vector<DiskEntry>& entries) {
  entries.clear();
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(fs::path(sysfsRoot) / "block", ec), end;
  if (ec) return false;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The size check needs at least one character after "sd". Disks that ReadEntry rejects are
    // dropped, so indices count only listed disks.
    if (name.size() > 2 && name.compare(0, 2, "sd") == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  for (const std::string& name : names) {
    DiskEntry entry;
    if (ReadEntry(sysfsRoot, name, entry)) entries.push_back(std::move(entry));
  }
  return true;
}

// mountinfo writes some bytes as a backslash and three octal digits. For example, \040 is a space.
// The first digit is limited to 0..3 so the value stays within one byte.
std::string DecodeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string DiskMountPoint(const DiskEntry& entry, const std::string& mountInfo) {
  std::string table;
  ReadSmallTextFile(mountInfo, table);
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options ...
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    if (!(fields >> id >> parent >> dev >> root >> point)) continue;
    if (std::find(entry.devNumbers.begin(), entry.devNumbers.end(), dev) == entry.devNumbers.end()) continue;
    // Only mounts of the filesystem's own root count, which leaves out bind mounts of a
    // sub-folder.
    if (DecodeMountField(root) != "/") continue;
    std::string drive = DecodeMountField(point);
    // The first matching line wins. The point always ends in '/', for example "/media/x" gives
    // "/media/x/". An unreadable table gives "".
    if (drive.empty() || drive.back() != '/') drive += '/';
    return drive;
  }
  return "";
}

int GetDiskCount(SecurityContext& ctx) {
  std::vector<DiskEntry> entries;
  if (!ReadContextList(ctx, entries)) return -1;
  return static_cast<int>(entries.size());
}

// The result is the index on success, minus the entry count when the index is out of range, -1
// when the list cannot be read, or SplitDiskPath's code.
int GetDiskEntryFrom(const std::function<bool(std::vector<DiskEntry>&)>& read, int index, std::string& path,
                     std::string& bus, std::string& device, std::string& serial) {
  std::vector<DiskEntry> entries;
  if (!read(entries)) return -1;
  const int count = static_cast<int>(entries.size());
  if (index < 0 || index >= count) return -count;
  // The value is read in a second pass, as the list may change in between.
  if (!read(entries) || index >= static_cast<int>(entries.size())) return -count;
  path = entries[static_cast<size_t>(index)].path;
  const int split = SplitDiskPath(path, bus, device, serial);
  return split < 0 ? split : index;
}

int GetDiskEntry(SecurityContext& ctx, int index, std::string& path, std::string& bus, std::string& device,
                 std::string& serial) {
  return GetDiskEntryFrom([&ctx](std::vector<DiskEntry>& e) { return ReadContextList(ctx, e); }, index, path,
                          bus, device, serial);
}

int FindCommandDiskIndex(SecurityContext& ctx, const std::string& serial) {
  const int n = GetDiskCount(ctx);
  if (n < 1) return -1;
  for (int i = 0; i < n; ++i) {
    std::string path, bus, device, s;
    if (GetDiskEntry(ctx, i, path, bus, device, s) != i) continue;
    // This requires an exact 30-character match. FindCommandDisk accepts longer serials by their
    // first 30 characters.
    if (IsCommandDisk(bus, device) && s.size() == 30 && s == serial) return i;
  }
  return -10;
}

int FindCommandDisk(SecurityContext& ctx, std::string& serialBox) {
  const int n = GetDiskCount(ctx);
  if (n < 1) return -1;
  for (int i = 0; i < n; ++i) {
    std::string path, bus, device, serial;
    if (GetDiskEntry(ctx, i, path, bus, device, serial) != i) continue;
    if (!IsCommandDisk(bus, device) || serial.size() < 30) continue;
    const std::string digits = serial.substr(0, 30);
    if (!AllHex(digits)) continue;  // not the programmer: its serial is 30 hexadecimal digits
    serialBox = digits;
    // CommandDiskSerial keeps the whole serial, while the identity and serialBox use only the
    // first 30 digits.
    ctx.CommandDiskSerial = serial;
    ctx.Log("Found KT350:" + serialBox);
    std::array<uint8_t, 16>& id = DeviceId();
    // Each pair of digits makes one byte, so "0A1B..." gives 0x0A, 0x1B and so on: 15 bytes, with
    // 0x98 as the 16th, as SetDeviceSerial builds it.
    for (size_t k = 0; k < 15; ++k)
      id[k] = static_cast<uint8_t>(HexDigit(digits[2 * k]) << 4 | HexDigit(digits[2 * k + 1]));
    id[15] = 0x98;
    SetKeyPoolDeviceId();
    return i;
  }
  ctx.Log("No Found Zel350");
  return -2;
}

// listed tells a disk that is present but not mounted (an empty result with listed true) from one
// that is absent.
std::string CommandDiskMount(SecurityContext& ctx, const std::string& serial, bool* listed) {
  if (listed) *listed = false;
  std::vector<DiskEntry> entries;
  if (!ReadContextList(ctx, entries)) return "";
  for (const DiskEntry& e : entries) {
    std::string bus, device, s;
    if (SplitDiskPath(e.path, bus, device, s) < 0 || !IsCommandDisk(bus, device) || s.size() != 30 ||
        s != serial)
      continue;
    if (listed) *listed = true;
    return DiskMountPoint(e, ctx.env.MountInfo());
  }
  return "";
}

std::string ResolveCommandDiskFolder(SecurityContext& ctx) {
  if (ctx.CommandDiskDrive.empty()) return "";
  std::string folder = CommandDiskMount(ctx, ctx.CommandDiskSerial);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace zel
