// A download larger than 4 GiB (64-bit positions end to end). Needs about 4.1 GB of free disk and
// a minute; it runs only when KV_LARGE_TESTS=1 and carries the CTest label "large".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/vendor_sim.h"
#include "download/download_impl.h"
#include "download/download_task.h"

namespace {

namespace fs = std::filesystem;

TEST(LargeFile, MoreThanFourGiBDownloadsExactly) {
  const char* enabled = std::getenv("KV_LARGE_TESTS");
  if (!enabled || std::string(enabled) != "1") GTEST_SKIP() << "set KV_LARGE_TESTS=1 to run";
  const std::int64_t size = 4LL * 1073741824 + 1048576 + 7;
  fs::path dir = fs::temp_directory_path() / ("kv_large_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::error_code ec;
  if (fs::space(dir, ec).available < static_cast<std::uintmax_t>(size) + 512 * 1048576ULL)
    GTEST_SKIP() << "not enough free disk";
  kv::test::VendorSim sim(R"({"defaults": false, "paths": {"/big.exe": {"size": )" + std::to_string(size) + "}}}", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  std::string out = (dir / "big.exe").string();
  CDownLoadImpl impl;
  std::string summary;
  EXPECT_EQ(impl.SuperDownloadFile(kv::download::FromUtf8(sim.HttpBase() + "/big.exe").c_str(),
                                   kv::download::FromUtf8(out).c_str(), summary, false, true),
            ERROR_CODE_SUCCESS);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(out)), size);
  EXPECT_EQ(kv::download::FileMd5Hex(out), kv::test::VendorSim::PatternMd5("/big.exe", 1, size));
  fs::remove_all(dir);
}

}  // namespace
