#include "net/download_host.h"

#include "config/configure.h"

#include "net_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using kv::net::testing::LogCapture;
using kv::net::testing::SettingsDir;

TEST(DownloadHostTest, HostIsTheLowerCasedTextAroundTheFirstDot) {
  const std::vector<std::pair<std::wstring, std::wstring>> table = {
      {L"https://DL.Kestravian.COM/pkg/vexel.exe", L"dl.kestravian.com"},
      {L"http://127.0.0.1:8080/pkg.exe", L"127.0.0.1:8080"},  // the port stays part of the host
      {L"https://cdn.kestravian.com", L""},                    // no "/" after the first "."
      {L"", L""},
      {L"no-dot/at/all", L""},
      {L"kestravian.com/pkg.exe", L""},                        // no "/" before the first "."
  };
  for (const auto& [url, host] : table) EXPECT_EQ(host, FuntionImpl::GetDownloadHost(url)) << std::string(url.begin(), url.end());
}

TEST(DownloadHostTest, HostKinds) {
  SettingsDir dir;
  const CConfigure config;
  const std::vector<std::pair<std::wstring, int>> table = {
      {L"https://dl.kestravian.com/a.exe", 10},
      {L"https://CDN.kestravian.com/a.exe", 10},
      {L"https://cdnx.kestravian.com/a.exe", 11},   // "cdn" without the dot is not the maker's CDN
      {L"https://download.kestravian.com/a.exe", 11},
      {L"https://dl-ali.kestravian.com/a.exe", 12},  // a configured Alibaba host
      {L"https://files.alicdn.example/a.exe", 12},   // "ali" anywhere
      {L"https://www.kestravian.com/mali/a.exe", 11},  // only the host counts
      {L"https://d1k7v3x9aws.cloudfront.net/a.exe", 13},
      {L"garbage", 10},                              // no host: shorter than 2 characters
      {L"https://dl.alicdn.com/a.exe", 10},          // kind 10 wins over "ali"
  };
  for (const auto& [url, kind] : table) {
    EXPECT_EQ(kind, config.GetDownloadHostType(url)) << std::string(url.begin(), url.end());
  }
  dir.Write("kv_settings.ini", "[CdnHosts]\nAwsCdnHost=Mirror.Example.NET\nAliCdnHost1=edge.example.org\n");
  EXPECT_EQ(13, config.GetDownloadHostType(L"https://mirror.example.net/a.exe"));
  EXPECT_EQ(12, config.GetDownloadHostType(L"https://edge.example.org/a.exe"));
  EXPECT_EQ(11, config.GetDownloadHostType(L"https://d1k7v3x9aws.cloudfront.net/a.exe"));
}

class ProxyReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kNames) unsetenv(name);
  }
  static constexpr const char* kNames[] = {"auto_proxy", "AUTO_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY",
                                           "no_proxy", "NO_PROXY"};
};

TEST_F(ProxyReportTest, NothingSet) {
  LogCapture log;
  EXPECT_EQ(0, FuntionImpl::GetIEProxyConfig());
  EXPECT_EQ(std::vector<std::string>{" Get proxy: 1, 0"}, log.Lines());
}

TEST_F(ProxyReportTest, ServerWinsOverAutoConfigurationAndSecretsStayOut) {
  setenv("auto_proxy", "http://wpad.corp.example/proxy.pac", 1);
  EXPECT_EQ(1, FuntionImpl::GetIEProxyConfig());
  setenv("HTTPS_PROXY", "http://alice:s3cret@proxy.corp.example:3128", 1);
  setenv("http_proxy", "http://proxy.corp.example:3128", 1);
  setenv("no_proxy", "localhost,127.0.0.1", 1);
  LogCapture log;
  EXPECT_EQ(2, FuntionImpl::GetIEProxyConfig());
  EXPECT_EQ((std::vector<std::string>{" Get proxy: 1, 0", " Proxy info1: http://wpad.corp.example/proxy.pac",
                                      " Proxy info2: http=http://proxy.corp.example:3128;https=http://***@proxy.corp.example:3128",
                                      " Proxy info3: localhost,127.0.0.1"}),
            log.Lines());
}

}  // namespace
