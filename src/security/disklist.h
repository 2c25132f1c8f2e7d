// Command-disk discovery: the handheld programmer shows itself as a USB mass-storage disk whose
// SCSI vendor, model and revision read "TOVIR350", "TISP CommandDisk" and "0.0" and whose USB
// serial is the programmer's 30-digit serial.
//
// The disk list is read from sysfs: every "<sysfs>/block/sd*" in natural order (sda < sdb <
// sdaa) that has a serial becomes one entry, shaped as the instance path the lookups split:
//   bus "\" device "\" instance
//   bus       "USBSTOR" when the disk sits below a USB device (a folder holding idVendor),
//             else "OTHER"
//   device    "Disk&Ven_" vendor "&Prod_" model "&Rev_" rev, from the disk's device/vendor,
//             model and rev (trailing blanks cut, other blanks and non-printable bytes "_")
//   instance  the USB device's serial (of a non-USB disk: the nearest ancestor's serial),
//             upper-cased, "&" and the SCSI LUN
// A disk's drive root is the mount point of the first line of the mount table whose device is
// the disk or one of its partitions and whose mounted root is "/" (a bind mount of a sub-folder
// is not the drive). We mount nothing.
//
// Where the lists come from: the context's SecurityEnvironment, SysfsRoot() and MountInfo()
// (the program's: the environment variables ZELVANE_SYSFS_ROOT and ZELVANE_MOUNTINFO, else /sys
// and /proc/self/mountinfo).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace zel {

class SecurityContext;

struct DiskEntry {
  std::string path;                     // bus "\" device "\" instance
  std::string block;                    // the block device's name, such as "sdb"
  std::vector<std::string> devNumbers;  // "major:minor" of the disk, then of each partition
};

// The programmer's device text.
constexpr const char* kCommandDiskDevice = "Disk&Ven_TOVIR350&Prod_TISP_CommandDisk&Rev_0.0";

// Reads the disk list. False when "<sysfsRoot>/block" cannot be listed (no disk list at all).
bool ReadDiskList(const std::string& sysfsRoot, std::vector<DiskEntry>& entries);
// The drive root of a disk (its mount point with one trailing "/"), or "" when none of its
// devices is mounted with root "/" in the mount table at mountInfo.
std::string DiskMountPoint(const DiskEntry& entry, const std::string& mountInfo);
// A mount-table field with its octal escapes ("\040" for a blank) decoded.
std::string DecodeMountField(const std::string& field);

// The lookups over the context's disk list. A disk list that cannot be read counts as the
// registry key that cannot be opened.
//
// GetDiskCount: the number of entries, or -1 without a disk list.
int GetDiskCount(SecurityContext& ctx);
// GetDiskEntry: splits entry index into bus, device and serial (the instance cut before its
// first "&"): index; -1000 no "\" in the path; -1001 only one. An index not below the count
// gives -count with the texts untouched; so does an entry that vanished between the count and
// the read (path is assigned only when the second read finds the entry).
int GetDiskEntry(SecurityContext& ctx, int index, std::string& path, std::string& bus, std::string& device,
                 std::string& serial);
// The same over a list reader of the caller's (each call of read is one fresh read).
int GetDiskEntryFrom(const std::function<bool(std::vector<DiskEntry>&)>& read, int index, std::string& path,
                     std::string& bus, std::string& device, std::string& serial);

// The index of the first command disk whose serial is exactly serial (30 characters): -1 no
// disk list or an empty one, -10 no match. Changes nothing, logs nothing.
int FindCommandDiskIndex(SecurityContext& ctx, const std::string& serial);
// The first command disk with a serial of at least 30 characters whose first 30 are all
// hexadecimal digits (any other is not the programmer): serialBox := those 30 characters,
// CommandDiskSerial := the serial as read, "Found KT350:" + serialBox logged, DeviceId := the
// 15 bytes of the serial followed by 0x98 (into the key pool too); its index. -1 no disk list
// or an empty one (nothing logged); -2 no programmer ("No Found Zel350" logged). A failed
// search changes nothing.
int FindCommandDisk(SecurityContext& ctx, std::string& serialBox);

// The drive root of the command disk with this serial, resolved afresh: "" when it is not on
// the disk list or not mounted (*listed then tells the two apart).
std::string CommandDiskMount(SecurityContext& ctx, const std::string& serial, bool* listed = nullptr);
// The folder the command files are copied into: the command disk of CommandDiskSerial
// resolved afresh (without its trailing "/"), "" when CommandDiskDrive is empty (no programmer
// accepted a root key) or the disk is not there now.
std::string ResolveCommandDiskFolder(SecurityContext& ctx);

}  // namespace zel
