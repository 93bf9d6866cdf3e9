/*
 * Tests the drive helpers: parsing mountinfo text, finding a path's mount and swapping that part,
 * choosing the drive with the most free space, and mapping sysfs device paths to bus types. It
 * also covers free-space and same-filesystem queries. A last test runs the firewall registration
 * twice against a temporary registry root set through KV_REGISTRY_ROOT.
 */
#include "platform/drives.h"
#include "platform/firewall.h"
#include "platform/registry.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace kv::platform;

namespace {

TEST(Drives, MountInfoLinesAreParsedWithEscapesAndOptionalFields) {
  // Fields before " - " are id, parent, major:minor, root, mount point, options and any number of
  // optional tags; fs type, source and super options follow it. \040 decodes to a space, and
  // readOnly follows the per-mount options: "ro" counts even though the super options say rw.
  const std::string text =
      "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
      "40 27 8:17 /sub /media/my\\040stick ro,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
      "41 27 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"
      "garbage line\n"
      "42 27 0:40 / /mnt/x rw -\n";
  const auto mounts = ParseMountInfo(text);
  // The garbage line and the line with nothing after " - " are dropped, leaving 3 mounts.
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].major, 254u);
  EXPECT_EQ(mounts[0].mountPoint, "/");
  EXPECT_EQ(mounts[0].fsType, "ext4");
  EXPECT_EQ(mounts[0].source, "/dev/vda");
  EXPECT_FALSE(mounts[0].readOnly);
  EXPECT_EQ(mounts[1].minor, 17u);
  EXPECT_EQ(mounts[1].root, "/sub");
  EXPECT_EQ(mounts[1].mountPoint, "/media/my stick");
  EXPECT_EQ(mounts[1].fsType, "vfat");
  EXPECT_TRUE(mounts[1].readOnly);
  EXPECT_EQ(mounts[2].fsType, "cgroup2");
}

TEST(Drives, MountPointAndDrivePartReplacement) {
  const auto mounts = ParseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      "3 1 8:3 / /data/big rw - ext4 /dev/sda3 rw\n");
  struct Case {
    std::string path, mount;
  };
  // The longest mount matching on whole path components wins, so /database falls under "/" and not
  // /data. A relative path has no mount.
  for (const Case& c : std::vector<Case>{{"/opt/Kestravian", "/"},
                                         {"/data", "/data"},
                                         {"/data/x", "/data"},
                                         {"/database/x", "/"},
                                         {"/data/big/y", "/data/big"},
                                         {"relative/x", ""}}) {
    EXPECT_EQ(MountPointOf(c.path, mounts), c.mount) << c.path;
  }
  // Only the drive part is swapped. With "/" as the old part, the new mount is prefixed to the
  // whole path; replacing /data by "/" on the bare mount yields "/".
  EXPECT_EQ(ReplaceDrivePart("/opt/Kestravian", "/", "/data"), "/data/opt/Kestravian");
  EXPECT_EQ(ReplaceDrivePart("/data/opt/Kestravian", "/data", "/"), "/opt/Kestravian");
  EXPECT_EQ(ReplaceDrivePart("/data", "/data", "/"), "/");
  EXPECT_EQ(ReplaceDrivePart("/data/x", "/data", "/mnt/big"), "/mnt/big/x");
}

TEST(Drives, LargestFixedNonUsbDriveWinsAndTheFirstTakesATie) {
  struct Case {
    const char* what;
    std::vector<DriveCandidate> drives;
    std::string expected;
  };
  // USB and non-fixed candidates are never picked, even with more free space. Between equal free
  // amounts the earlier candidate is kept.
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"most free wins", {{"/", true, kBusTypeSata, 10}, {"/data", true, kBusTypeNvme, 20}}, "/data"},
      {"tie keeps the first", {{"/", true, kBusTypeSata, 20}, {"/data", true, kBusTypeNvme, 20}}, "/"},
      {"usb never", {{"/", true, kBusTypeSata, 10}, {"/media/usb", true, kBusTypeUsb, 99}}, "/"},
      {"not fixed never", {{"/", true, kBusTypeSata, 10}, {"/mnt/ro", false, kBusTypeSata, 99}}, "/"},
      {"only unsuitable", {{"/media/usb", true, kBusTypeUsb, 99}, {"/mnt/ro", false, kBusTypeSata, 99}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseLargestFixedDrive(c.drives), c.expected) << c.what;
}

TEST(Drives, BusTypeFromDevicePaths) {
  struct Case {
    std::string path;
    int type;
  };
  const std::vector<Case> cases = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", kBusTypeUsb},
      {"/sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", kBusTypeNvme},
      {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", kBusTypeSata},
      {"/sys/devices/platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", kBusTypeSd},
      {"/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda", kBusTypeVirtual},
      {"/sys/devices/virtual/block/loop0", kBusTypeFileBackedVirtual},
      {"/sys/devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sdc", kBusTypeScsi},
      {"/sys/devices/platform/something/block/xyz", kBusTypeUnknown},
      {"", kBusTypeUnknown},
  };
  // An empty or unrecognised device path gives kBusTypeUnknown.
  for (const Case& c : cases) EXPECT_EQ(BusTypeFromSysfsPath(c.path), c.type) << c.path;
}

TEST(Drives, GetDriveBusTypeNeedsAnExistingAbsolutePath) {
  // None of these is an existing absolute path, so each gives 0.
  for (const std::wstring& bad : {std::wstring(L"1"), std::wstring(L""), std::wstring(L"C"), std::wstring(L"relative/dir"),
                                  std::wstring(L"/no/such/path/anywhere")}) {
    EXPECT_EQ(FuntionImpl::GetDriveBusType(bad), 0);
  }
  // Memory filesystems have no device to ask.
  EXPECT_EQ(FuntionImpl::GetDriveBusType(L"/proc"), 0);
  // The root's bus type depends on the machine, so only a non-negative value is checked.
  EXPECT_GE(FuntionImpl::GetDriveBusType(L"/"), 0);
}

TEST(Drives, FreeSpaceAndSameDriveMeasureTheNearestExistingParent) {
  kv::test::TempDir dir;
  const std::wstring base(dir.path().begin(), dir.path().end());
  std::uint64_t free = 0;
  // A path that does not exist yet is measured at its nearest existing parent, here the temporary
  // folder.
  ASSERT_TRUE(FreeBytesAvailable(base + L"/not/yet/made", free));
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
  // Other processes write meanwhile; the figure is the same filesystem's, within a margin.
  const std::uint64_t direct = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  EXPECT_NEAR(static_cast<double>(free), static_cast<double>(direct), 64.0 * 1024 * 1024);
  std::uint64_t untouched = 42;
  // An empty path fails and leaves the output untouched, so 42 stays.
  EXPECT_FALSE(FreeBytesAvailable(L"", untouched));
  EXPECT_EQ(untouched, 42u);

  // Neither path exists, so both resolve to the temporary folder's filesystem. /proc is a
  // different filesystem, and an empty path never matches.
  EXPECT_TRUE(IsSameDrive(base + L"/a", base + L"/b/c"));
  EXPECT_FALSE(IsSameDrive(base, L"/proc"));
  EXPECT_FALSE(IsSameDrive(base, L""));
}

TEST(Drives, UseLargestFixedDriveKeepsWhatFollowsTheDrivePart) {
  std::wstring relative = L"relative/install";
  // A relative path has no drive part, so it is left as it is.
  FuntionImpl::UseLargestFixedDrive(relative);
  EXPECT_EQ(relative, L"relative/install");

  std::wstring path = L"/kv-no-such-folder/Kestravian";
  FuntionImpl::UseLargestFixedDrive(path);
  ASSERT_EQ(path.front(), L'/');
  // Only the part after the drive part is certain; the chosen mount depends on the machine.
  EXPECT_EQ(path.substr(path.size() - std::wstring(L"/kv-no-such-folder/Kestravian").size()),
            L"/kv-no-such-folder/Kestravian");
  // Whatever it chose is the best fixed drive, and moving again changes nothing.
  const std::wstring once = path;
  FuntionImpl::UseLargestFixedDrive(path);
  EXPECT_EQ(path, once);
}

TEST(Firewall, SecondRegistrationFindsTheExecutableEnabled) {
  kv::test::TempDir dir;
  // The registry is pointed at the temporary folder so both calls share a fresh store. It is unset
  // afterwards so later code sees the default.
  setenv("KV_REGISTRY_ROOT", dir.path().c_str(), 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FuntionImpl::AddFirewallException(L"/opt/kv/kv-setup"), 0);
  const std::string first = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FuntionImpl::AddFirewallException(L"/opt/kv/kv-setup"), 0);
  const std::string second = ::testing::internal::GetCapturedStdout();
  unsetenv("KV_REGISTRY_ROOT");

  // The first call reports that there is no per-application firewall, writes the entry and enables
  // it. The second finds it already enabled and prints just one line.
  EXPECT_NE(first.find("no per-application firewall"), std::string::npos) << first;
  EXPECT_NE(first.find("Kestravian_steup1.0.0.1"), std::string::npos) << first;
  EXPECT_NE(first.find("is now enabled"), std::string::npos) << first;
  EXPECT_EQ(second, "Authorized application /opt/kv/kv-setup is enabled in the firewall.\n");
}

}  // namespace
