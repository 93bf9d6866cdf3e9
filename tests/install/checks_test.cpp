/*
 * Tests the install pre-checks. The free-space rule is tested as a pure function over a table and
 * also against this machine's real folders, where a failure must send web-log events. The
 * pending-rename lookup and the failure counter are driven through the registry layer, and each
 * test that touches it or the file system first builds a `Sandbox`. Process detection runs a
 * copied executable under a long name. Install preparation and the path and name helpers are
 * tested last.
 */
#include "install/checks.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "fake_window.h"
#include "install/locations.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "test_support.h"
#include "util/text.h"

using namespace kv::install;
using kv::platform::RegRoot;

// The space rule, one row per case: a 1 000 000 000-byte package.
TEST(Checks, SpaceRuleTable) {
  constexpr std::int64_t kSize = 1000000000;
  // `result` is 1 for a pass, -1 when the temporary drive is short and -2 when the install drive
  // is short. `free` is the free byte count the verdict reports and is only compared on failure.
  struct Case {
    const char* what;
    bool checkTemp;
    std::int64_t size;
    std::optional<std::uint64_t> tempFree, installFree;
    bool sameDrive;
    int result;
    std::uint64_t free;
  } cases[] = {
      {"same drive, more than 3x", true, kSize, 5000000000ull, 3000000001ull, true, 1, 0},
      {"same drive, exactly 3x", true, kSize, 5000000000ull, 3000000000ull, true, -2, 3000000000ull},
      {"other drive needs 2x", true, kSize, 1000000001ull, 2000000001ull, false, 1, 0},
      {"other drive, exactly 2x", true, kSize, 1000000001ull, 2000000000ull, false, -2, 2000000000ull},
      {"temporary drive exactly the size", true, kSize, 1000000000ull, 9000000000ull, false, -1, 1000000000ull},
      {"temporary drive first", true, kSize, 10ull, 10ull, true, -1, 10ull},
      {"without the temporary check the factor is 2", false, kSize, 10ull, 2000000001ull, true, 1, 0},
      {"size 0 always passes", true, 0, 0ull, 0ull, true, 1, 0},
      {"failed queries pass", true, kSize, std::nullopt, std::nullopt, true, 1, 0},
      {"failed temporary query passes its step", true, kSize, std::nullopt, 100ull, true, -2, 100ull},
      {"huge size does not overflow", true, INT64_MAX, UINT64_MAX, UINT64_MAX, true, -2, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SpaceVerdict v = EvaluateSpace(c.checkTemp, c.size, {c.tempFree, c.installFree, c.sameDrive});
    EXPECT_EQ(v.result, c.result);
    if (c.result != 1) {
      EXPECT_EQ(v.free, c.free);
    }
  }
}

// Uses real free space, so only sizes that surely fit or surely cannot fit are asserted.
TEST(Checks, EnoughFreeSpaceOnThisMachine) {
  kv::test::Sandbox box;
  kv::test::RecordingWebLog web;
  auto log = kv::test::RecordingUserLog(web);
  kv::test::FakeWindow window(*log);
  window.Configure().m_strSoftwareName = L"Kestravian Vexel";
  window.SetInstallPathText(FuntionImpl::Utf8ToWide(box.Root() + "/opt/Kestravian"));
  std::uint64_t free = 7;
  EXPECT_EQ(EnoughFreeSpace(window, true, 0, free), 1);
  EXPECT_EQ(EnoughFreeSpace(window, true, 1000, free), 1);
  // Passing calls leave the out-value untouched.
  EXPECT_EQ(free, 7u);
  // The temporary folder and the install folder are on one filesystem here: the temporary drive
  // fails first.
  EXPECT_EQ(EnoughFreeSpace(window, true, INT64_MAX / 4, free), -1);
  EXPECT_GT(free, 0u);
  // The user log delivers events on its own thread; waiting for it to exit makes the recorded list
  // complete.
  log->WaitThreadForExit();
  const auto events = web.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (kv::test::Event{"Other", "FlowError", "DL008"}));
  // The second event embeds the same free byte count that was returned through `free`.
  EXPECT_EQ(events[1], (kv::test::Event{"Other", "NoEnoughSpace", "download_" + std::to_string(free)}));
}

// A rename entry matches when it contains the folder with a trailing slash added.
// "/opt/Kestravian/Vexel/" is not inside "…/Vexel2/app.dll", so the first list does not match.
TEST(Checks, PendingRenameIsASubstringWithTrailingSlash) {
  kv::test::Sandbox box;
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  EXPECT_FALSE(HasPendingFileRename(L"/opt/Kestravian/Vexel"));
  ASSERT_TRUE(kv::platform::RegistryWriteMultiString(RegRoot::LocalMachine, key, L"PendingFileRenameOperations",
                                                     {L"\\??\\/opt/Kestravian/Vexel2/app.dll", L"!\\??\\/tmp/x"}));
  EXPECT_FALSE(HasPendingFileRename(L"/opt/Kestravian/Vexel"));
  ASSERT_TRUE(kv::platform::RegistryWriteMultiString(RegRoot::LocalMachine, key, L"PendingFileRenameOperations",
                                                     {L"\\??\\/opt/Kestravian/Vexel2/app.dll", L"!",
                                                      L"\\??\\/opt/Kestravian/Vexel/app.dll", L"!"}));
  EXPECT_TRUE(HasPendingFileRename(L"/opt/Kestravian/Vexel"));
  EXPECT_FALSE(HasPendingFileRename(L"/opt/kestravian/vexel"));  // case counts
}

// The counter lives as text under the product's uninstall key. It is reported too high only once
// it exceeds 3: the value 3 does not count, 4 does.
TEST(Checks, FailureCounter) {
  kv::test::Sandbox box;
  const std::wstring name = L"Kestravian Vexel";
  const std::wstring key = UninstallKeyOf(name);
  std::wstring text;
  // Absent: below the threshold, and the first raise stores 1.
  EXPECT_FALSE(IsRequestTooMuchTimes(name));
  ASSERT_TRUE(CountRequestTooMuchTimes(name));
  ASSERT_TRUE(ReadUninstallValue(name, L"RequestTooMuchTimes", text));
  EXPECT_EQ(text, L"1");
  ASSERT_TRUE(WriteUninstallValue(name, L"RequestTooMuchTimes", L"3"));
  EXPECT_FALSE(IsRequestTooMuchTimes(name));
  ASSERT_TRUE(CountRequestTooMuchTimes(name));
  ASSERT_TRUE(ReadUninstallValue(name, L"RequestTooMuchTimes", text));
  EXPECT_EQ(text, L"4");
  EXPECT_TRUE(IsRequestTooMuchTimes(name));
  ASSERT_TRUE(WriteUninstallValue(name, L"RequestTooMuchTimes", L"abc"));
  // Non-numeric text counts as below the threshold, and raising it starts again at 1.
  EXPECT_FALSE(IsRequestTooMuchTimes(name));
  ASSERT_TRUE(CountRequestTooMuchTimes(name));
  ASSERT_TRUE(ReadUninstallValue(name, L"RequestTooMuchTimes", text));
  EXPECT_EQ(text, L"1");
  // A value too long for the 260-byte buffer cannot be read.
  ASSERT_TRUE(WriteUninstallValue(name, L"RequestTooMuchTimes", std::wstring(130, L'9')));
  EXPECT_FALSE(ReadUninstallValue(name, L"RequestTooMuchTimes", text));
  EXPECT_FALSE(IsRequestTooMuchTimes(name));
  // A name with a key separator reaches no key.
  EXPECT_FALSE(CountRequestTooMuchTimes(L"..\\Other"));
}

// `AppIsRunning` returns false, and shows box 3, only when the configured name equals the running
// executable's file name exactly. An empty, differently cased or shortened name returns true
// without any box.
TEST(Checks, AppIsRunningComparesTheWholeExecutableName) {
  kv::test::Sandbox box;
  kv::test::RecordingWebLog web;
  auto log = kv::test::RecordingUserLog(web);
  kv::test::FakeWindow window(*log);
  // Longer than the kernel's 15-character short name, so only the executable's name can match.
  const std::string exe = box.Root() + "/Vexel PDF Editor.exe";
  // `/bin/sleep` is copied under the long name and started for ten seconds, long enough for every
  // check below.
  std::filesystem::copy_file("/bin/sleep", exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  kv::platform::ChildProcess child;
  int error = 0;
  ASSERT_TRUE(kv::platform::StartProcessArgv({exe, "10"}, "", child, error));

  EXPECT_TRUE(AppIsRunning(window));  // no description yet: Process_name is empty
  window.Configure().m_strProcessName = L"vexel pdf editor.exe";
  EXPECT_TRUE(AppIsRunning(window));  // case counts
  window.Configure().m_strProcessName = L"Vexel PDF Edito";
  EXPECT_TRUE(AppIsRunning(window));  // the whole name counts
  EXPECT_TRUE(window.Boxes().empty());
  window.Configure().m_strProcessName = L"Vexel PDF Editor.exe";
  EXPECT_FALSE(AppIsRunning(window));
  EXPECT_EQ(window.Boxes(), std::vector<int>{3});
  // The child is killed and reaped so it does not outlive the test.
  kill(child.Pid(), SIGKILL);
  int code = 0;
  child.WaitFor(5000, code);
}

TEST(Checks, PrepareInstallCreatesTheDirectoryOrRefusesIt) {
  kv::test::Sandbox box;
  kv::test::RecordingWebLog web;
  auto log = kv::test::RecordingUserLog(web);
  kv::test::FakeWindow window(*log);
  window.Configure().m_strSoftwareName = L"Kestravian Vexel";
  window.Configure().m_strExtraDownloadUrl = L"http://127.0.0.1/download/vexel_editor.exe";
  window.m_labels.labels = {{"Extra_download_url", L"http://127.0.0.1/download/vexel_editor.exe"},
                            {"Software_name", L"Kestravian Vexel"}};
  const std::string root = box.Root() + "/opt/Kestravian";
  window.SetInstallPathText(FuntionImpl::Utf8ToWide(root));
  // On success the install folder is the chosen path with the software name appended. The download
  // folder is the temporary folder plus the URL's file name without its extension, "vexel_editor".
  ASSERT_TRUE(PrepareInstall(window));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/Kestravian Vexel"));
  EXPECT_EQ(window.State().DownloadFolder(), FuntionImpl::Utf8ToWide(box.Tmp() + "vexel_editor"));
  EXPECT_TRUE(std::filesystem::is_directory(box.Tmp() + "vexel_editor"));

  // A folder that cannot be created (a file is in the way), and one with a double quote.
  std::ofstream(box.Root() + "/file") << "x";
  // Each bad path is refused with box 4 and one DL009 event, so two of each are expected.
  for (const std::string& bad : {box.Root() + "/file/sub", box.Root() + "/a\"b"}) {
    window.SetInstallPathText(FuntionImpl::Utf8ToWide(bad));
    EXPECT_FALSE(PrepareInstall(window));
  }
  EXPECT_EQ(window.Boxes(), (std::vector<int>{4, 4}));
  // A refused path is never created on disk.
  EXPECT_FALSE(std::filesystem::exists(box.Root() + "/a\"b"));
  log->WaitThreadForExit();
  int dl009 = 0;
  for (const auto& e : web.Events()) dl009 += e == kv::test::Event{"Other", "FlowError", "DL009"};
  EXPECT_EQ(dl009, 2);
}

TEST(Checks, InstallDirectoryAndRemotePath) {
  // The software name is appended unless the path already ends with it. A trailing slash is not
  // doubled, and backslashes become slashes.
  EXPECT_EQ(InstallDirectory(L"/opt/Kestravian", L"Kestravian Vexel"), L"/opt/Kestravian/Kestravian Vexel");
  EXPECT_EQ(InstallDirectory(L"/opt/Kestravian Vexel", L"Kestravian Vexel"), L"/opt/Kestravian Vexel");
  EXPECT_EQ(InstallDirectory(L"/opt/", L"Kestravian Vexel"), L"/opt/Kestravian Vexel");
  EXPECT_EQ(InstallDirectory(L"\\opt\\Tools", L"V"), L"/opt/Tools/V");
  // With three URLs and 1 the www URL comes back. With `true`, or with an empty list, the result
  // is empty.
  EXPECT_EQ(checkRemotePath({L"https://cdn.x.com/a.exe", L"https://dl.x.com/a.exe", L"https://www.x.com/a.exe"}, 1,
                            false),
            L"https://www.x.com/a.exe");
  EXPECT_EQ(checkRemotePath({L"https://cdn.x.com/a.exe"}, 1, true), L"");
  EXPECT_EQ(checkRemotePath({}, 1, false), L"");
  EXPECT_EQ(ProductServiceName(6), "KestravianWinAdService");
  EXPECT_EQ(ProductServiceName(105), "KestravianDataRecoveryService");
  // An id absent from the product table gives an empty name.
  EXPECT_EQ(ProductServiceName(8946), "");
}
