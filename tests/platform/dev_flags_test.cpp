/*
 * Checks FuntionImpl's five development flags, read from kv_downloader.cfg in a temporary folder
 * registered as the executable's directory. Each test writes the file and then reads all five
 * flags at once through All().
 */
#include "platform/dev_flags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

class DevFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the folders of parallel test processes apart.
    m_dir = fs::temp_directory_path() / ("kv_flags_" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    kv::platform::SetExecutableDirForTesting(m_dir.string());
  }
  void TearDown() override {
    kv::platform::SetExecutableDirForTesting("");
    fs::remove_all(m_dir);
  }
  void Write(const std::string& text) { std::ofstream(m_dir / "kv_downloader.cfg", std::ios::binary) << text; }
  std::vector<bool> All() {
    return {FuntionImpl::IsTestEnv(), FuntionImpl::IsReplacePackage(), FuntionImpl::IsAutoRun(),
            FuntionImpl::IsFullLog(), FuntionImpl::IsSkipLimit()};
  }
  fs::path m_dir;
};

}  // namespace

TEST_F(DevFlags, OnlyExactlyOneCountsAndEveryCallRereadsTheFile) {
  EXPECT_EQ(All(), std::vector<bool>(5, false));  // no file
  // Surrounding spaces are trimmed, so " 1 " counts. The values 2, 1x and an empty value do not.
  Write("[Settings]\nTestEnv=1\nReplacePackage=2\nAutoRun= 1 \nFullLog=1x\nSkipLimit=\n");
  EXPECT_EQ(All(), (std::vector<bool>{true, false, true, false, false}));
  // A key counts only under [Settings]. Rewriting the file changes the very next read, so nothing
  // is cached.
  Write("[Other]\nTestEnv=1\n[Settings]\nSkipLimit=1\n");
  EXPECT_EQ(All(), (std::vector<bool>{false, false, false, false, true}));
}

TEST_F(DevFlags, DamagedFileYieldsWhatCanBeRead) {
  // A byte-order mark, an unclosed header, control bytes, a NUL, a line without a key, a key without
  // "=", and a truncated last line around one readable flag.
  Write("\xEF\xBB\xBF[Settings\n\x01\x02garbage" + std::string(1, '\0') +
        "\xff\n=1\n[Settings]\nIsBroken\nFullLog=1\n[");
  // Only FullLog, which follows the well-formed [Settings] header, survives the damage.
  EXPECT_EQ(All(), (std::vector<bool>{false, false, false, true, false}));
  // A file made only of NULs reads as no flags set.
  Write(std::string(4096, '\0'));
  EXPECT_EQ(All(), std::vector<bool>(5, false));
}
