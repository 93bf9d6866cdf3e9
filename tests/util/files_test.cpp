/*
 * Tests the file helpers: a case-sensitive ".exe" check on wide paths, a file size that keeps only
 * the low 32 bits and reads 0 for missing paths and folders, and a file search through subfolders
 * that does not follow directory links. The fixture gives each test an empty folder under the
 * system temporary folder and removes it afterwards.
 */
#include "util/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "util/text.h"

using namespace FuntionImpl;
namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and the test name keep the folders of different tests and runs apart. remove_all
    // first clears whatever an interrupted earlier run left there.
    m_dir = fs::temp_directory_path() / ("kv_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::wstring W(const fs::path& p) const { return Utf8ToWide(p.string()); }
  void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  fs::path m_dir;
};

}  // namespace

TEST(Files, IsExeFile) {
  EXPECT_TRUE(IsExeFile(L".exe"));
  EXPECT_TRUE(IsExeFile(L"/tmp/setup.exe"));
  // The match is case-sensitive, so an upper-case extension does not count.
  EXPECT_FALSE(IsExeFile(L"/tmp/setup.EXE"));
  // The dot is required, so a bare "exe" is not enough.
  EXPECT_FALSE(IsExeFile(L"exe"));
  EXPECT_FALSE(IsExeFile(L"/tmp/setup.apk"));
}

TEST_F(TempDir, GetFileSize32) {
  Write(m_dir / "f", std::string(1234, 'x'));
  EXPECT_EQ(GetFileSize32(W(m_dir / "f")), 1234);
  EXPECT_EQ(GetFileSize32(W(m_dir / "missing")), 0);
  EXPECT_EQ(GetFileSize32(W(m_dir)), 0);  // a directory is not a file
  // Only the low 32 bits count: a sparse file of 4 GiB + 5 bytes reads as 5.
  {
    std::ofstream big(m_dir / "big", std::ios::binary);
    // Seeking to 2^32 + 4 and writing one byte makes the size 4294967301, whose low 32 bits are 5.
    big.seekp((std::streamoff(1) << 32) + 4);
    big.put('x');
  }
  EXPECT_EQ(GetFileSize32(W(m_dir / "big")), 5);
}

TEST_F(TempDir, FindFileInDirDepthFirstWithoutFollowingLinks) {
  fs::create_directories(m_dir / "a" / "deep");
  fs::create_directories(m_dir / "b");
  Write(m_dir / "a" / "deep" / "target.bin", "1");
  // A link back to the top: following it would never end.
  fs::create_directory_symlink(m_dir, m_dir / "b" / "loop");
  // If links were followed, the target could also be reached through link_to_a. The expected path
  // runs through "a" itself.
  fs::create_directory_symlink(m_dir / "a", m_dir / "link_to_a");

  EXPECT_EQ(FindFileInDir(W(m_dir), L"target.bin"), W(m_dir / "a" / "deep" / "target.bin"));
  // A trailing slash on the folder must not change the path that comes back.
  EXPECT_EQ(FindFileInDir(W(m_dir) + L"/", L"target.bin"), W(m_dir / "a" / "deep" / "target.bin"));
  EXPECT_EQ(FindFileInDir(W(m_dir), L"absent.bin"), L"");
  // A missing folder gives the empty string, not an error.
  EXPECT_EQ(FindFileInDir(W(m_dir / "nowhere"), L"target.bin"), L"");
  Write(m_dir / "top.bin", "1");
  // A match directly in the top folder is found as well.
  EXPECT_EQ(FindFileInDir(W(m_dir), L"top.bin"), W(m_dir / "top.bin"));
}
