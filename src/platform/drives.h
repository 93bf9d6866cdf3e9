// Drives, Linux style: a "drive" is a mounted filesystem. Two paths are on the same drive when
// they have the same device number; the "drive part" of a path is the mount point it lies under;
// free space is what statvfs grants an unprivileged user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::platform {

// Storage bus types, numbered as the Windows storage query numbers them (callers compare with 7).
enum DriveBusType : int {
  kBusTypeUnknown = 0,
  kBusTypeScsi = 1,
  kBusTypeUsb = 7,
  kBusTypeSata = 11,
  kBusTypeSd = 12,
  kBusTypeVirtual = 14,
  kBusTypeFileBackedVirtual = 15,
  kBusTypeNvme = 17,
};

// The bus type told by a block device's resolved sysfs path
// ("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb").
int BusTypeFromSysfsPath(const std::string& devicePath);

// One line of /proc/self/mountinfo.
struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the folder of the filesystem that is mounted ("/" for the whole one)
  std::string mountPoint;  // octal escapes ("\040") decoded
  std::string fsType;
  std::string source;
  bool readOnly = false;
};

std::vector<MountEntry> ParseMountInfo(const std::string& text);
std::vector<MountEntry> ReadMounts();  // this process's view; empty when unreadable

// The mount point under which an absolute, normalised path lies (longest prefix on whole
// components); "/" when nothing longer matches, empty for a relative path.
std::string MountPointOf(const std::string& path, const std::vector<MountEntry>& mounts);

// `path` with its drive part `from` (a mount point it lies under) replaced by the mount point `to`.
std::string ReplaceDrivePart(const std::string& path, const std::string& from, const std::string& to);

// A drive the installer may move its install folder to.
struct DriveCandidate {
  std::string mountPoint;
  bool fixed = false;  // a real, writable, non-removable filesystem
  int busType = kBusTypeUnknown;
  std::uint64_t freeBytes = 0;
};

// The mount point of the fixed, non-USB candidate with the most free bytes; the first wins a tie.
// Empty when none qualifies.
std::string ChooseLargestFixedDrive(const std::vector<DriveCandidate>& candidates);

// Every mounted filesystem described as a candidate (one per device, in mount order).
std::vector<DriveCandidate> ListDriveCandidates();

// Bytes available to this user on the drive of `path`; a path that does not exist yet is measured
// at its nearest existing parent. False when nothing of it exists.
bool FreeBytesAvailable(const std::wstring& path, std::uint64_t& out);

// True when both paths (or their nearest existing parents) are on one filesystem.
bool IsSameDrive(const std::wstring& a, const std::wstring& b);

}  // namespace kv::platform

namespace FuntionImpl {

// The storage bus type of the drive that holds `path` (an existing absolute path: a drive is named
// by any path on it, where Windows names it by its letter). 0 for anything else, or when the
// device cannot be identified (for example a network or memory filesystem).
int GetDriveBusType(const std::wstring& path);

// Moves `path` to the fixed, non-USB drive with the most free bytes for the user: its mount-point
// prefix is replaced by that drive's mount point ("/opt/Kestravian" on "/" becomes
// "/data/opt/Kestravian" when "/data" is larger). Unchanged when no drive qualifies, when the best
// drive is its own, or when the path is not absolute. Symbolic links in the existing part of the
// path are resolved when it moves.
void UseLargestFixedDrive(std::wstring& path);

}  // namespace FuntionImpl
