#include "config/download_host_type.h"

#include "common/test_support.h"
#include "config/configure.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(DownloadHostTypeTest, HostKinds) {
  kv::test::SettingsDir dir("kv-config-test");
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

}  // namespace
