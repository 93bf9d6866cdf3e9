// The download engine against Debian's nginx on 127.0.0.1: servers that do not serve ranges, a
// file replaced under a download, two origins behind one name, HTTPS with HTTP/2 and links that
// refuse HEAD. Each case counts the requests the server saw.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "common/nginx_server.h"
#include "common/test_support.h"
#include "download/download_impl.h"
#include "download_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kv::test::LogCapture;
using kv::test::NginxRequest;
using kv::test::NginxServer;
using kv::test::PackageDirTest;
using kv::test::ReadFile;

constexpr std::int64_t kMiB = 1048576;

// Reproducible file contents, one stream per seed.
std::string Bytes(std::uint64_t seed, std::int64_t size) {
  std::mt19937_64 random(seed);
  std::string out(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

// Sets the modification time of Dir()/relative to `secondsAgo` before now (nginx's Last-Modified
// and ETag follow it).
void SetAge(const NginxServer& nginx, const std::string& relative, int secondsAgo) {
  const fs::path path = fs::path(nginx.Dir()) / relative;
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

struct Progress : IDownloadProgress {
  void OnDownloadProgress(std::int64_t done, std::int64_t total) override {
    if (onProgress) onProgress(done, total);
  }
  std::function<void(std::int64_t, std::int64_t)> onProgress;
};

class RealServerTest : public PackageDirTest {
 protected:
  RealServerTest() : PackageDirTest("kv_real_server_") {}
  void SetUp() override {
    PackageDirTest::SetUp();
    m_impl.m_settings.noProgressMs = 10000;
    m_impl.m_settings.driverWaitMs = 30000;
    m_impl.m_settings.workerWaitMs = 10000;
    m_impl.m_settings.probeRetryDelayMs = 10;
    m_impl.m_settings.retryDelayMs = 20;
    m_impl.m_settings.retryDelayCapMs = 500;
    m_impl.m_settings.isNetworkAlive = [] { return true; };
    m_impl.m_pWnd = &m_progress;
  }
  std::string Url(int port, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  int Download(const std::string& url) {
    return m_impl.SuperDownloadFile(kv::download::FromUtf8(url).c_str(), kv::download::FromUtf8(m_out).c_str(),
                                    m_summary, false, false);
  }
  static std::vector<NginxRequest> Gets(const std::vector<NginxRequest>& all) {
    std::vector<NginxRequest> out;
    for (const auto& r : all)
      if (r.method == "GET") out.push_back(r);
    return out;
  }

  CDownLoadImpl m_impl;
  Progress m_progress;
  std::string m_summary;
};

TEST_F(RealServerTest, ServerThatIgnoresRangesGivesTheFileInOneStream) {
  const std::int64_t size = 20 * kMiB + 4321;
  const std::string file = Bytes(1, size);
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("www/pkg.exe", file));
  ASSERT_TRUE(nginx.Start("server { listen 127.0.0.1:{{port0}}; root {{dir}}/www; max_ranges 0; }")) << nginx.Error();
  LogCapture log;
  ASSERT_EQ(Download(Url(nginx.Port(), "/pkg.exe")), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(ReadFile(m_out) == file);
  EXPECT_TRUE(log.Mentions("fetched in one stream over one connection"));
  // What was hashed while the stream arrived is the file's MD5.
  EXPECT_EQ(m_impl.fileMd5Hex(kv::download::FromUtf8(m_out)), kv::download::FileMd5Hex(m_out));
  // The probe, the first range requests (answered with the whole file, refused after their
  // headers) and one stream.
  const auto requests = nginx.Requests();
  RecordProperty("requests", static_cast<int>(requests.size()));
  EXPECT_LE(requests.size(), 1u + 2u * static_cast<std::size_t>(CDownLoadImpl::workerCount(std::thread::hardware_concurrency())) + 1u);
}

TEST_F(RealServerTest, FileReplacedDuringTheDownloadStartsOverAndIsNeverMixed) {
  const std::int64_t size = 16 * kMiB;
  const std::string first = Bytes(2, size);
  const std::string second = Bytes(3, size);
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("www/pkg.exe", first));
  SetAge(nginx, "www/pkg.exe", 3600);
  // Slow enough that the file can be replaced while ranges are still to come.
  ASSERT_TRUE(nginx.Start("server { listen 127.0.0.1:{{port0}}; root {{dir}}/www; limit_rate 1m; }")) << nginx.Error();
  bool replaced = false;
  m_progress.onProgress = [&](std::int64_t done, std::int64_t) {
    if (!replaced && done >= 2 * kMiB) replaced = nginx.WriteFile("www/pkg.exe", second);
  };
  LogCapture log;
  ASSERT_EQ(Download(Url(nginx.Port(), "/pkg.exe")), ERROR_CODE_SUCCESS);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(ReadFile(m_out) == second);
  EXPECT_TRUE(log.Mentions("started over, no byte of the old version kept"));
  // Nothing hashed of the first version counts: the MD5 is the new version's.
  EXPECT_EQ(m_impl.fileMd5Hex(kv::download::FromUtf8(m_out)), kv::download::FileMd5Hex(m_out));
  // Two probes, the ranges of both versions, the few refused ones between.
  RecordProperty("requests", static_cast<int>(nginx.Requests().size()));
  EXPECT_LE(nginx.Requests().size(), 2u + 2u * 16u + 8u);
}

TEST_F(RealServerTest, TwoOriginsWithDifferentModificationTimesComplete) {
  const std::int64_t size = 12 * kMiB + 99;
  const std::string file = Bytes(4, size);
  NginxServer nginx(3);
  ASSERT_TRUE(nginx.WriteFile("a/pkg.exe", file));
  ASSERT_TRUE(nginx.WriteFile("b/pkg.exe", file));
  SetAge(nginx, "a/pkg.exe", 7200);
  SetAge(nginx, "b/pkg.exe", 60);
  ASSERT_TRUE(nginx.Start(R"(
    upstream origins { server 127.0.0.1:{{port1}}; server 127.0.0.1:{{port2}}; }
    server { listen 127.0.0.1:{{port0}}; location / { proxy_pass http://origins; } }
    server { listen 127.0.0.1:{{port1}}; root {{dir}}/a; }
    server { listen 127.0.0.1:{{port2}}; root {{dir}}/b; })"))
      << nginx.Error();
  LogCapture log;
  ASSERT_EQ(Download(Url(nginx.Port(0), "/pkg.exe")), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(ReadFile(m_out) == file);
  std::size_t refused = 0;
  for (const auto& line : log.Lines()) refused += line.find("remote file changed (ETag") != std::string::npos;
  RecordProperty("refused", static_cast<int>(refused));
  RecordProperty("requests", static_cast<int>(nginx.Requests().size()));
  EXPECT_LE(refused, 4u);
  EXPECT_LE(Gets(nginx.Requests()).size(), 12u * 2u + 8u);
}

TEST_F(RealServerTest, LocationThatRefusesHeadIsProbedWithAGetOfTheFirstByte) {
  const std::int64_t size = 3 * kMiB + 17;
  const std::string file = Bytes(5, size);
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("www/signed/pkg.exe", file));
  ASSERT_TRUE(nginx.Start(R"(server { listen 127.0.0.1:{{port0}}; root {{dir}}/www;
      location /signed/ { if ($request_method = HEAD) { return 405; } } })"))
      << nginx.Error();
  ASSERT_EQ(Download(Url(nginx.Port(), "/signed/pkg.exe")), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(ReadFile(m_out) == file);
  const auto requests = nginx.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].status, 405);
  EXPECT_EQ(requests[1].range, "bytes=0-0");
  EXPECT_EQ(requests[1].status, 206);
  EXPECT_EQ(requests.size(), 2u + 3u);  // HEAD, the first byte, three ranges
}

// kv-fetch as a process over HTTPS with HTTP/2, trusting the server through --cacert.
TEST_F(RealServerTest, Http2ServerYieldsTheCdnStatusOfTheRanges) {
  const std::int64_t size = 2 * kMiB + 5;
  NginxServer nginx;
  std::string cert, key;
  ASSERT_TRUE(nginx.MakeCertificate(cert, key)) << nginx.Error();
  ASSERT_TRUE(nginx.WriteFile("www/pkg.exe", Bytes(6, size)));
  // The probe (HEAD) is a cache miss, the ranges are hits: the ranges' status differs from the
  // probe's and is named in the summary.
  ASSERT_TRUE(nginx.Start(R"(
    map $request_method $cache_status { HEAD MISS; default HIT; }
    server { listen 127.0.0.1:{{port0}} ssl http2; root {{dir}}/www;
      ssl_certificate )" + cert + "; ssl_certificate_key " + key + R"(;
      add_header CF-RAY "8a1b2c3d4e5f-FRA" always; add_header CF-Cache-Status $cache_status always; })"))
      << nginx.Error();
  const std::string log = (m_dir / "stderr.txt").string();
  std::vector<std::string> args = {KV_FETCH_PATH, "--cacert", cert,
                                   "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/pkg.exe", m_out};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "kv-fetch did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(log);
  EXPECT_TRUE(ReadFile(m_out) == Bytes(6, size));
  EXPECT_NE(ReadFile(log).find("kv-fetch: CDN T(FRA/MISS);C(FRA/HIT;FRA/HIT;)"), std::string::npos) << ReadFile(log);
  const auto gets = Gets(nginx.Requests());
  ASSERT_FALSE(gets.empty());
  for (const auto& r : gets) EXPECT_EQ(r.protocol, "HTTP/2.0");
}

}  // namespace
