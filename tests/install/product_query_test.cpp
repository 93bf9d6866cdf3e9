// The product query's reply: extraction of the element and the parse into the configuration.
#include <gtest/gtest.h>

#include "config/configure.h"

namespace {

int Parse(CConfigure& config, const std::string& reply) {
  config.SetReplyBuffer(reply);
  return config.parseDownloadInfoXml();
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
  // without text give empty values; an overlong product name is refused.
  CConfigure c;
  c.m_llFilesize = 77;
  c.m_nSiteId = 5;
  c.m_strSoftwareName = L"Kestravian Vexel";
  ASSERT_EQ(Parse(c, "<Downloader><Filesize>abc</Filesize><Site_id></Site_id><Md5>a</Md5><Md5>b</Md5>"
                     "<Install_url/><Software_name>" + std::string(260, 'n') + "</Software_name></Downloader>"),
            1);
  EXPECT_EQ(c.m_llFilesize, 77);
  EXPECT_EQ(c.m_nSiteId, 5);
  EXPECT_EQ(c.m_strMd5, L"b");
  EXPECT_EQ(c.m_strInstallUrl, L"");
  EXPECT_EQ(c.m_strSoftwareName, L"Kestravian Vexel");
  ASSERT_EQ(Parse(c, "<Downloader><Software_name>" + std::string(259, 'n') + "</Software_name></Downloader>"), 1);
  EXPECT_EQ(c.m_strSoftwareName.size(), 259u);
}
