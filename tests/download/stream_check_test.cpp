// The checks done while a package downloads, against vendor-sim: the MD5 and the signature's
// digest taken from the file as it arrives give the verdicts of full passes over the finished
// file, whatever happened to it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/test_support.h"
#include "common/vendor_sim.h"
#include "download/download_impl.h"
#include "download_test_support.h"
#include "platform/paths.h"
#include "signer.h"
#include "util/log.h"
#include "util/md5.h"

namespace {

namespace fs = std::filesystem;
using kv::test::PackageDirTest;
using kv::test::ReadFile;
using kv::test::VendorSim;

constexpr std::int64_t kMiB = 1048576;

std::string Md5Of(const std::string& bytes) { return FuntionImpl::Md5Hex(bytes); }

class StreamCheckTest : public PackageDirTest {
 protected:
  StreamCheckTest() : PackageDirTest("kv_stream_") {}
  void SetUp() override {
    PackageDirTest::SetUp();
    m_impl.m_settings.noProgressMs = 20000;
    m_impl.m_settings.driverWaitMs = 20000;
    m_impl.m_settings.workerWaitMs = 10000;
    m_impl.m_settings.probeRetryDelayMs = 10;
    m_impl.m_settings.retryDelayMs = 20;
    m_impl.m_settings.isNetworkAlive = [] { return true; };
    m_impl.m_streamSettings.finishWaitMs = 60000;
    m_log = (m_dir / "run.log").string();
    kv::util::ConfigureDefaultLogger(m_log);
  }
  void TearDown() override {
    kv::util::ConfigureConsoleLogger();
    kv::platform::SetExecutableDirForTesting("");
    PackageDirTest::TearDown();
  }
  void Start(const std::string& scenario) {
    m_sim = std::make_unique<VendorSim>(scenario, false);
    ASSERT_TRUE(m_sim->Started()) << m_sim->StartError();
  }
  int Download(const std::string& path) {
    std::string summary;
    return m_impl.SuperDownloadFile(kv::download::FromUtf8(m_sim->HttpBase() + path).c_str(),
                                    kv::download::FromUtf8(m_out).c_str(), summary, false, true);
  }
  int CheckMd5(const std::string& md5) {
    return m_impl.checkMD5(kv::download::FromUtf8(m_out), kv::download::FromUtf8(md5), L"", L"5.2.0");
  }
  bool LogHas(const std::string& text) { return ReadFile(m_log).find(text) != std::string::npos; }

  CDownLoadImpl m_impl;
  std::unique_ptr<VendorSim> m_sim;
  std::string m_log;
};

struct OrderCase {
  const char* name;
  const char* entry;  // the package's vendor-sim entry (8 MiB of pattern bytes)
  bool interruptFirst;  // the first download is given up part way and a second one resumes it
  int readers;          // reader threads of the checks
};

class StreamedMd5 : public StreamCheckTest, public ::testing::WithParamInterface<OrderCase> {};

// The first two range requests (the probe is request 0) stall while the other workers fetch the
// ranges after them, so the file completes out of order. The interrupted case is slow enough to be
// given up part way, then resumed from its task-info file at full speed. Both ways of reading run.
const OrderCase kOrderCases[] = {
    {"out_of_order", R"({"size": 8388608, "responses": [{}, {"stall_seconds": 1}, {"stall_seconds": 1}, {}]})", false, 2},
    {"resumed", R"({"size": 8388608, "throttle_bps": 1048576, "fault_times": 6})", true, 1},
};

TEST_P(StreamedMd5, EqualsTheFullPassAndIsUsed) {
  const OrderCase& c = GetParam();
  Start(std::string(R"({"defaults": false, "paths": {"/pkg.exe": )") + c.entry + "}}");
  const std::int64_t size = 8 * kMiB;
  const std::string md5 = Md5Of(VendorSim::PatternBytes("/pkg.exe", 1, 0, static_cast<std::size_t>(size)));
  m_impl.m_streamSettings.readers = c.readers;
  if (c.interruptFirst) {
    int polls = 0;
    m_impl.m_settings.isCancelled = [&polls] { return ++polls > 4; };
    ASSERT_EQ(Download("/pkg.exe"), ERROR_CODE_INCOMPLETE);
    const auto saved = kv::test::SavedTasks(m_out + ".xml");
    std::int64_t kept = 0;
    for (const auto& t : saved) kept += t.pos - t.start;
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, size);
    m_impl.m_settings.isCancelled = nullptr;
  }
  ASSERT_EQ(Download("/pkg.exe"), ERROR_CODE_SUCCESS);
  EXPECT_EQ(CheckMd5(md5), 1);
  EXPECT_EQ(ReadFile(m_out + ".db"), "5.2.0###" + md5);
  EXPECT_TRUE(LogHas(" MD5 of " + m_out + " taken while it downloaded")) << ReadFile(m_log);
}

INSTANTIATE_TEST_SUITE_P(Downloads, StreamedMd5, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

struct AfterCase {
  const char* name;
  bool failReads;  // the readers fail part way through the file
  bool damage;     // a byte of the signed content changes after the download, before the checks
  int md5;
  bool signature;
  const char* logLine;  // "{}" stands for the package path
};

class ChecksAfterDownload : public StreamCheckTest, public ::testing::WithParamInterface<AfterCase> {};

const AfterCase kAfterCases[] = {
    {"untouched", false, false, 1, true, " Signature digest of {} taken while it downloaded"},
    {"damaged_after_download", false, true, 0, false, " {} changed after it was checked while downloading: it is read again"},
    {"reader_fails", true, false, 1, true, " {} was not checked while downloading (the file cannot be read at "},
};

TEST_P(ChecksAfterDownload, GiveTheVerdictsOfFullPasses) {
  const AfterCase& c = GetParam();
  // A 6 MiB program signed with the demo signing certificate, trusted through the settings file.
  const fs::path ca = fs::path(KV_SAMPLE_CA).parent_path();
  const std::string content = VendorSim::PatternBytes("content", 1, 0, static_cast<std::size_t>(6 * kMiB));
  const std::string plain = (m_dir / "plain.bin").string();
  const std::string signedFile = (m_dir / "served.exe").string();
  std::ofstream(plain, std::ios::binary) << content;
  kv::sign::SignRequest request;
  request.certFile = (ca / "demo-signing.pem").string();
  request.keyFile = (ca / "demo-signing.key").string();
  request.input = plain;
  request.output = signedFile;
  std::string error;
  ASSERT_TRUE(kv::sign::SignFile(request, error)) << error;
  std::ofstream(m_dir / "kv_settings.ini") << "[Security]\nSignatureAnchor=" << KV_SAMPLE_CA << "\n";
  kv::platform::SetExecutableDirForTesting(m_dir.string() + "/");
  const std::string md5 = Md5Of(ReadFile(signedFile));

  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"file": ")" + signedFile + R"("}}})");
  if (c.failReads) m_impl.m_streamSettings.beforeRead = [](std::int64_t offset, std::int64_t) { return offset < 2 * kMiB; };
  ASSERT_EQ(Download("/pkg.exe"), ERROR_CODE_SUCCESS);
  if (c.damage) {
    std::fstream f(m_out, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put(static_cast<char>(content[100] ^ 1));
  }
  EXPECT_EQ(CheckMd5(md5), c.md5);
  EXPECT_EQ(m_impl.verifyEmbeddedSignature(kv::download::FromUtf8(m_out)), c.signature);
  std::string line = c.logLine;
  line.replace(line.find("{}"), 2, m_out);
  EXPECT_TRUE(LogHas(line)) << ReadFile(m_log);
}

INSTANTIATE_TEST_SUITE_P(Packages, ChecksAfterDownload, ::testing::ValuesIn(kAfterCases),
                         [](const ::testing::TestParamInfo<AfterCase>& info) { return std::string(info.param.name); });

}  // namespace
