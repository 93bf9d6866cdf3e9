/*
 * Unit tests for CConfigure and XmlLabelSource. Each test either builds a label file in the
 * shipped layout or loads the embedded one, then runs the startup or the full load. The tests
 * check which fields each load sets or resets, the number, colour and list parsers, and the
 * printed content lines. They also cover the privacy and banner lookup tables, the id groups, and
 * the query and reply buffers. One test races a writer that parses replies against reader threads
 * taking snapshots, and checks that every snapshot comes from a single reply. Expected values of
 * the shipped file are written out literally.
 */
#include "config/configure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "config/label_source.h"
#include "util/text.h"

using kv::config::XmlLabelSource;

namespace {

// A configuration file of the shipped layout holding the given labels.
XmlLabelSource Labels(const std::string& labels) {
  XmlLabelSource source;
  // A UTF-8 byte order mark and an XML declaration come first, then the labels inside a hidden
  // VerticalLayout named Product_config nested in an outer VerticalLayout.
  const std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<VerticalLayout>"
                          "<VerticalLayout name=\"Product_config\" visible=\"false\">" +
                          labels + "</VerticalLayout></VerticalLayout>";
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a void function; a parse
  // failure is reported and the test goes on.
  EXPECT_TRUE(source.Parse(xml));
  return source;
}

XmlLabelSource Shipped() {
  XmlLabelSource source;
  EXPECT_TRUE(kv::config::LoadEmbeddedLabels(source));
  return source;
}

// In the shipped file both the remote path and Extra_download_url hold this URL, so several tests
// compare against it.
const std::wstring kPackageUrl = L"https://download.kestravian.com/downloads/vexel/vexel_editor.exe";

}  // namespace

TEST(Configure, DefaultsBeforeAnyLoad) {
  CConfigure c;
  // Before any load: load state 1, source 0, downloader type 3, and no reply buffer.
  EXPECT_EQ(c.m_nLoadState, 1);
  EXPECT_EQ(c.m_nLoadSource, 0);
  EXPECT_EQ(c.m_nDownloaderType, 3);
  EXPECT_EQ(c.m_nDownloaderId, 0);
  EXPECT_TRUE(c.m_vecDownloadUrls.empty());
  EXPECT_FALSE(c.GetReplyBuffer().has_value());
}

TEST(Configure, ShippedFileStartupLoad) {
  CConfigure c;
  // The startup load fills identity, language, theme and link fields but not product fields, as
  // the checks below show.
  c.LoadStartupSettings(Shipped());
  EXPECT_EQ(c.m_nDownloaderId, 576);
  EXPECT_EQ(c.m_nSiteId, 1);
  EXPECT_EQ(c.m_nLanguageId, 1033);
  EXPECT_EQ(c.m_nGifDuration, 3);
  EXPECT_EQ(c.m_nNeedStartFlag, 1);
  EXPECT_EQ(c.m_nAdminFlag, 0);
  EXPECT_EQ(c.m_nMainPid, 8946);
  EXPECT_EQ(c.m_nIsToolkit, 0);
  EXPECT_EQ(c.m_nStartSubProgram, 0);
  EXPECT_EQ(c.m_vecLanguageStr.size(), 15u);
  EXPECT_EQ(c.m_vecLanguageStr.front(), L"en");
  EXPECT_EQ(c.m_vecLanguageStr.back(), L"th");
  EXPECT_TRUE(c.m_vecForbidCountries.empty());
  EXPECT_EQ(c.m_dwThemeColor, 0xFF4778FFu);
  EXPECT_EQ(c.m_strSoftwareName, L"Kestravian Vexel");
  EXPECT_EQ(c.m_strExtraDownloadUrl, kPackageUrl);
  EXPECT_EQ(c.m_strPrivacyUrl, L"https://www.kestravian.com/privacy-policy/");
  EXPECT_EQ(c.m_strLicenseUrl, L"https://www.kestravian.com/terms-and-conditions/");
  // The startup load reads no product fields and leaves the load state alone.
  EXPECT_TRUE(c.m_strDownloadUrl.empty());
  EXPECT_EQ(c.m_nLoadState, 1);
  EXPECT_EQ(c.m_nLoadSource, 0);
}

TEST(Configure, ShippedFileFullLoadKeepsTheSameUrlTwice) {
  CConfigure c;
  ASSERT_TRUE(c.LoadFromConfigureFile(Shipped()));
  // A full load sets both load state and load source to 2; source 2 prints as "File" in
  // ContentLines.
  EXPECT_EQ(c.m_nLoadState, 2);
  EXPECT_EQ(c.m_nLoadSource, 2);
  EXPECT_EQ(c.m_nDownloaderType, 1);
  EXPECT_EQ(c.m_strSoftwareVersion, L"1.0.0.0");
  EXPECT_EQ(c.m_strProcessName, L"Vexel PDF Editor.exe");
  EXPECT_EQ(c.m_llFilesize, 0);
  // Both URLs are appended although they are equal, so duplicates are kept.
  EXPECT_EQ(c.m_vecDownloadUrls, (std::vector<std::wstring>{kPackageUrl, kPackageUrl}));
}

TEST(Configure, FullLoadResetsWhatTheFileLacks) {
  CConfigure c;
  // Preset values show that a full load resets fields whose labels are absent, unlike
  // StartupLoadLeavesAbsentLabelsAlone.
  c.m_strMd5 = L"old";
  c.m_nSoftwareId = 9;
  c.m_llFilesize = 77;
  c.m_vecDownloadUrls = {L"https://old/"};
  c.LoadFromConfigureFile(Labels(R"(<Label name="Download_url" text="https://dl.host/a.exe" />)"
                                 R"(<Label name="Extra_download_url" text="https://download.host/a.exe" />)"));
  EXPECT_TRUE(c.m_strMd5.empty());
  EXPECT_EQ(c.m_nSoftwareId, 0);
  EXPECT_EQ(c.m_llFilesize, 0);
  // The CDN-style URL is left out; a host that merely starts with "download." is an origin.
  EXPECT_EQ(c.m_vecDownloadUrls, (std::vector<std::wstring>{L"https://download.host/a.exe"}));
}

TEST(Configure, DownloadUrlListSkipsCdnAndEmpty) {
  // Each case gives the two URL fields and the list AppendDownloadUrls must build from an empty
  // list.
  struct Case {
    std::wstring download, extra;
    std::vector<std::wstring> list;
  } cases[] = {
      {L"https://cdn.h/a.exe", L"https://o.h/a.exe", {L"https://o.h/a.exe"}},
      {L"https://o.h/a.exe", L"", {L"https://o.h/a.exe"}},
      {L"", L"", {}},
      {L"https://a.h/x//dl.y", L"https://b.h/b.exe", {L"https://b.h/b.exe"}},
  };
  // The fourth case has "//dl." in the path, not the host, yet that URL is still left out.
  for (const Case& k : cases) {
    CConfigure c;
    c.m_strDownloadUrl = k.download;
    c.m_strExtraDownloadUrl = k.extra;
    c.AppendDownloadUrls();
    EXPECT_EQ(c.m_vecDownloadUrls, k.list) << FuntionImpl::WideToUtf8(k.download);
  }
}

TEST(Configure, StartupLoadLeavesAbsentLabelsAlone) {
  CConfigure c;
  // Presets show that the startup load only changes fields whose labels are present.
  c.m_nSiteId = 42;
  c.m_strSoftwareName = L"kept";
  c.LoadStartupSettings(Labels(R"(<Label name="Downloader_id" text="7" />)"));
  EXPECT_EQ(c.m_nDownloaderId, 7);
  EXPECT_EQ(c.m_nSiteId, 42);
  EXPECT_EQ(c.m_strSoftwareName, L"kept");
}

TEST(Configure, ListsKeepTrailingEmptyEntry) {
  CConfigure c;
  c.LoadStartupSettings(Labels(R"(<Label name="ForbidCountries" text="CN,RU," />)"
                               R"(<Label name="Language_str" text="en#" />)"));
  // A trailing separator yields a trailing empty entry; ForbidCountries splits on ',' and
  // Language_str on '#'.
  EXPECT_EQ(c.m_vecForbidCountries, (std::vector<std::wstring>{L"CN", L"RU", L""}));
  EXPECT_EQ(c.m_vecLanguageStr, (std::vector<std::wstring>{L"en", L""}));
  EXPECT_TRUE(c.IsForbidCountry(L"RU"));
  // The country match is case-sensitive.
  EXPECT_FALSE(c.IsForbidCountry(L"ru"));
  // An empty string gives no entries, while a lone separator gives two empty ones.
  EXPECT_EQ(CConfigure::SplitList(L"", L','), std::vector<std::wstring>{});
  EXPECT_EQ(CConfigure::SplitList(L",", L','), (std::vector<std::wstring>{L"", L""}));
  EXPECT_EQ(CConfigure::SplitList(L"a", L','), std::vector<std::wstring>{L"a"});
}

TEST(Configure, NumbersParseLikeTheFileExpects) {
  // Leading blanks are skipped, an optional sign is read, and then decimal digits up to the first
  // non-digit. The result is clamped to the int range. A blank after the sign gives 0, and "0x1F"
  // gives 0 because reading stops at the x.
  struct Case {
    std::wstring text;
    long long value;
  } cases[] = {
      {L"", 0},          {L"abc", 0},        {L"  42", 42},         {L"\t-7", -7},         {L"+5", 5},
      {L"12abc", 12},    {L"- 3", 0},        {L"0x1F", 0},          {L"99999999999", 2147483647},
      {L"-99999999999", -2147483647 - 1},
  };
  for (const Case& k : cases) EXPECT_EQ(CConfigure::ParseInt(k.text), k.value) << FuntionImpl::WideToUtf8(k.text);
  EXPECT_EQ(CConfigure::ParseInt64(L" 5000000000"), 5000000000LL);
  // ParseInt64 clamps to the 64-bit range in the same way.
  EXPECT_EQ(CConfigure::ParseInt64(L"99999999999999999999"), INT64_MAX);
  EXPECT_EQ(CConfigure::ParseInt64(L"-99999999999999999999"), INT64_MIN);
  // Hex is accepted with or without '#'. A bad digit gives 0, and a value too large for 32 bits
  // saturates, as the nine digits "1FF4778FF" show.
  EXPECT_EQ(CConfigure::ParseColor(L"#FF4778FF"), 0xFF4778FFu);
  EXPECT_EQ(CConfigure::ParseColor(L"ff0000"), 0xFF0000u);
  EXPECT_EQ(CConfigure::ParseColor(L"#zz"), 0u);
  EXPECT_EQ(CConfigure::ParseColor(L"#1FF4778FF"), 0xFFFFFFFFu);

  CConfigure c;
  // Through a full load, "12x" still yields 12 and "x1" yields 0.
  c.LoadFromConfigureFile(Labels(R"(<Label name="Filesize" text="12x" /><Label name="Site_id" text="x1" />)"));
  EXPECT_EQ(c.m_llFilesize, 12);
  EXPECT_EQ(c.m_nSiteId, 0);
}

TEST(Configure, PrintContentLines) {
  CConfigure c;
  // The first line names the load source: 0 gives Nothing and 1 gives XML.
  EXPECT_EQ(c.ContentLines().front(), " Configure Load From Nothing! ");
  c.m_nLoadSource = 1;
  EXPECT_EQ(c.ContentLines().front(), " Configure Load From XML! ");
  c.LoadFromConfigureFile(Shipped());
  // After a full load, source 2 prints File, and fields follow in a fixed order; empty fields
  // print nothing after the colon.
  const std::vector<std::string> expected = {
      " Configure Load From File! ",
      " [File ContentLength]: 0",
      " [Downloader Id]: 576",
      " [SoftWare Id]: 0",
      " [Site Id]: 1",
      " [Language Id]: 1033",
      " [Software Name]: Kestravian Vexel",
      " [Software Version]: 1.0.0.0",
      " [Remote Path]: https://download.kestravian.com/downloads/vexel/vexel_editor.exe",
      " [MD5 String]: ",
      " [Process Name]: Vexel PDF Editor.exe",
      " [Install Url]: ",
      " [Banner Url]: ",
      " [Licensefile Url]: ",
      " [Extra Download Url]: https://download.kestravian.com/downloads/vexel/vexel_editor.exe",
      " [Cnet Download Url]: ",
      " [MD5 Extra String]: ",
  };
  EXPECT_EQ(c.ContentLines(), expected);
}

TEST(Configure, PrivacyAndBannerTablesFallBack) {
  CConfigure c;
  // Each URL falls back on its own: an entry's empty privacy or license URL yields the default set
  // here.
  c.m_strPrivacyUrl = L"P0";
  c.m_strLicenseUrl = L"L0";
  c.SetPrivacy("en", L"P1", L"");
  EXPECT_EQ(c.GetPrivacyUrl("en"), L"P1");
  EXPECT_EQ(c.GetLicenseUrl("en"), L"L0");
  EXPECT_EQ(c.GetPrivacyUrl("fr"), L"P0");
  c.SetPrivacy("en", L"", L"L1");  // replaces the entry
  EXPECT_EQ(c.GetPrivacyUrl("en"), L"P0");
  EXPECT_EQ(c.GetLicenseUrl("en"), L"L1");

  // GetBanners orders banners so that sort 1 comes first, though it was set second.
  EXPECT_FALSE(c.GetBanner(2).has_value());
  c.SetBanner(2, BannerRecord{L"u", L"j", L"p", L"/tmp/2.jpg", 2});
  c.SetBanner(1, BannerRecord{L"u1", L"", L"", L"", 1});
  ASSERT_TRUE(c.GetBanner(2).has_value());
  EXPECT_EQ(c.GetBanner(2)->localPath, L"/tmp/2.jpg");
  EXPECT_EQ(c.GetBanners().size(), 2u);
  EXPECT_EQ(c.GetBanners().front().sort, 1);
}

TEST(Configure, IdGroups) {
  CConfigure c;
  // Group membership is a fixed id list, and the shipped id 576 is not in it.
  for (int id : {67, 68, 69, 128, 135, 157, 169, 226, 263, 285}) {
    c.m_nDownloaderId = id;
    EXPECT_TRUE(c.InDownloaderIdGroup()) << id;
  }
  c.m_nDownloaderId = 576;
  EXPECT_FALSE(c.InDownloaderIdGroup());
  for (int id : {54, 93, 118, 127, 133, 290}) {
    c.m_nSiteId = id;
    EXPECT_TRUE(c.InSiteIdGroup()) << id;
  }
  c.m_nSiteId = 1;
  EXPECT_FALSE(c.InSiteIdGroup());
}

TEST(Configure, QueryUrlAndReplyAreReplaced) {
  CConfigure c;
  c.SetQueryUrl("https://h/q?a=1");
  EXPECT_EQ(c.GetQueryUrl(), "https://h/q?a=1");
  // The second call replaces the first rather than appending.
  c.SetReplyBuffer("<Downloader>1</Downloader>");
  c.SetReplyBuffer("<Downloader>2</Downloader>");
  EXPECT_EQ(c.GetReplyBuffer().value(), "<Downloader>2</Downloader>");
}

// A reply parse racing readers: every snapshot holds the names of one reply, never a mix, and the
// fields of the startup load are never touched. (Run this binary under ThreadSanitizer too.)
TEST(Configure, ParseRacingReadersIsClean) {
  CConfigure c;
  // These startup fields must survive every parse; each snapshot checks them.
  c.LoadStartupSettings(Labels(R"(<Label name="Gif_duration" text="3" /><Label name="Language_str" text="en#de" />)"));
  const std::string replies[2] = {
      "<Downloader><Software_name>Alpha</Software_name><Software_version>1.0</Software_version>"
      "<Process_name>alpha.exe</Process_name><Download_url>https://www.a.com/a.exe</Download_url></Downloader>",
      "<Downloader><Software_name>Beta Suite</Software_name><Software_version>2.0</Software_version>"
      "<Process_name>beta.exe</Process_name><Download_url>https://www.b.com/b.exe</Download_url></Downloader>"};
  constexpr int kParses = 400;
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::atomic<int> reads{0};
  // The writer waits until both readers have taken a snapshot, so parsing overlaps reading.
  std::latch readersRunning(2);
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      // `first` forces one pass per reader, which counts the latch down exactly once, even if
      // `done` is already set.
      bool first = true;
      // Bounded by the writer: it ends after kParses parses, and every reader stops then.
      while (first || !done.load()) {
        const ConfigureFields f = c.Snapshot();
        const bool alpha = f.m_strSoftwareName == L"Alpha" && f.m_strSoftwareVersion == L"1.0" &&
                           f.m_strProcessName == L"alpha.exe";
        const bool beta = f.m_strSoftwareName == L"Beta Suite" && f.m_strSoftwareVersion == L"2.0" &&
                          f.m_strProcessName == L"beta.exe";
        // Matches snapshots taken before the first parse has stored any reply.
        const bool before = f.m_nLoadState == CConfigure::kNotLoaded && f.m_strSoftwareName.empty();
        if (!(alpha || beta || before) || f.m_nGifDuration != 3 || f.m_vecLanguageStr.size() != 2) ++mixed;
        // Called only to run read paths concurrently with parsing; the results are ignored.
        c.InSiteIdGroup();
        c.IsForbidCountry(L"CN");
        c.ContentLines();
        ++reads;
        if (first) readersRunning.count_down();
        first = false;
      }
    });
  }
  readersRunning.wait();
  for (int i = 0; i < kParses; ++i) {
    // Even i parses Alpha and odd i parses Beta; the last parse (i = 399) is Beta, which the final
    // checks expect.
    c.SetReplyBuffer(replies[i % 2]);
    EXPECT_EQ(c.parseDownloadInfoXml(), 1);
    // Keep the appended URL list short; a writer of its own kind.
    c.Update([](ConfigureFields& f) { f.m_vecDownloadUrls.clear(); });
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
  // Each reader makes at least one pass, so at least two reads are counted.
  EXPECT_GE(reads.load(), 2);
  const ConfigureFields last = c.Snapshot();
  EXPECT_EQ(last.m_strSoftwareName, L"Beta Suite");
  EXPECT_EQ(last.m_nLoadSource, CConfigure::kFromReply);
}

TEST(LabelSource, FirstLabelWinsAndMalformedXmlHoldsNothing) {
  // For duplicate names the first label wins; a label without text is found with an empty value.
  XmlLabelSource s = Labels(R"(<Label name="A" text="1" /><Label name="A" text="2" /><Label name="B" />)");
  std::wstring v;
  ASSERT_TRUE(s.FindLabel("A", v));
  EXPECT_EQ(v, L"1");
  ASSERT_TRUE(s.FindLabel("B", v));
  EXPECT_EQ(v, L"");
  v = L"kept";
  // A missing label leaves the output value untouched.
  EXPECT_FALSE(s.FindLabel("C", v));
  EXPECT_EQ(v, L"kept");
  // The unclosed label makes Parse fail and clears the labels held from before, so Size is 0.
  EXPECT_FALSE(s.Parse("<VerticalLayout><Label name=\"A\" text=\"1\">"));
  EXPECT_EQ(s.Size(), 0u);
}
