/*
 * Tests GetCbsPrivacy and GetCbsBanner against a local vendor simulator whose JSON scenario sets
 * the replies. Each test starts the simulator, writes a settings file that points the endpoints at
 * it, and then calls one or both functions with a FakeWindow. They then check what landed in the
 * window's config, its queued events and posted messages, the captured log lines, the requests the
 * simulator saw, and the files in the download folder. The transfer and retry timings are
 * shortened in SetUp and reset in TearDown around each test.
 */
#include "remote/cbs_content.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/vendor_sim.h"
#include "net/libcurl_tool.h"
#include "remote/signed_request.h"
#include "remote_test_support.h"

namespace {

using kv::remote::testing::Base64Of;
using kv::remote::testing::Event;
using kv::remote::testing::FakeWindow;
using kv::remote::testing::LogCapture;
using kv::remote::testing::TempDir;
using kv::remote::testing::TinyPng;
using kv::test::VendorSim;

namespace fs = std::filesystem;

// One local server per test, with every endpoint of the settings pointed at it, fast time-outs and
// no retry pause.
class CbsTest : public ::testing::Test {
 protected:
  // Must run before any fetch: it builds the simulator, writes the settings file into the temp
  // folder, and sets the pid that each signed query starts with. The two default URLs set here are
  // what lookups fall back to when nothing is stored.
  void Start(const std::string& scenario) {
    sim = std::make_unique<VendorSim>(scenario, false);
    ASSERT_TRUE(sim->Started()) << sim->StartError();
    ASSERT_TRUE(sim->WriteSettingsFile(dir.Path(), false));
    window.config.m_nMainPid = 8946;
    window.config.m_strPrivacyUrl = L"https://default/privacy";
    window.config.m_strLicenseUrl = L"https://default/terms";
  }
  // A 2000 ms limit on string transfers and a zero retry pause keep the retry tests fast.
  void SetUp() override {
    kv::net::TransferTimeouts t;
    t.stringTotalMs = 2000;
    kv::net::SetTransferTimeoutsForTesting(t);
    kv::remote::SetRemoteTimingsForTesting({std::chrono::milliseconds(0)});
  }
  // Puts the process-wide timings back so other test suites run with the real values.
  void TearDown() override {
    kv::net::ResetTransferTimeouts();
    kv::remote::ResetRemoteTimings();
  }
  // Widens the temp path one char at a time and adds /dl, the folder the FakeWindow is given for
  // downloads.
  std::wstring Folder() const { return std::wstring(dir.Path().begin(), dir.Path().end()) + L"/dl"; }
  std::string FolderUtf8() const { return dir.Path() + "/dl"; }
  // Names of the files in the download folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form yields no names when the folder does not exist, and sorting makes the
    // list comparable.
    for (const auto& e : fs::directory_iterator(FolderUtf8(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before window because members are initialised in order and window's Folder() reads
  // dir.
  TempDir dir;
  FakeWindow window{Folder()};
  std::unique_ptr<VendorSim> sim;
  LogCapture log;
};

TEST_F(CbsTest, PrivacyTwoLanguagesFillTwoEntriesAndTheRequestIsSigned) {
  Start(R"({"privacy": [
      {"lang_code": "en", "urls": [{"field": "p", "url": "https://x/en/p"}, {"field": "tc", "url": "https://x/en/tc"}]},
      {"lang_code": "ja", "urls": [{"field": "tc", "url": "https://x/ja/tc"}, {"field": "p", "url": "https://x/ja/p"},
                                   {"field": "other", "url": "https://x/ignored"}]}]})");
  EXPECT_EQ(0, kv::remote::GetCbsPrivacy(window));
  EXPECT_EQ(L"https://x/en/p", window.config.GetPrivacyUrl("en"));
  EXPECT_EQ(L"https://x/en/tc", window.config.GetLicenseUrl("en"));
  EXPECT_EQ(L"https://x/ja/p", window.config.GetPrivacyUrl("ja"));
  EXPECT_EQ(L"https://x/ja/tc", window.config.GetLicenseUrl("ja"));
  EXPECT_EQ(L"https://default/privacy", window.config.GetPrivacyUrl("fr"));
  EXPECT_TRUE(window.events.empty());
  EXPECT_TRUE(log.Contains(" Get Cbs tcp2: 1, 0"));
  EXPECT_TRUE(log.Contains(" Get Cbs tcp3: 2, other, 17"));

  const auto requests = sim->RequestsTo("/api/v1/user_privacy_info");
  ASSERT_EQ(1u, requests.size());
  const std::string& q = requests[0].query;
  // The signature is the MD5 of everything before "&verify=" with the sign suffix appended; the 8
  // skips the length of "&verify=" itself.
  const std::size_t verify = q.find("&verify=");
  ASSERT_NE(std::string::npos, verify);
  // rfind(..., 0) equal to 0 means the query begins with that text.
  EXPECT_EQ(0u, q.rfind("parent_pid=8946&timestamp=", 0));
  EXPECT_EQ(kv::remote::testing::Md5Of(q.substr(0, verify) + kv::remote::DataServiceSignSuffix()), q.substr(verify + 8));
}

// An empty or missing URL queues a FlowError event instead of being stored, and the entries that
// are not objects or have wrong types do not stop the German privacy URL from being saved.
TEST_F(CbsTest, EmptyLicenseAddressQueuesDL005AndStoresThePrivacyAddress) {
  Start(R"({"privacy": [
      {"lang_code": "de", "urls": [{"field": "p", "url": "https://x/de/p"}, {"field": "tc", "url": ""}]},
      {"lang_code": "fr", "urls": [{"field": "p", "url": ""}, {"field": "tc"}]},
      "not an object", {"lang_code": 7, "urls": "not a list"}]})");
  kv::remote::GetCbsPrivacy(window);
  EXPECT_EQ(L"https://x/de/p", window.config.GetPrivacyUrl("de"));
  // Here the 0 in the tcp3 line is the length of the empty "tc" URL, which sits at index 1.
  EXPECT_EQ(L"https://default/terms", window.config.GetLicenseUrl("de"));  // empty falls back
  const std::vector<Event> expected = {{"Other", "FlowError", "DL005"},
                                       {"Other", "FlowError", "DL004"},
                                       {"Other", "FlowError", "DL005"}};
  // The whole vector is compared, so both the order and the number of events count.
  EXPECT_EQ(expected, window.events);
  EXPECT_TRUE(log.Contains(" Get Cbs tcp3: 1, tc, 0"));
}

// A reply carrying a non-200 "code" is logged verbatim under each call's own prefix, and neither
// the config nor the window's posted messages change.
TEST_F(CbsTest, ErrorReplyLogsTheBodyAndStoresNothing) {
  const std::string body = R"({"code":500,"msg":"denied"})";
  Start(R"({"paths": {"/api/v1/user_privacy_info": {"body": "{\"code\":500,\"msg\":\"denied\"}"},
                      "/api/v1/banners": {"body": "{\"code\":500,\"msg\":\"denied\"}"}}})");
  kv::remote::GetCbsPrivacy(window);
  kv::remote::GetCbsBanner(window);
  EXPECT_TRUE(log.Contains(" Get Cbs tcp fail: " + body));
  EXPECT_TRUE(log.Contains(" Get Cbs Ban fail: " + body));
  EXPECT_EQ(L"https://default/privacy", window.config.GetPrivacyUrl("en"));
  EXPECT_TRUE(window.config.GetBanners().empty());
  EXPECT_TRUE(window.posted.empty());
}

TEST_F(CbsTest, CodeTwoHundredIsNotAnError) {
  // An object reply with "code" 200 passes the check but carries no entries.
  Start(R"({"paths": {"/api/v1/user_privacy_info": {"body": "{\"code\":200,\"data\":[]}"}}})");
  kv::remote::GetCbsPrivacy(window);
  // No fail line means the code check passed and the empty data array simply stored nothing.
  EXPECT_TRUE(log.StartingWith(" Get Cbs tcp fail: ").empty());
}

// A body that is not JSON gives one tcp2 line and one Ban2 line, each starting with 0, and stores
// nothing.
TEST_F(CbsTest, NonJsonBodyLogsZeroAndStoresNothing) {
  Start(R"({"paths": {"/api/v1/user_privacy_info": {"garbage": true}, "/api/v1/banners": {"garbage": true}}})");
  kv::remote::GetCbsPrivacy(window);
  kv::remote::GetCbsBanner(window);
  const auto tcp2 = log.StartingWith(" Get Cbs tcp2: ");
  ASSERT_EQ(1u, tcp2.size());
  EXPECT_EQ(0u, tcp2[0].rfind(" Get Cbs tcp2: 0, ", 0));
  EXPECT_EQ(1u, log.StartingWith(" Get Cbs Ban2: 0, ").size());
  EXPECT_EQ(L"https://default/privacy", window.config.GetPrivacyUrl("en"));
  EXPECT_TRUE(window.config.GetBanners().empty());
}

TEST_F(CbsTest, DeeplyNestedReplyIsRefusedLikeAnyMalformedOne) {
  // 5000 levels of nested arrays must be refused like any malformed body, not parsed through.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  Start(R"({"paths": {"/api/v1/user_privacy_info": {"body": ")" + deep + R"("}}})");
  kv::remote::GetCbsPrivacy(window);
  EXPECT_EQ(1u, log.StartingWith(" Get Cbs tcp2: 0, ").size());
}

TEST_F(CbsTest, UnreachableServiceMakesThreeAttemptsThenEnds) {
  Start("{}");
  // Overwrites the settings that Start wrote, so the data service points at port 1, where nothing
  // listens.
  dir.Write("kv_settings.ini", "[Endpoints]\nDataService=http://127.0.0.1:1\n");
  kv::remote::GetCbsPrivacy(window);
  // Three attempts and then the call gives up; with no body received, no tcp2 line is written.
  EXPECT_EQ(3u, log.StartingWith(" Get Cbs tcp1: ").size());
  EXPECT_TRUE(log.StartingWith(" Get Cbs tcp2: ").empty());
}

TEST_F(CbsTest, EmptyBodyIsRetriedAndTheSecondAnswerUsed) {
  // The simulator answers first with an empty body and then with the list, so an empty body counts
  // as a failed attempt.
  Start(R"({"paths": {"/api/v1/user_privacy_info": {"body": "", "responses": [{"body": ""},
      {"body": "[{\"lang_code\":\"it\",\"urls\":[{\"field\":\"p\",\"url\":\"https://x/it\"}]}]"}]}}})");
  kv::remote::GetCbsPrivacy(window);
  EXPECT_EQ(L"https://x/it", window.config.GetPrivacyUrl("it"));
  EXPECT_EQ(2u, log.StartingWith(" Get Cbs tcp1: ").size());
}

// Banner 1 is served by the simulator's default handler and banner 2 from the base64 PNG under
// /img. Once every banner is stored, one UM_BANNERS_READY message is posted with 0 as its
// parameter.
TEST_F(CbsTest, AllBannersStoredPostsTheMessage) {
  Start(R"({"banners": [
      {"banner_url": "{{http}}/banners/1.png", "jump_url": "https://x/j1", "prompt": "Caf\u00e9", "sort": 1},
      {"banner_url": "{{http}}/img/2.jpg", "jump_url": "https://x/j2", "prompt": "Two", "sort": 2}],
    "paths": {"/img/2.jpg": {"body_base64": ")" + Base64Of(TinyPng()) + R"("}}})");
  // The window language becomes the lang_code=ja that opens the banner query checked at the end.
  window.language = Lang_Japanese;
  EXPECT_EQ(0, kv::remote::GetCbsBanner(window));
  ASSERT_EQ(1u, window.posted.size());
  EXPECT_EQ(kv::remote::UM_BANNERS_READY, window.posted[0].first);
  EXPECT_EQ(0u, window.posted[0].second);
  const auto b1 = window.config.GetBanner(1);
  ASSERT_TRUE(b1.has_value());
  EXPECT_EQ(L"Café", b1->prompt);
  EXPECT_EQ(L"https://x/j1", b1->jumpUrl);
  EXPECT_EQ(Folder() + L"/1.png", b1->localPath);
  const auto b2 = window.config.GetBanner(2);
  ASSERT_TRUE(b2.has_value());
  // Each file is named after its sort plus the URL's extension, not after the URL's file name.
  EXPECT_EQ(Folder() + L"/2.jpg", b2->localPath);  // saved under the sort, with the URL's extension
  EXPECT_EQ((std::vector<std::string>{"1.png", "2.jpg"}), Files());
  EXPECT_TRUE(log.Contains(" Get Cbs Ban 2 Success"));
  ASSERT_EQ(1u, sim->RequestsTo("/api/v1/banners").size());
  EXPECT_EQ(0u, sim->RequestsTo("/api/v1/banners")[0].query.rfind("lang_code=ja&parent_pid=8946&timestamp=", 0));
}

// The server resets the connection after 100 of 5000 bytes, so banner 2 is tried three times and
// then dropped. Because not all banners arrived, no message is posted and no partial file is left
// behind.
TEST_F(CbsTest, OneOfThreeNeverDownloadsTwoStoredNoMessage) {
  Start(R"({"banners": [
      {"banner_url": "{{http}}/banners/1.png", "sort": 1},
      {"banner_url": "{{http}}/broken/2.png", "sort": 2},
      {"banner_url": "{{http}}/banners/3.png", "sort": 3}],
    "paths": {"/broken/2.png": {"size": 5000, "reset_after_bytes": 100}}})");
  kv::remote::GetCbsBanner(window);
  EXPECT_TRUE(window.config.GetBanner(1).has_value());
  EXPECT_FALSE(window.config.GetBanner(2).has_value());
  EXPECT_TRUE(window.config.GetBanner(3).has_value());
  EXPECT_TRUE(window.posted.empty());
  EXPECT_EQ(3u, sim->RequestsTo("/broken/2.png").size());
  EXPECT_TRUE(log.Contains(" Get Cbs Ban4: 1/3, 2/3"));
  EXPECT_EQ((std::vector<std::string>{"1.png", "3.png"}), Files());
}

// The fetched body is not an image, so banner 2 is not stored and the valid 2.png already on disk
// must keep its bytes. The bad download therefore never replaces the file on disk.
TEST_F(CbsTest, DownloadThatIsNotAnImageIsNotStored) {
  Start(R"({"banners": [
      {"banner_url": "{{http}}/banners/1.png", "sort": 1},
      {"banner_url": "{{http}}/fake/2.png", "sort": 2}],
    "paths": {"/fake/2.png": {"body": "<html>not an image</html>"}}})");
  // A good image from an earlier run under the same name survives the bad download.
  fs::create_directories(FolderUtf8());
  std::ofstream(FolderUtf8() + "/2.png", std::ios::binary) << TinyPng();
  kv::remote::GetCbsBanner(window);
  EXPECT_TRUE(window.config.GetBanner(1).has_value());
  EXPECT_FALSE(window.config.GetBanner(2).has_value());
  EXPECT_TRUE(window.posted.empty());
  EXPECT_EQ(1u, sim->RequestsTo("/fake/2.png").size());  // a download that arrived is not retried
  EXPECT_TRUE(log.Contains(" Get Cbs Ban 1 Fail"));
  EXPECT_EQ((std::vector<std::string>{"1.png", "2.png"}), Files());
  std::ifstream in(FolderUtf8() + "/2.png", std::ios::binary);
  EXPECT_EQ(TinyPng(), std::string(std::istreambuf_iterator<char>(in), {}));
}

// A valid PNG of `width` x `height` black pixels: a few kilobytes that decode to many megabytes.
std::string BlackPng(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // A failed save leaves the buffer null, which gives an empty string instead of a crash on
  // construction.
  std::string out(buffer != nullptr ? buffer : "", size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// 8000x300 is only 2,400,000 pixels but is wider than 4096, while 3000x2000 stays inside 4096 a
// side but comes to 6,000,000 pixels, over 4194304. Both are refused from their headers and are
// not retried, so each is fetched once.
TEST_F(CbsTest, BannerAboveThePixelBoundIsRefusedUndecodedAndCountsAsFailed) {
  Start(R"({"banners": [
      {"banner_url": "{{http}}/banners/1.png", "sort": 1},
      {"banner_url": "{{http}}/wide/2.png", "sort": 2},
      {"banner_url": "{{http}}/vast/3.png", "sort": 3}],
    "paths": {"/wide/2.png": {"body_base64": ")" + Base64Of(BlackPng(8000, 300)) + R"("},
              "/vast/3.png": {"body_base64": ")" + Base64Of(BlackPng(3000, 2000)) + R"("}}})");
  kv::remote::GetCbsBanner(window);
  EXPECT_TRUE(window.config.GetBanner(1).has_value());
  EXPECT_FALSE(window.config.GetBanner(2).has_value());
  EXPECT_FALSE(window.config.GetBanner(3).has_value());
  EXPECT_TRUE(window.posted.empty());  // like any failed banner: the carousel is not told all arrived
  EXPECT_EQ(1u, sim->RequestsTo("/wide/2.png").size());
  EXPECT_TRUE(log.Contains(" Banner image refused: image size 8000x300 refused (at most 4096 a side and 4194304 pixels)"));
  EXPECT_TRUE(log.Contains(" Banner image refused: image size 3000x2000 refused (at most 4096 a side and 4194304 pixels)"));
  // Both refused banners log the same fail line, so there are two of them.
  EXPECT_EQ(2u, log.StartingWith(" Get Cbs Ban 1 Fail").size());
  EXPECT_EQ((std::vector<std::string>{"1.png"}), Files());
}

TEST_F(CbsTest, HostileBannerUrlCannotLeaveTheDownloadFolder) {
  Start(R"({"banners": [
      {"banner_url": "{{http}}/banners/x.png/../../../../escape", "sort": 4},
      {"banner_url": "{{http}}/banners/5.png?name=../../escape.png", "sort": 5},
      {"banner_url": "file://)" + FolderUtf8() + R"(/../secret.png", "sort": 6}],
    "paths": {"/escape": {"body_base64": ")" + Base64Of(TinyPng()) + R"("}}})");
  std::ofstream(dir.Path() + "/secret.png", std::ios::binary) << TinyPng();
  kv::remote::GetCbsBanner(window);
  const auto b4 = window.config.GetBanner(4);
  const auto b5 = window.config.GetBanner(5);
  ASSERT_TRUE(b4.has_value());
  ASSERT_TRUE(b5.has_value());
  EXPECT_EQ(Folder() + L"/4", b4->localPath);
  EXPECT_EQ(Folder() + L"/5.png", b5->localPath);
  EXPECT_EQ((std::vector<std::string>{"4", "5.png"}), Files());
  EXPECT_FALSE(fs::exists(dir.Path() + "/escape"));
  EXPECT_FALSE(fs::exists(dir.Path() + "/escape.png"));
  // Only web addresses are fetched: a local image named by the reply is never copied.
  EXPECT_FALSE(window.config.GetBanner(6).has_value());
  EXPECT_EQ(3u, log.StartingWith(" Banner url is not http(s)").size());
  EXPECT_TRUE(window.posted.empty());
}

// With an empty download folder, GetCbsBanner logs and stores nothing, and requests no images.
TEST_F(CbsTest, NoDownloadFolderStoresNothing) {
  Start("{}");
  FakeWindow noFolder{L""};
  noFolder.config.m_nMainPid = 8946;
  kv::remote::GetCbsBanner(noFolder);
  EXPECT_TRUE(noFolder.config.GetBanners().empty());
  EXPECT_TRUE(log.Contains(" Get Cbs Ban no download folder"));
  EXPECT_TRUE(sim->RequestsTo("/banners/1.png").empty());
}

// The name is the sort, plus an extension taken only from the last path segment before any query
// or fragment. It must be short and plain, keeps its case, and is dropped if it is empty, too
// long, escaped or not ASCII. A negative sort keeps its minus sign.
TEST(BannerImageFileNameTest, OnlyTheSortAndAPlainExtension) {
  struct Case {
    int sort;
    const char* url;
    const wchar_t* name;
  } cases[] = {
      {2, "https://h/a/b.jpg", L"2.jpg"},
      {1, "https://h/a/b.JPEG", L"1.JPEG"},
      {3, "https://h/a/b.png?x=1.exe", L"3.png"},
      {4, "https://h/a/b.png#frag.sh", L"4.png"},
      {5, "https://h/a.b/c", L"5"},
      {6, "https://h/a/b.toolong", L"6"},
      {7, "https://h/a/b.p/g", L"7"},
      {8, "https://h/a/b.", L"8"},
      {9, "https://h/a/b.p%2fg", L"9"},
      {10, "https://h/a/b..", L"10"},
      {-1, "https://h/a/b.gif", L"-1.gif"},
      {11, "no-dots-or-slashes", L"11"},
      {12, "https://h/a/b.\xe2\x80\xa8", L"12"},
  };
  // The URL is printed with any failure so that the failing case is easy to find.
  for (const auto& c : cases) EXPECT_EQ(c.name, kv::remote::BannerImageFileName(c.sort, c.url)) << c.url;
}

}  // namespace
