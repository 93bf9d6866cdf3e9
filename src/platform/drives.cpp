/*
 * Maps Linux mounts and block devices onto drive questions. ReadMounts parses /proc/self/mountinfo
 * into MountEntry records. ListDriveCandidates turns each real filesystem into a candidate with
 * its writability, free space and bus type; the bus type comes from resolving the device's
 * /sys/dev/block link, reading the path's components, and descending through virtual devices to
 * their slaves. ChooseLargestFixedDrive picks among the candidates, and UseLargestFixedDrive
 * rewrites a path's mount-point prefix onto the winner. The other queries start from the nearest
 * existing part of a path, so paths not yet created still get answers.
 */
#include "platform/drives.h"

#include "util/text.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace kv::platform {
namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as three octal digits.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs the backslash and three characters after it: "\040" becomes a space, while a backslash
    // without three octal digits behind it is copied unchanged.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Empty when the file cannot be opened, so a missing "removable" file reads as not removable.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether the path has a component starting with `prefix`.
bool HasComponentStartingWith(const std::string& path, const std::string& prefix) {
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t next = path.find('/', i);
    const std::size_t end = next == std::string::npos ? path.size() : next;
    // Only the start of each component is tried, so for the prefix "usb" the components "usb" and
    // "usb2" match while "xusb" does not.
    if (path.compare(i, prefix.size(), prefix) == 0 && end - i >= prefix.size()) return true;
    i = end + 1;
  }
  return false;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  // realpath resolves every symbolic link and dot component; empty when the path cannot be
  // resolved.
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The device a path's filesystem lives on; for filesystems without their own device number
// (btrfs subvolumes and the like) the block device named as the mount's source.
bool BlockDeviceOf(const std::string& path, dev_t& dev) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // A nonzero major number names a real block device; a filesystem with an anonymous device has
  // major 0 and needs the mount table.
  if (major(st.st_dev) != 0) {
    dev = st.st_dev;
    return true;
  }
  const std::vector<MountEntry> mounts = ReadMounts();
  // Walks the mounts from the newest back, so the last entry with this device number decides;
  // unless its source is a /dev block node the answer is false, and older entries are not tried.
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    if (it->major != major(st.st_dev) || it->minor != minor(st.st_dev)) continue;
    struct stat src {};
    if (it->source.rfind("/dev/", 0) == 0 && stat(it->source.c_str(), &src) == 0 && S_ISBLK(src.st_mode)) {
      dev = src.st_rdev;
      return true;
    }
    return false;
  }
  return false;
}

std::string SysfsDevicePath(dev_t dev) {
  // /sys/dev/block/MAJ:MIN (for example "8:17") is a link; resolving it gives the /sys/devices
  // path whose components reveal the bus.
  return Canonical("/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
}

// A partition's sysfs folder holds a "partition" file; its disk is the parent folder.
std::string DiskOf(const std::string& sysfsPath) {
  struct stat st {};
  // ".../block/sdb/sdb1" gives ".../block/sdb", where the removable flag is read.
  if (stat((sysfsPath + "/partition").c_str(), &st) == 0) return sysfsPath.substr(0, sysfsPath.rfind('/'));
  return sysfsPath;
}

// The bus of a device, looking through device-mapper and RAID layers to the disks beneath
// (an encrypted USB stick is still a USB stick).
int BusTypeOfSysfs(const std::string& sysfsPath, int depth) {
  if (sysfsPath.empty()) return kBusTypeUnknown;
  const std::string disk = DiskOf(sysfsPath);
  // Device-mapper and RAID devices sit under /devices/virtual/block and list their underlying
  // devices in "slaves"; depth stops the descent after four layers.
  if (depth < 4 && disk.find("/devices/virtual/block/") != std::string::npos) {
    int found = kBusTypeUnknown;
    std::error_code ec;
    std::filesystem::directory_iterator it(disk + "/slaves", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const int type = BusTypeOfSysfs(Canonical(it->path().string()), depth + 1);
      // Any USB layer wins at once; otherwise the first known type among the slaves is kept, and
      // with none known the virtual path itself is classified.
      if (type == kBusTypeUsb) return type;
      if (found == kBusTypeUnknown) found = type;
    }
    if (found != kBusTypeUnknown) return found;
  }
  return BusTypeFromSysfsPath(disk);
}

bool IsRemovable(const std::string& sysfsPath) {
  return !sysfsPath.empty() && ReadFirstLine(DiskOf(sysfsPath) + "/removable") == "1";
}

// The nearest existing folder or file of `path` ("" when nothing of it exists).
std::string NearestExisting(std::string path) {
  // "/opt/K/new" with only "/opt" present gives "/opt"; a relative name with no existing part
  // gives "."; only an empty input gives empty.
  struct stat st {};
  while (!path.empty()) {
    if (stat(path.c_str(), &st) == 0) return path;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return {};
}

bool IsPseudoFilesystem(const MountEntry& m) {
  // Block-backed filesystems have a real device number; a few storage filesystems do not.
  static const std::set<std::string> kStorageWithoutDevice = {"btrfs", "overlay", "zfs", "bcachefs", "f2fs"};
  // Major 0 outside the listed storage types marks memory and kernel filesystems such as proc or
  // tmpfs, which are not drives.
  return m.major == 0 && kStorageWithoutDevice.count(m.fsType) == 0;
}

}  // namespace

int BusTypeFromSysfsPath(const std::string& p) {
  if (p.empty()) return kBusTypeUnknown;
  // USB is tested first because a USB disk's path also holds "host" and "target" components and
  // would otherwise read as SCSI.
  if (HasComponentStartingWith(p, "usb")) return kBusTypeUsb;
  if (HasComponentStartingWith(p, "nvme")) return kBusTypeNvme;
  if (HasComponentStartingWith(p, "mmc")) return kBusTypeSd;
  // Loop devices also live under /devices/virtual/, so they are told apart before the wider
  // virtual test.
  if (p.find("/devices/virtual/block/loop") != std::string::npos) return kBusTypeFileBackedVirtual;
  if (p.find("/devices/virtual/") != std::string::npos || HasComponentStartingWith(p, "virtio")) return kBusTypeVirtual;
  if (HasComponentStartingWith(p, "ata")) return kBusTypeSata;
  if (HasComponentStartingWith(p, "host") && HasComponentStartingWith(p, "target")) return kBusTypeScsi;
  return kBusTypeUnknown;
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  // id parent major:minor root mount-point options [optional fields...] - fstype source super-options
  std::vector<MountEntry> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // The optional fields begin at index 6 and end at a lone "-", followed by the filesystem type
    // and source; a line lacking them is skipped.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 7 || dash + 2 >= f.size()) continue;
    MountEntry m;
    const std::size_t colon = f[2].find(':');
    if (colon == std::string::npos) continue;
    // strtoul stops at the colon, so "8:17" gives major 8, and the second call, starting after the
    // colon, gives minor 17.
    m.major = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 10));
    m.minor = static_cast<unsigned>(std::strtoul(f[2].c_str() + colon + 1, nullptr, 10));
    m.root = Unescape(f[3]);
    m.mountPoint = Unescape(f[4]);
    // Commas around the options make "ro" match only as a whole option, so a token merely ending
    // in "ro" does not count.
    m.readOnly = ("," + f[5] + ",").find(",ro,") != std::string::npos;
    m.fsType = f[dash + 1];
    m.source = Unescape(f[dash + 2]);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

std::vector<MountEntry> ReadMounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ParseMountInfo(text.str());
}

std::string MountPointOf(const std::string& path, const std::vector<MountEntry>& mounts) {
  if (path.empty() || path[0] != '/') return {};
  // Taking only longer matches makes the longest mount point win whatever the order; "/data" is
  // rejected for "/data2/x" because the next character is not a slash.
  std::string best = "/";
  for (const MountEntry& m : mounts) {
    const std::string& mp = m.mountPoint;
    if (mp.size() <= best.size() || path.compare(0, mp.size(), mp) != 0) continue;
    if (path.size() == mp.size() || path[mp.size()] == '/') best = mp;
  }
  return best;
}

std::string ReplaceDrivePart(const std::string& path, const std::string& from, const std::string& to) {
  // "/opt/K" from "/" to "/data" gives "/data/opt/K"; "/data/x" from "/data" to "/" gives "/x",
  // and "/data" alone gives "/". The path must begin with `from`.
  const std::string rest = from == "/" ? path : path.substr(from.size());  // "" or starts with "/"
  std::string out = (to == "/" ? std::string() : to) + rest;
  return out.empty() ? "/" : out;
}

std::string ChooseLargestFixedDrive(const std::vector<DriveCandidate>& candidates) {
  const DriveCandidate* best = nullptr;
  for (const DriveCandidate& c : candidates) {
    // Strict greater-than keeps the first candidate on a tie; USB drives are excluded even when
    // the kernel does not mark them removable.
    if (!c.fixed || c.busType == kBusTypeUsb) continue;
    if (!best || c.freeBytes > best->freeBytes) best = &c;
  }
  return best ? best->mountPoint : std::string();
}

std::vector<DriveCandidate> ListDriveCandidates() {
  std::vector<DriveCandidate> out;
  std::set<std::pair<unsigned, unsigned>> seen;
  for (const MountEntry& m : ReadMounts()) {
    // Only the first mount of each device number is kept, so bind mounts of the same filesystem
    // add no candidate.
    if (IsPseudoFilesystem(m) || !seen.insert({m.major, m.minor}).second) continue;
    DriveCandidate c;
    c.mountPoint = m.mountPoint;
    struct stat st {};
    struct statvfs vfs {};
    // access checks write permission for the real user; an unusable entry is still listed, with
    // fixed false and zero free bytes.
    const bool usable = !m.readOnly && stat(m.mountPoint.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                        access(m.mountPoint.c_str(), W_OK) == 0 && statvfs(m.mountPoint.c_str(), &vfs) == 0;
    dev_t dev {};
    const std::string sysfs = BlockDeviceOf(m.mountPoint, dev) ? SysfsDevicePath(dev) : std::string();
    c.busType = BusTypeOfSysfs(sysfs, 0);
    c.fixed = usable && !IsRemovable(sysfs);
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000.
    if (usable) c.freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    out.push_back(std::move(c));
  }
  return out;
}

bool FreeBytesAvailable(const std::wstring& path, std::uint64_t& out) {
  const std::string existing = NearestExisting(FuntionImpl::WideToUtf8(path));
  struct statvfs vfs {};
  if (existing.empty() || statvfs(existing.c_str(), &vfs) != 0) return false;
  out = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return true;
}

bool IsSameDrive(const std::wstring& a, const std::wstring& b) {
  const std::string ea = NearestExisting(FuntionImpl::WideToUtf8(a));
  const std::string eb = NearestExisting(FuntionImpl::WideToUtf8(b));
  struct stat sa {};
  struct stat sb {};
  if (ea.empty() || eb.empty() || stat(ea.c_str(), &sa) != 0 || stat(eb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

}  // namespace kv::platform

namespace FuntionImpl {

int GetDriveBusType(const std::wstring& path) {
  using namespace kv::platform;
  const std::string p = FuntionImpl::WideToUtf8(path);
  if (p.empty() || p[0] != '/') return kBusTypeUnknown;
  dev_t dev {};
  if (!BlockDeviceOf(p, dev)) return kBusTypeUnknown;
  return BusTypeOfSysfs(SysfsDevicePath(dev), 0);
}

void UseLargestFixedDrive(std::wstring& path) {
  using namespace kv::platform;
  const std::string p = FuntionImpl::WideToUtf8(path);
  if (p.empty() || p[0] != '/') return;
  const std::string best = ChooseLargestFixedDrive(ListDriveCandidates());
  if (best.empty()) return;
  // Measure the path where it really lies: its existing part with links resolved, plus the rest.
  const std::string existing = NearestExisting(p);
  std::string resolved = Canonical(existing);
  if (resolved.empty()) return;
  // The missing tail is appended to the resolved part: "/opt/K/new" with "/opt" linked to
  // "/srv/opt" becomes "/srv/opt/K/new"; the root cases avoid a doubled slash.
  if (existing.size() < p.size()) resolved = (resolved == "/" ? "" : resolved) + p.substr(existing == "/" ? 0 : existing.size());
  const std::string own = MountPointOf(resolved, ReadMounts());
  // Only a path on a drive other than the best one is rewritten, and it is the resolved path that
  // moves.
  if (own.empty() || own == best) return;
  path = FuntionImpl::Utf8ToWide(ReplaceDrivePart(resolved, own, best));
}

}  // namespace FuntionImpl
