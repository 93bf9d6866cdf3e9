#include "net/endpoints.h"

#include "platform/dev_flags.h"

#include "common/vendor_sim.h"
#include "net/libcurl_tool.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

namespace {

using kv::net::Endpoint;
using kv::net::testing::SettingsDir;

TEST(EndpointsTest, DefaultsWithoutASettingsFile) {
  SettingsDir dir;
  EXPECT_EQ("https://update.kestravian.com", kv::net::ProductQueryBase());
  EXPECT_EQ("https://alert.kestravian.com/api/exception/send", kv::net::ExceptionReportUrl());
  EXPECT_EQ("https://data.kestravian.com", kv::net::DataServiceBase());
  EXPECT_EQ("https://www.google-analytics.com/g/collect", kv::net::Ga4CollectUrl());
  EXPECT_EQ("https://collect.kestravian.com/collect", kv::net::CollectorUrl(false));
  EXPECT_EQ("https://collect-test.kestravian.com/collector", kv::net::CollectorUrl(true));
  EXPECT_EQ("https://www.kestravian.com/downloads/service/softwarelog.txt", kv::net::LogLocatorUrl());
  EXPECT_EQ("https://ip-api.com/json/", kv::net::GeoJsonUrl());
  EXPECT_EQ("https://ip-api.com/csv", kv::net::GeoCsvUrl());
  EXPECT_NE(kv::net::KitServiceBase(true), kv::net::KitServiceBase(false));
  // Every endpoint has a default of its own kind: a scheme and a host.
  for (Endpoint e : {Endpoint::UpdateHost, Endpoint::UpdateHostPlain, Endpoint::AlertHost, Endpoint::DataService,
                     Endpoint::DataServiceTest, Endpoint::KitService, Endpoint::KitServiceAffiliate,
                     Endpoint::Collector, Endpoint::CollectorTest, Endpoint::LogLocator, Endpoint::LogServiceBase,
                     Endpoint::Ga4, Endpoint::GeoJson, Endpoint::GeoCsv}) {
    EXPECT_NE(std::string::npos, kv::net::EndpointBase(e).find("://")) << kv::net::EndpointKey(e);
  }
}

TEST(EndpointsTest, SettingsFileOverridesADefaultAndIsReadAtEveryCall) {
  SettingsDir dir;
  dir.Write("kv_settings.ini", "[Endpoints]\nDataService = https://127.0.0.1:8443/\nGa4=http://127.0.0.1:9\n");
  EXPECT_EQ("https://127.0.0.1:8443", kv::net::DataServiceBase());
  EXPECT_EQ("http://127.0.0.1:9/g/collect", kv::net::Ga4CollectUrl());
  EXPECT_EQ("https://update.kestravian.com", kv::net::ProductQueryBase());  // untouched keys keep their default
  dir.Remove("kv_settings.ini");
  EXPECT_EQ("https://data.kestravian.com", kv::net::DataServiceBase());
}

TEST(EndpointsTest, TestEnvSwitchIsReadAtEveryUse) {
  SettingsDir dir;
  dir.Write("kv_settings.ini", "[Endpoints]\nUpdateHost=https://127.0.0.1:1001\nAlertHost=https://127.0.0.1:1002\n");
  EXPECT_FALSE(FuntionImpl::IsTestEnv());
  EXPECT_EQ("https://127.0.0.1:1001", kv::net::ProductQueryBase());
  EXPECT_EQ("https://127.0.0.1:1002/api/exception/send", kv::net::ExceptionReportUrl());

  dir.Write("kv_downloader.cfg", "[Settings]\nTestEnv=1\n");
  EXPECT_TRUE(FuntionImpl::IsTestEnv());
  EXPECT_EQ("http://127.0.0.1:1001", kv::net::ProductQueryBase());  // plain HTTP, same host by default
  EXPECT_EQ("https://127.0.0.1:1001/api/exception/send", kv::net::ExceptionReportUrl());
  EXPECT_EQ("https://data-test.kestravian.com", kv::net::DataServiceBase());

  dir.Write("kv_downloader.cfg", "[Settings]\nTestEnv=2\n");  // only exactly 1 switches it on
  EXPECT_FALSE(FuntionImpl::IsTestEnv());
  dir.Remove("kv_downloader.cfg");
  EXPECT_EQ("https://data.kestravian.com", kv::net::DataServiceBase());
}

TEST(EndpointsTest, HelperSettingsReachEveryServiceOfTheSimulator) {
  kv::test::VendorSim sim;
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  SettingsDir dir;
  ASSERT_TRUE(sim.WriteSettingsFile(dir.Path()));
  CLibcurlTool tool;
  std::string body;
  ASSERT_EQ(CURLE_OK, tool.httpGet(kv::net::GeoJsonUrl().c_str(), body, false));
  EXPECT_NE(std::string::npos, body.find("\"countryCode\":\"US\""));
  ASSERT_EQ(CURLE_OK, tool.httpGet(kv::net::GeoCsvUrl().c_str(), body, false));
  EXPECT_EQ(0u, body.find("success,"));
  ASSERT_EQ(CURLE_OK, tool.httpGet(kv::net::LogLocatorUrl().c_str(), body, false));
  EXPECT_EQ(sim.HttpBase(), body);
  ASSERT_EQ(CURLE_OK,
            tool.httpGet((kv::net::ProductQueryBase() + "/queryDownloaderV2?LanguageId=1033&SoftWareID=8946&SiteID=1")
                             .c_str(),
                         body, false));
  EXPECT_NE(std::string::npos, body.find("<Download_url>" + sim.HttpBase() + "/download/vexel_editor.exe<"));
  std::string reply;
  EXPECT_EQ(0, tool.HttpPost(kv::net::ExceptionReportUrl(), "pid=1", reply, nullptr));
  EXPECT_EQ(0, tool.HttpPost(kv::net::CollectorUrl(false), "{}", reply, nullptr));
  EXPECT_EQ("https", sim.RequestsTo("/collect").at(0).scheme);
}

}  // namespace
