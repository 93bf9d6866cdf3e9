/*
 * Checks the platform helpers against the real machine and environment: the file-version reader on
 * its own binary, a stampless ELF, a missing file and a damaged ELF; the screen-info provider and
 * its fallback; and the temp, desktop and program-files folder lookups. Each test that changes
 * process-wide state puts it back before it ends, so the remaining tests see the same environment
 * and provider.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/shell_folders.h"
#include "platform/system_info.h"
#include "util/text.h"

using namespace FuntionImpl;

TEST(FileVersion, OwnStampAndFilesWithout) {
  // This test binary links the reader, so it carries the project's version stamp.
  EXPECT_EQ(GetFileVersion(Utf8ToWide(kv::platform::ExecutablePath())), "1.0.0.1");
  // A readable ELF file that has no version stamp gives an empty string, the same answer as a
  // missing file on the next line.
  EXPECT_EQ(GetFileVersion(L"/bin/sh"), "");  // an ELF file without the stamp
  EXPECT_EQ(GetFileVersion(L"/nonexistent/file"), "");
  const std::string damaged = ::testing::TempDir() + "kv_damaged_elf";
  // The first seven bytes look like an ELF header and the rest is 0xff filler, so the reader has
  // to reject a malformed body, not just a wrong magic.
  std::ofstream(damaged, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01", 7) << std::string(200, '\xff');
  EXPECT_EQ(GetFileVersion(Utf8ToWide(damaged)), "");
  std::remove(damaged.c_str());
}

TEST(ScreenInfo, ProviderFirstThenAFallback) {
  int w = 0, h = 0;
  // A provider that returns true is used as is: GetScreenInfo passes on its width and height and
  // returns its scale.
  SetScreenInfoProvider([](int& width, int& height, double& scale) {
    width = 2560, height = 1440, scale = 1.25;
    return true;
  });
  EXPECT_DOUBLE_EQ(GetScreenInfo(w, h), 1.25);
  EXPECT_EQ(w, 2560);
  EXPECT_EQ(h, 1440);
  // A provider that returns false makes GetScreenInfo fall back, which reports scale 1.0 and a
  // positive size of its own.
  SetScreenInfoProvider([](int&, int&, double&) { return false; });
  EXPECT_DOUBLE_EQ(GetScreenInfo(w, h), 1.0);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  // Clearing the provider keeps this fake from answering for later tests.
  SetScreenInfoProvider(nullptr);
}

TEST(ShellFolders, TempDirFollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(kv::platform::TempDir(), "/var/tmp/x/");
  // Without TMPDIR: a private folder of this user, never /tmp itself.
  setenv("TMPDIR", "", 1);
  const std::string own = kv::platform::TempDir();
  EXPECT_EQ(own, "/tmp/kv-" + std::to_string(geteuid()) + "-tmp/");
  struct stat st {};
  // lstat does not follow links, so a symlink at this path would fail the directory check below.
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The group and other permission bits must all be clear.
  EXPECT_EQ(st.st_mode & 077, 0u);
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(kv::platform::DesktopDir().back(), '/');

  // Program files: a relative override is ignored, an absolute one wins.
  const char* oldPf = std::getenv("KV_PROGRAM_FILES");
  // Copied for the same reason as the TMPDIR value above.
  const std::string savedPf = oldPf ? oldPf : "";
  setenv("KV_PROGRAM_FILES", "relative/dir", 1);
  // The relative override is ignored: root gets /opt/ and anyone else $HOME/.local/opt/.
  EXPECT_EQ(kv::platform::ProgramFilesDir(), geteuid() == 0 ? "/opt/" : std::string(std::getenv("HOME")) + "/.local/opt/");
  setenv("KV_PROGRAM_FILES", "/work/somewhere", 1);
  EXPECT_EQ(kv::platform::ProgramFilesDir(), "/work/somewhere/");
  if (oldPf) setenv("KV_PROGRAM_FILES", savedPf.c_str(), 1); else unsetenv("KV_PROGRAM_FILES");
}
