/*
 * Exercises the kit lookup: how a channel and symbol are cut from the executable name, how the kit
 * URL and local file names are built and checked, and how GetSubProgramInfoThreadFunc queries a
 * local VendorSim server and hands entries to a FakeWindow. The fixture shortens string-transfer
 * timeouts, writes the simulator's settings file into the temporary folder, gives the window an
 * executable name whose channel carries the symbol "pdf" and clears the locale territory; TearDown
 * restores timeouts and OS facts. Each test sets the simulator's JSON scenario, runs the function
 * synchronously and inspects the recorded requests, the window's entries and the captured log
 * lines.
 */
#include "remote/sub_program_info.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "common/vendor_sim.h"
#include "net/libcurl_tool.h"
#include "platform/system_info.h"
#include "remote_test_support.h"
#include "platform/os_locale.h"

namespace {

using kv::remote::SubProgramEntry;
using kv::remote::testing::FakeWindow;
using kv::remote::testing::LogCapture;
using kv::remote::testing::TempDir;
using kv::test::VendorSim;

TEST(SymbolTest, ChannelAndSymbolRules) {
  struct Case {
    const char* fileName;
    bool hasSeparator;
    const char* channel;
    const char* symbol;
  } cases[] = {
      {"product_setup_2ABCDEFGHIJKLMNOPQRSpdf.exe", true, "2ABCDEFGHIJKLMNOPQRSpdf", "pdf"},
      {"product_setup_2ABCDEFGHIJKLMNOPQRS.exe", true, "2ABCDEFGHIJKLMNOPQRS", ""},      // exactly 20
      {"product_setup_2ABCDEFGHIJKLMNOPQRSx.exe", true, "2ABCDEFGHIJKLMNOPQRSx", "x"},   // 21
      {"product_setup_1ABCDEFGHIJKLMNOPQRSpdf.exe", true, "1ABCDEFGHIJKLMNOPQRSpdf", ""},  // not "2"
      {"product_setup_2ABCDEFGHIJKLMNOPQRSpdf", true, "2ABCDEFGHIJKLMNOPQRSpdf", "pdf"},   // no "."
      {"a.b_2ABCDEFGHIJKLMNOPQRSpdf", true, "2ABCDEFGHIJKLMNOPQRSpdf", "pdf"},             // "." before "_"
      {"setup_2ABCDEFGHIJKLMNOPQRSpdf.v2.exe", true, "2ABCDEFGHIJKLMNOPQRSpdf.v2", "pdf.v2"},
      {"vexelsetup.exe", false, "", ""},
      {"setup_.exe", true, "", ""},
  };
  // The channel is the text after the last "_" up to the last "." that follows it, or the whole
  // rest when none follows; the symbol is whatever comes after the first 20 characters, and only
  // when the channel starts with "2".
  for (const auto& c : cases) {
    // Pre-filled so the cases show the output is always overwritten, with empty text when the name
    // has no "_".
    std::string channel = "stale";
    EXPECT_EQ(c.hasSeparator, kv::remote::ChannelText(c.fileName, channel)) << c.fileName;
    EXPECT_EQ(c.channel, channel) << c.fileName;
    EXPECT_EQ(c.symbol, kv::remote::SymbolOfChannel(channel)) << c.fileName;
  }
  // Counted in characters: twenty two-byte characters are still exactly twenty.
  std::string twenty = "2";
  // Nineteen two-byte characters after the "2" make 20 characters in 39 bytes, so no symbol; one
  // more becomes the symbol.
  for (int i = 0; i < 19; ++i) twenty += "\xc3\xa9";
  EXPECT_EQ("", kv::remote::SymbolOfChannel(twenty));
  EXPECT_EQ("\xc3\xa9", kv::remote::SymbolOfChannel(twenty + "\xc3\xa9"));
}

TEST(KitUrlTest, SymbolIsPercentEncodedAndTheLengthBounded) {
  // true selects package_type=2 and false 1; the symbol is percent-encoded with lower-case hex, so
  // "&", "=", " " and "#" become %26, %3d, %20 and %23.
  EXPECT_EQ("https://k/kitDownloads?t=pdf&package_type=2", kv::remote::KitDownloadUrl("https://k", "pdf", true));
  EXPECT_EQ("https://k/kitDownloads?t=a%26b%3dc%20d%23&package_type=1",
            kv::remote::KitDownloadUrl("https://k", "a&b=c d#", false));
  // The base is 10 + 467 = 477 characters and "/kitDownloads?t=pdf&package_type=2" adds 34, giving
  // exactly 511, the longest accepted; one character more yields an empty string.
  const std::string base = "https://k/" + std::string(511 - 10 - 34, 'x');
  EXPECT_EQ(511u, kv::remote::KitDownloadUrl(base, "pdf", true).size());
  EXPECT_EQ("", kv::remote::KitDownloadUrl(base + "x", "pdf", true));
}

TEST(SubProgramFileNameTest, NameAndPathComponentRule) {
  // The file name is the last URL segment with "_" plus the version put before its extension, or
  // appended when there is none; an empty segment still yields "_1.0".
  EXPECT_EQ(L"kit_1.2.0.exe", kv::remote::SubProgramFileName(L"https://h/dl/kit.exe", L"1.2.0"));
  EXPECT_EQ(L"kit_1.0", kv::remote::SubProgramFileName(L"https://h/dl/kit", L"1.0"));
  EXPECT_EQ(L"_1.0", kv::remote::SubProgramFileName(L"https://h/dl/", L"1.0"));
  struct Case {
    const wchar_t* name;
    bool ok;
  } cases[] = {{L"kit_1.2.0.exe", true}, {L"Tool", true}, {L"", false},        {L"..", false},
               {L"a/b", false},          {L"a\\b", false}, {L"kit_..exe", false}, {L"a\nb", false},
               {L"a\x7f", false},         {L".", true},    {L"名前", true}};
  // Refused are empty names, "..", either slash kind, control characters such as newline or 0x7f,
  // and names with ".." inside such as "kit_..exe"; a single "." and non-ASCII names pass.
  for (const auto& c : cases) EXPECT_EQ(c.ok, kv::remote::IsSinglePathComponent(c.name)) << c.name;
}

class SubProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 2-second total for string transfers keeps the cases with unreachable services short.
    kv::net::TransferTimeouts t;
    t.stringTotalMs = 2000;
    kv::net::SetTransferTimeoutsForTesting(t);
    ASSERT_TRUE(sim.Started()) << sim.StartError();
    ASSERT_TRUE(sim.WriteSettingsFile(dir.Path(), false));
    window.exeName = "product_setup_2ABCDEFGHIJKLMNOPQRSpdf.exe";
    // An empty territory gives the locale "C", so no region territory is set by default.
    SetRegion("");
  }
  void TearDown() override {
    kv::net::ResetTransferTimeouts();
    kv::platform::SetOsFactsForTesting(std::nullopt);
  }
  static void SetRegion(const std::string& territory) {
    kv::platform::OsFacts facts;
    // For example "US" becomes "en_US.UTF-8"; this territory is the region the country filter
    // cases vary.
    facts.locale = territory.empty() ? "C" : "en_" + territory + ".UTF-8";
    kv::platform::SetOsFactsForTesting(facts);
  }
  // A kit reply whose elements are given as JSON objects.
  void Kits(const std::string& elements, const std::string& geo = "FR") {
    // geo is what the country lookup answers, and kits is the kit service reply: status 1 with
    // `elements` as its data list.
    sim.SetScenario(R"({"geo": {"countryCode": ")" + geo + R"("}, "kits": {"status": 1, "data": [)" + elements +
                    "]}}");
  }
  static std::string Element(int pid, const std::string& file, const std::string& dir, const std::string& limit = "") {
    // parent_pid is always 8946 and size, MD5, launch name and version are fixed; an empty
    // country_limit means no restriction.
    return R"({"pid": )" + std::to_string(pid) + R"(, "parent_pid": 8946, "download": "https://cdn.h/kits/)" + file +
           R"(", "file_size": "1234", "file_md5": "0123456789abcdef0123456789abcdef", "launch_name": "tool.exe",
              "install_dir": ")" + dir + R"(", "country_limit": ")" + limit + R"(", "version": "1.2.0"})";
  }

  TempDir dir;
  VendorSim sim{"{}", false};
  FakeWindow window{L"/tmp/kv-dl"};
  LogCapture log;
};

TEST_F(SubProgramTest, RequestAndRecordsOfAnAcceptedReply) {
  Kits(Element(11, "kit.exe", "Tool") + "," + Element(12, "other.msi", "Other"));
  // Runs on the calling thread and returns 0 for an accepted reply.
  EXPECT_EQ(0, kv::remote::GetSubProgramInfoThreadFunc(window));
  const auto requests = sim.RequestsTo("/kitDownloads");
  ASSERT_EQ(1u, requests.size());
  // t carries the symbol cut from window.exeName, and package_type follows IsWow64 the same way
  // KitDownloadUrl's flag does.
  EXPECT_EQ(std::string("t=pdf&package_type=") + (FuntionImpl::IsWow64() ? "2" : "1"), requests[0].query);
  ASSERT_EQ(2u, window.subPrograms.size());
  // Both entries arrive in a single AppendSubPrograms call, so the window never sees a partial
  // list.
  EXPECT_EQ(1, window.appendCalls);  // published together
  const SubProgramEntry& e = window.subPrograms[0];
  EXPECT_EQ(L"https://cdn.h/kits/kit.exe", e.url);
  // localPath joins DownloadFolder with SubProgramFileName of the download URL and version.
  EXPECT_EQ(L"/tmp/kv-dl/kit_1.2.0.exe", e.localPath);
  EXPECT_EQ(L"Tool", e.installDir);
  EXPECT_EQ(11, e.pid);
  EXPECT_EQ(8946, e.parentPid);
  EXPECT_FALSE(e.downloaded);
  EXPECT_EQ(L"1234", e.sizeText);
  EXPECT_EQ(L"0123456789abcdef0123456789abcdef", e.md5Text);
  EXPECT_EQ(L"tool.exe", e.launchName);
  EXPECT_EQ(L"/tmp/kv-dl/other_1.2.0.msi", window.subPrograms[1].localPath);
  for (const char* line : {" GetSubProgramInfo start", " GetSubProgramInfo get rnclid success",
                           " GetSubProgramInfo get from url", " GetSubProgramInfo parse: 1, ",
                           " GetSubProgramInfo ret code: 1, cnt:2", " GetSubProgramInfo end"}) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }
  // Without FullLog the request URL is not logged.
  EXPECT_TRUE(log.StartingWith(" GetSubProgramInfo the get url is:").empty());
  EXPECT_TRUE(sim.RequestsTo("/json/").empty());  // no country limit, no lookup
}

TEST_F(SubProgramTest, ServiceChosenBySiteGroupAndFullLogShowsTheUrl) {
  // Adds a KitServiceAffiliate endpoint at the simulator's HTTP base with an /affiliate prefix,
  // and FullLog=1 turns on the URL log line.
  ASSERT_TRUE(sim.WriteSettingsFile(dir.Path(), false,
                                    "[Endpoints]\nKitServiceAffiliate=" + sim.HttpBase() + "/affiliate\n"));
  dir.Write("kv_downloader.cfg", "[Settings]\nFullLog=1\n");
  // The affiliated service answers under its own base with the same reply.
  Json::Value reply;
  reply["status"] = 1;
  Json::Value element;
  ASSERT_TRUE(Json::Reader().parse(Element(11, "kit.exe", "Tool"), element));
  reply["data"].append(element);
  Json::Value scenario;
  scenario["kits"] = reply;
  // The default path answers from kits, while paths sets the body served for the affiliate path to
  // the same reply.
  scenario["paths"]["/affiliate/kitDownloads"]["body"] = Json::FastWriter().write(reply);
  sim.SetScenario(Json::FastWriter().write(scenario));
  // Site id 54 sends the request to the affiliate service and site id 1 to the default one, one
  // request each.
  window.config.m_nSiteId = 54;  // the maker's group
  kv::remote::GetSubProgramInfoThreadFunc(window);
  window.config.m_nSiteId = 1;
  kv::remote::GetSubProgramInfoThreadFunc(window);
  EXPECT_EQ(1u, sim.RequestsTo("/kitDownloads").size());
  EXPECT_EQ(1u, sim.RequestsTo("/affiliate/kitDownloads").size());
  // FullLog logs one URL line per run, both at the simulator's local address.
  EXPECT_EQ(2u, log.StartingWith(" GetSubProgramInfo the get url is:http://127.0.0.1:").size());
  EXPECT_EQ(2u, window.subPrograms.size());  // a second run appends
}

// Kit 21 is limited to US and GB, kit 22 has no limit. A kit is dropped when either the looked-up
// IP country or the locale region is listed; when the lookup fails the region alone decides, and
// SkipLimit keeps everything without any lookup.
TEST_F(SubProgramTest, CountryFilterTable) {
  struct Case {
    const char* name;
    const char* geo;  // nullptr: the service is unreachable
    const char* region;
    const char* skipLimit;
    bool kept;
  } cases[] = {
      {"IP code listed", "GB", "", nullptr, false},
      {"IP code not listed, region listed", "FR", "US", nullptr, false},
      {"neither listed", "FR", "FR", nullptr, true},
      {"lookup fails, region listed", nullptr, "US", nullptr, false},
      {"lookup fails, no region", nullptr, "", nullptr, true},
      {"SkipLimit on", "GB", "US", "1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window per case keeps entries from earlier cases out of the count.
    FakeWindow w{L"/tmp/kv-dl"};
    w.exeName = window.exeName;
    ASSERT_TRUE(sim.WriteSettingsFile(dir.Path(), false,
                                      c.geo == nullptr ? "[Endpoints]\nGeoJson=http://127.0.0.1:1\n" : ""));
    dir.Write("kv_downloader.cfg", std::string("[Settings]\n") + (c.skipLimit ? "SkipLimit=1\n" : ""));
    Kits(Element(21, "kit.exe", "Tool", "US,GB") + "," + Element(22, "free.exe", "Free"), c.geo ? c.geo : "FR");
    SetRegion(c.region);
    // Cleared so the request check below sees only this case's requests.
    sim.ClearRequests();
    kv::remote::GetSubProgramInfoThreadFunc(w);
    ASSERT_EQ(c.kept ? 2u : 1u, w.subPrograms.size());
    // Entries keep the reply's order, so the first one shows whether kit 21 survived.
    EXPECT_EQ(c.kept ? 21 : 22, w.subPrograms[0].pid);
    if (c.skipLimit != nullptr) {
      EXPECT_TRUE(sim.RequestsTo("/json/").empty());
    }
  }
}

TEST_F(SubProgramTest, HostileReplyCannotLeaveItsFolders) {
  // Ten unusable elements and one good one: versions "..", "1/../../x" and "../" give file names
  // with ".." or separators; install folders with separators, "..", empty, a backslash or a
  // newline; a file: URL; an empty download.
  Kits(R"({"pid": 1, "download": "https://h/kit.exe", "version": "..", "install_dir": "Tool"},)" +  // "kit_...exe"
       Element(2, "kit.exe", "../../etc") + "," +              // folder with separators
       Element(3, "kit.exe", "..") + "," +                     // folder ".."
       Element(4, "kit.exe", "") + "," +                       // no folder: would install over the product
       Element(5, "kit.exe", "C:\\\\Windows") + "," +          // backslash
       Element(6, "kit.exe", "Tool\\nX") + "," +               // control character
       R"({"pid": 7, "download": "https://h/kit.exe", "version": "1/../../x", "install_dir": "Tool"},)"
       R"({"pid": 8, "download": "https://h/kit.exe", "version": "../", "install_dir": "Tool"},)" +
       R"({"pid": 10, "download": "file:///etc/kit.exe", "version": "1", "install_dir": "Tool"},)"
       R"({"pid": 11, "download": "", "version": "1", "install_dir": "Tool"},)" +
       Element(9, "good.exe", "Good"));
  kv::remote::GetSubProgramInfoThreadFunc(window);
  ASSERT_EQ(1u, window.subPrograms.size());
  EXPECT_EQ(9, window.subPrograms[0].pid);
  EXPECT_EQ(L"/tmp/kv-dl/good_1.2.0.exe", window.subPrograms[0].localPath);
  // One skip line per rejected element.
  EXPECT_EQ(10u, log.StartingWith(" GetSubProgramInfo skip ").size());
}

// Each reply fails at a different stage: a body that does not parse logs parse 0; data that is not
// a list gives count 0; non-object elements are counted but none is added; a list at top level
// gives ret code 0; an empty body ends after the transfer with length 0. Every case still logs the
// end line.
TEST_F(SubProgramTest, OddRepliesAddNothing) {
  struct Case {
    const char* name;
    const char* scenario;
    const char* line;
  } cases[] = {
      {"not JSON", R"({"paths": {"/kitDownloads": {"garbage": true}}})", " GetSubProgramInfo parse: 0, "},
      {"data not a list", R"({"kits": {"status": 3, "data": {"pid": 1}}})", " GetSubProgramInfo ret code: 3, cnt:0"},
      {"elements not objects", R"({"kits": {"status": 1, "data": [1, "x", null]}})", " GetSubProgramInfo ret code: 1, cnt:3"},
      {"top level a list", R"({"paths": {"/kitDownloads": {"body": "[1,2]"}}})", " GetSubProgramInfo ret code: 0, cnt:0"},
      {"empty body", R"({"paths": {"/kitDownloads": {"body": ""}}})", " GetSubProgramInfo finish ret: 0, reslength0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture caseLog;
    sim.SetScenario(c.scenario);
    kv::remote::GetSubProgramInfoThreadFunc(window);
    EXPECT_TRUE(window.subPrograms.empty());
    bool found = false;
    // Prefix match, since these lines continue with more text after the expected part.
    for (const auto& l : caseLog.Lines()) found = found || l.rfind(c.line, 0) == 0;
    EXPECT_TRUE(found) << c.line;
    EXPECT_TRUE(caseLog.Contains(" GetSubProgramInfo end"));
  }
}

// Three early exits: the window is not a toolkit, the executable name has no "_", or the channel
// is exactly 20 characters and so has no symbol.
TEST_F(SubProgramTest, EarlyEnds) {
  struct Case {
    bool toolkit;
    const char* exe;
    const char* line;
  } cases[] = {
      {false, "product_setup_2ABCDEFGHIJKLMNOPQRSpdf.exe", " GetSubProgramInfo is not toolkit"},
      {true, "productsetup.exe", " GetSubProgramInfo get separate fail"},
      {true, "product_setup_2ABCDEFGHIJKLMNOPQRS.exe", " Symbol is empty"},
  };
  for (const auto& c : cases) {
    LogCapture caseLog;
    FakeWindow w{L"/tmp/kv-dl"};
    w.toolkit = c.toolkit;
    w.exeName = c.exe;
    kv::remote::GetSubProgramInfoThreadFunc(w);
    EXPECT_TRUE(caseLog.Contains(c.line)) << c.exe;
    EXPECT_TRUE(w.subPrograms.empty());
  }
  // None of the early exits reached the kit service.
  EXPECT_TRUE(sim.RequestsTo("/kitDownloads").empty());
}

TEST_F(SubProgramTest, UnreachableServiceLeavesTheListsEmpty) {
  // Both kit service bases point at port 1, where the test expects nothing to listen.
  dir.Write("kv_settings.ini", "[Endpoints]\nKitService=http://127.0.0.1:1\nKitServiceAffiliate=http://127.0.0.1:1\n");
  kv::remote::GetSubProgramInfoThreadFunc(window);
  EXPECT_TRUE(window.subPrograms.empty());
  // The failed transfer's return code is logged with a body length of 0, and the run still reaches
  // its end line.
  EXPECT_FALSE(log.StartingWith(" GetSubProgramInfo finish ret: 7, reslength0").empty());
  EXPECT_TRUE(log.Contains(" GetSubProgramInfo end"));
}

}  // namespace
