// A fake sysfs tree and mount table as the disk list reads them, shaped like the kernel's:
//   <sysfs>/devices/pci0000:00/0000:00:14.0/usb<bus>/<port>/            idVendor, serial
//     <port>:1.0/host<h>/target<h>:0:0/<h>:0:0:<lun>/                   vendor, model, rev
//       block/<name>/                                                   dev, <name>1/{dev, partition}
//   <sysfs>/block/<name> -> ../devices/.../block/<name>
//   <sysfs>/devices/.../block/<name>/device -> ../../../<h>:0:0:<lun>
// A non-USB disk hangs below an ATA host instead. The tests and the fake programmer process
// share it.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zeltest {

struct FakeDisk {
  std::string name = "sdb";
  std::string dev = "8:16";
  bool usb = true;
  int host = 0;
  std::string port = "1-1";  // USB port (the USB device's folder)
  std::string lun = "0";
  std::string serial;  // empty: no serial file; a non-USB disk has it on its SCSI host
  std::string vendor = "TOVIR350";
  std::string model = "TISP CommandDisk";
  std::string rev = "0.0 ";
  std::vector<std::pair<std::string, std::string>> partitions;  // name, dev
};

inline void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The disk's own folder below devices/.
inline std::filesystem::path FakeDiskDevicePath(const FakeDisk& d) {
  const std::string h = std::to_string(d.host);
  std::filesystem::path p = "devices/pci0000:00";
  if (d.usb)
    p /= "0000:00:14.0/usb1/" + d.port + "/" + d.port + ":1.0";
  else
    p /= "0000:00:1f.2/ata" + std::to_string(d.host + 1);
  return p / ("host" + h) / ("target" + h + ":0:0") / (h + ":0:0:" + d.lun);
}

// The folder removed when the disk goes: the USB device, or the SCSI host of a non-USB disk.
inline std::filesystem::path FakeDiskRootPath(const FakeDisk& d) {
  return d.usb ? std::filesystem::path("devices/pci0000:00/0000:00:14.0/usb1") / d.port
               : FakeDiskDevicePath(d).parent_path().parent_path();
}

inline void AddFakeDisk(const std::filesystem::path& sysfs, const FakeDisk& d) {
  namespace fs = std::filesystem;
  const fs::path scsi = sysfs / FakeDiskDevicePath(d);
  if (d.usb) {
    const fs::path usb = sysfs / FakeDiskRootPath(d);
    WriteText(usb / "idVendor", "1234\n");
    WriteText(usb / "idProduct", "5678\n");
    if (!d.serial.empty()) WriteText(usb / "serial", d.serial + "\n");
  } else if (!d.serial.empty()) {
    WriteText(scsi.parent_path().parent_path() / "serial", d.serial + "\n");
  }
  WriteText(scsi / "vendor", d.vendor + "\n");
  WriteText(scsi / "model", d.model + "\n");
  WriteText(scsi / "rev", d.rev + "\n");
  const fs::path block = scsi / "block" / d.name;
  WriteText(block / "dev", d.dev + "\n");
  for (const auto& [part, dev] : d.partitions) {
    WriteText(block / part / "dev", dev + "\n");
    WriteText(block / part / "partition", "1\n");
  }
  std::error_code ec;
  fs::create_directory_symlink("../../../" + scsi.filename().string(), block / "device", ec);
  fs::create_directories(sysfs / "block");
  fs::create_directory_symlink(fs::path("..") / FakeDiskDevicePath(d) / "block" / d.name,
                               sysfs / "block" / d.name, ec);
}

inline void RemoveFakeDisk(const std::filesystem::path& sysfs, const FakeDisk& d) {
  std::error_code ec;
  std::filesystem::remove(sysfs / "block" / d.name, ec);
  std::filesystem::remove_all(sysfs / FakeDiskRootPath(d), ec);
}

// A mount-table field with blanks, tabs, line ends and backslashes escaped as the kernel does.
inline std::string EscapeMountField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const unsigned v = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + (v >> 6));
      out += static_cast<char>('0' + ((v >> 3) & 7));
      out += static_cast<char>('0' + (v & 7));
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string MountLine(int id, const std::string& dev, const std::string& root,
                             const std::string& point, const std::string& fs = "vfat") {
  return std::to_string(id) + " 1 " + dev + " " + EscapeMountField(root) + " " + EscapeMountField(point) +
         " rw,nosuid,nodev,relatime shared:" + std::to_string(id) + " - " + fs + " /dev/x rw\n";
}

// Replaces the mount table atomically (a reader sees the old or the new one).
inline void WriteMountInfo(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  const std::filesystem::path tmp = file.string() + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const std::string& l : lines) out << l;
  }
  std::filesystem::rename(tmp, file);
}

// A mount table with the lines every test keeps: the root file system and /proc.
inline std::vector<std::string> BaseMountLines() {
  return {MountLine(21, "254:0", "/", "/", "ext4"), MountLine(22, "0:21", "/", "/proc", "proc")};
}

}  // namespace zeltest
