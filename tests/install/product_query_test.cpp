// The product query's reply: extraction of the element and the parse into the configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config/configure.h"
#include "fake_window.h"
#include "install/checks.h"
#include "install/launch.h"
#include "install/locations.h"
#include "test_support.h"
#include "util/text.h"

namespace {

int Parse(CConfigure& config, const std::string& reply) {
  config.SetReplyBuffer(reply);
  return config.parseDownloadInfoXml();
}

std::wstring W(const std::string& s) { return FuntionImpl::Utf8ToWide(s); }

// Every path below `dir`.
std::set<std::string> Tree(const std::string& dir) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) paths.insert(entry.path().string());
  return paths;
}

}  // namespace

TEST(ProductReply, ExtractsExactlyTheElement) {
  std::string element;
  EXPECT_TRUE(CConfigure::ExtractDownloaderElement(
      "garbage<html><Downloader><Md5>abc</Md5></Downloader>trailing</Downloader>", element));
  EXPECT_EQ(element, "<Downloader><Md5>abc</Md5></Downloader>");
  // The closing tag is searched from 12 characters after the opening one.
  EXPECT_TRUE(CConfigure::ExtractDownloaderElement("<Downloader></Downloader>", element));
  EXPECT_EQ(element, "<Downloader></Downloader>");
  EXPECT_FALSE(CConfigure::ExtractDownloaderElement("", element));
  EXPECT_FALSE(CConfigure::ExtractDownloaderElement("<Downloader><Md5>abc</Md5>", element));
  EXPECT_FALSE(CConfigure::ExtractDownloaderElement("</Downloader><Downloader>", element));
}

TEST(ProductReply, ParseAppliesEveryChild) {
  CConfigure c;
  c.m_vecDownloadUrls = {L"https://old.example/a.exe"};
  ASSERT_EQ(Parse(c, "<Downloader>"
                     "<Downloader_id>117</Downloader_id><Software_id>6</Software_id><Site_id>9</Site_id>"
                     "<Software_name>Kestravian Vexel \xE2\x9C\x93</Software_name>"
                     "<Software_version>5.2.0</Software_version>"
                     "<Process_name>vexel\r\n.exe</Process_name>"
                     "<Install_url>https://i</Install_url>"
                     "<Download_url>https://www.x.com/a.exe\r\n</Download_url>"
                     "<Banner_url>https://b</Banner_url><Licensefile_url>https://l</Licensefile_url>"
                     "<Md5>abc</Md5><Filesize>5000000000</Filesize>"
                     "<Extra_download_url>https://cdn.x.com/a.exe</Extra_download_url>"
                     "<Cnet_download_url>https://c</Cnet_download_url><Md5_extra>def</Md5_extra>"
                     "<Downloader_type>2</Downloader_type><Unknown>zzz</Unknown>"
                     "</Downloader>"),
            1);
  EXPECT_EQ(c.m_nLoadState, CConfigure::kLoaded);
  EXPECT_EQ(c.m_nLoadSource, CConfigure::kFromReply);
  EXPECT_EQ(c.m_nDownloaderId, 117);
  EXPECT_EQ(c.m_nSoftwareId, 6);
  EXPECT_EQ(c.m_nSiteId, 9);
  EXPECT_EQ(c.m_strSoftwareName, L"Kestravian Vexel \u2713");
  EXPECT_EQ(c.m_strSoftwareVersion, L"5.2.0");
  EXPECT_EQ(c.m_strProcessName, L"vexel.exe");
  EXPECT_EQ(c.m_strInstallUrl, L"https://i");
  EXPECT_EQ(c.m_strDownloadUrl, L"https://www.x.com/a.exe");
  EXPECT_EQ(c.m_strBannerUrl, L"https://b");
  EXPECT_EQ(c.m_strLicensefileUrl, L"https://l");
  EXPECT_EQ(c.m_strMd5, L"abc");
  EXPECT_EQ(c.m_llFilesize, 5000000000LL);
  EXPECT_EQ(c.m_strExtraDownloadUrl, L"https://cdn.x.com/a.exe");
  EXPECT_EQ(c.m_strCnetDownloadUrl, L"https://c");
  EXPECT_EQ(c.m_strMd5Extra, L"def");
  EXPECT_EQ(c.m_nDownloaderType, 2);
  // The list is not cleared; the CDN-style URL is not added.
  EXPECT_EQ(c.m_vecDownloadUrls, (std::vector<std::wstring>{L"https://old.example/a.exe", L"https://www.x.com/a.exe"}));
}

TEST(ProductReply, EdgeCases) {
  struct Case {
    const char* what;
    std::string reply;
    int result;
    int loadState;
  } cases[] = {
      {"empty buffer", "", 0, CConfigure::kNotLoaded},
      {"not XML", "<Downloader><Md5>x</Downloader>", 0, CConfigure::kNotLoaded},
      {"no URLs still loads", "<Downloader><Md5>x</Md5></Downloader>", 1, CConfigure::kLoaded},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CConfigure c;
    c.m_nLoadState = CConfigure::kLoaded;
    EXPECT_EQ(Parse(c, k.reply), k.result);
    EXPECT_EQ(c.m_nLoadState, k.loadState);
    EXPECT_TRUE(c.m_vecDownloadUrls.empty());
  }
  CConfigure none;
  none.m_nLoadState = CConfigure::kLoaded;
  EXPECT_EQ(none.parseDownloadInfoXml(), 0);
  EXPECT_EQ(none.m_nLoadState, CConfigure::kNotLoaded);

  // Numbers that are not numbers leave their field; the last of two children wins; text children
  // without text give empty values; a product name of 259 characters is taken (an overlong one makes
  // the reply unusable: HostileNamesAreRefused).
  CConfigure c;
  c.m_llFilesize = 77;
  c.m_nSiteId = 5;
  c.m_strSoftwareName = L"Kestravian Vexel";
  ASSERT_EQ(Parse(c, "<Downloader><Filesize>abc</Filesize><Site_id></Site_id><Md5>a</Md5><Md5>b</Md5>"
                     "<Install_url/></Downloader>"),
            1);
  EXPECT_EQ(c.m_llFilesize, 77);
  EXPECT_EQ(c.m_nSiteId, 5);
  EXPECT_EQ(c.m_strMd5, L"b");
  EXPECT_EQ(c.m_strInstallUrl, L"");
  EXPECT_EQ(c.m_strSoftwareName, L"Kestravian Vexel");
  ASSERT_EQ(Parse(c, "<Downloader><Software_name>" + std::string(259, 'n') + "</Software_name></Downloader>"), 1);
  EXPECT_EQ(c.m_strSoftwareName.size(), 259u);
}

// Names of a reply that are not one plain name: the reply is unusable as a whole (the embedded
// values stay, the load state says "not loaded"), and such a name, wherever it comes from, gives no
// install directory: nothing is created, and nothing is launched, outside the product's folder.
TEST(ProductReply, HostileNamesAreRefused) {
  kv::test::Sandbox box;
  kv::test::RecordingWebLog web;
  auto log = kv::test::RecordingUserLog(web);
  const std::string root = box.Root() + "/opt/Kestravian";
  // The product folder, and a file where "../../../evil" below it points.
  std::filesystem::create_directories(root + "/Kestravian Vexel");
  std::ofstream(box.Root() + "/evil") << "#!/bin/sh\n";
  const struct {
    const char* what;
    std::string value;
  } values[] = {{"empty", ""},
                {"dot dot", ".."},
                {"parent path", "../../../evil"},
                {"slash", "a/b"},
                {"backslash", "a\\b"},
                {"control character", "a\tb"},
                {"delete character", "a\x7f" "b"},
                {"over-long", std::string(260, 'n')}};
  const std::string fields[] = {"Software_name", "Software_version", "Process_name"};
  const std::set<std::string> before = Tree(box.Root());
  for (const auto& v : values) {
    SCOPED_TRACE(v.what);
    EXPECT_EQ(kv::install::InstallDirectory(W(root), W(v.value)), L"");
    for (const std::string& field : fields) {
      SCOPED_TRACE(field);
      kv::test::FakeWindow window(*log);
      window.m_labels.labels = {{"Software_name", L"Kestravian Vexel"}};
      window.Configure().LoadStartupSettings(window.m_labels);
      window.SetInstallPathText(W(root));
      EXPECT_EQ(Parse(window.Configure(), "<Downloader><Md5>fresh</Md5><Process_name>ok.exe</Process_name><" + field +
                                              ">" + v.value + "</" + field + "></Downloader>"),
                0);
      const ConfigureFields f = window.Configure().Snapshot();
      EXPECT_EQ(f.m_nLoadState, CConfigure::kNotLoaded);
      EXPECT_EQ(f.m_strSoftwareName, L"Kestravian Vexel");
      EXPECT_TRUE(f.m_strSoftwareVersion.empty());
      EXPECT_TRUE(f.m_strProcessName.empty());
      EXPECT_TRUE(f.m_strMd5.empty());
    }
    // The same name reaching the description by another road (the configuration file) still
    // installs nothing and launches nothing.
    kv::test::FakeWindow window(*log);
    window.SetInstallPathText(W(root));
    window.Configure().Update([&](ConfigureFields& f) {
      f.m_nLoadState = CConfigure::kLoaded;
      f.m_strSoftwareName = W(v.value);
      f.m_strProcessName = L"evil";
    });
    EXPECT_FALSE(kv::install::PrepareInstall(window));
    std::wstring subExe;
    int subId = 0;
    EXPECT_EQ(kv::install::GetMainExe(window, subExe, subId), L"");
    EXPECT_EQ(kv::install::UninstallKeyOf(W(v.value)), L"");
    window.Configure().Update([&](ConfigureFields& f) {
      f.m_strSoftwareName = L"Kestravian Vexel";
      f.m_strProcessName = W(v.value);
    });
    EXPECT_EQ(kv::install::GetMainExe(window, subExe, subId), L"");
  }
  EXPECT_EQ(Tree(box.Root()), before);
  log->WaitThreadForExit();
}
