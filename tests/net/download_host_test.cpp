#include "net/download_host.h"

#include "net_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using kv::net::testing::LogCapture;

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
