// The event queue end to end: producers, the sender thread and the real reporting client against
// vendor-sim's recorder.
#include "telemetry/single_user_log.h"

#include "telemetry_env.h"
#include "weblog/iweblog.h"

#include <regex>

namespace {

using kv::test::ParseJson;
using kv::test::TelemetryEnv;
using kv::test::WriteFile;
using namespace std::chrono_literals;

// Supplies the product version and language code that appear as product_version and tools_lang in
// the common block of each funnel document.
class ProductWindow : public IUserLogProductSource {
 public:
  std::string UserLogProductVersion() const override { return "2.5.0.7"; }
  std::string UserLogLanguageCode() const override { return "zh-cn"; }
};

// Fixes every environment input so queries and documents can be compared as exact strings;
// exitBound 20 s is how long WaitThreadForExit waits for the sender unless a call passes its own
// bound.
CSingleUserLog::Options TestOptions() {
  CSingleUserLog::Options options;
  // Keeps telemetry on; clearing this hook hands the choice to the settings file beside the
  // executable.
  options.isAutoRun = [] { return false; };
  options.ga4MeasurementId = [] { return std::string("G-AB12CD34EF"); };
  // One day after the day 15 stored in galog.json by FirstRunOfTheDayFromGalog, so that run counts
  // as the first of the day.
  options.today = [] { return kv::telemetry::LocalDate{2026, 12, 16}; };
  // The text after the last underscore in the file name, 3f2a, becomes the rnclid of the funnel
  // common block.
  options.executablePath = "/opt/kv/product_setup_3f2a.exe";
  options.toolsVersion = "1.0.0.1";
  // Together with is64BitSystem this becomes cd7, "Debian GNU/Linux 12 (bookworm) 64bit",
  // percent-encoded.
  options.osName = "Debian GNU/Linux 12 (bookworm)";
  // Split at the underscore into cd6 English and cd5 United Kingdom.
  options.languageName = "English_United Kingdom";
  options.is64BitSystem = true;
  options.exitBound = 20s;
  return options;
}

// Collects the actions object of every body posted to /collect, in the order the recorder received
// them; each post carries a single item.
std::vector<Json::Value> FunnelActions(TelemetryEnv& env) {
  std::vector<Json::Value> actions;
  for (const auto& post : env.Sim().RequestsTo("/collect")) actions.push_back(ParseJson(post.body)["actions"]);
  return actions;
}

// Returns one parameter of a GA4 query still percent-encoded, or "<missing>"; anchoring on the
// start or an ampersand keeps "en" from matching the tail of a longer parameter name.
std::string Ga4Param(const std::string& query, const std::string& name) {
  std::smatch match;
  if (std::regex_search(query, match, std::regex("(^|&)" + name + "=([^&]*)"))) return match[2];
  return "<missing>";
}

// Site 2 with a source containing BING gives cd2 PPC and cd3 Bing. The product name "Vexel Editor"
// is only cd4, while ep.kv_productname and ep.kv_productversion come from the downloader itself
// and toolsVersion. The whole hit travels in the query of a POST with an empty body.
TEST(EventQueue, Ga4HitForARepresentativeEvent) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  CSingleUserLog log(TestOptions());
  log.SetUserLogInfo(2, "Vexel Editor", "https://dl.example.com/vexel_BING_x.exe", false,
                     FuntionImpl::Utf8ToWide(env.DataDir()), 8946, nullptr);
  // The final true makes the call wait for the send, so the hit is already recorded when it
  // returns. The label is encoded with lower-case hex: space %20, slash %2f, ampersand %26, equals
  // %3d.
  EXPECT_EQ(0, log.AddUserLog("Download", "3.CDNStatus", "a b/c&d=e", true));
  const auto hits = env.Sim().RequestsTo("/g/collect");
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("POST", hits[0].method);
  EXPECT_EQ("", hits[0].body);
  EXPECT_EQ(
      "v=2&cid=123ABCD020000AABBCC&tid=G-AB12CD34EF&ep.kv_productname=Downloader&ep.kv_productversion=1.0.0.1"
      "&ep.kv_category=Download&ep.kv_action=3.CDNStatus&ep.kv_label=a%20b%2fc%26d%3de&en=3.CDNStatus"
      "&ep.cd1=1.0.0.1&ep.cd2=PPC&ep.cd3=Bing&ep.cd4=Vexel%20Editor&ep.cd5=United%20Kingdom&ep.cd6=English"
      "&ep.cd7=Debian%20GNU%2fLinux%2012%20(bookworm)%2064bit&ep.cd8=1",
      hits[0].query);
  EXPECT_TRUE(log.WaitThreadForExit());
}

// The first FlowError opens a funnel with a step 0 CoreFuncStart. Each FlowError then adds a
// numbered step carrying its label as event_action. The next Close ends the funnel with a step 0
// CoreFuncEnd. All four events still become GA4 hits of their own, named by their action.
TEST(EventQueue, FlowErrorsOpenAdvanceAndCloseTheirFunnel) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  CSingleUserLog log(TestOptions());
  ProductWindow window;
  log.SetUserLogInfo(1, "Vexel", "", false, FuntionImpl::Utf8ToWide(env.DataDir()), 8946, &window);
  EXPECT_EQ(0, log.AddUserLog("CrashRate", "Close", "finish"));  // no flow error yet: nothing derived
  EXPECT_EQ(0, log.AddUserLog("Other", "FlowError", "DL008"));
  EXPECT_EQ(0, log.AddUserLog("Other", "FlowError", "DL008"));
  EXPECT_EQ(0, log.AddUserLog("CrashRate", "Close", "finish"));
  EXPECT_TRUE(log.WaitThreadForExit());

  const auto actions = FunnelActions(env);
  ASSERT_EQ(4u, actions.size());
  const std::pair<int, const char*> expected[] = {{0, "CoreFuncStart"}, {1, "DL008"}, {2, "DL008"}, {0, "CoreFuncEnd"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ("FlowError", actions[i]["core_func_name"].asString()) << i;
    EXPECT_EQ(expected[i].first, actions[i]["func_step"].asInt()) << i;
    EXPECT_EQ(expected[i].second, actions[i]["event_action"].asString()) << i;
    EXPECT_EQ("CoreFuncEvent", actions[i]["event_type"].asString()) << i;
    EXPECT_EQ("Download", actions[i]["event_category"].asString()) << i;
    EXPECT_EQ("null", actions[i]["event_label"].asString()) << i;
  }
  // Besides the window's version and language, the common block carries the pid passed to
  // SetUserLogInfo (8946) and kit_type 0 for a non-toolkit build.
  const Json::Value common = ParseJson(env.Sim().RequestsTo("/collect")[0].body)["common"];
  EXPECT_EQ("2.5.0.7", common["product_version"].asString());
  EXPECT_EQ("zh-cn", common["tools_lang"].asString());
  EXPECT_EQ("3f2a", common["rnclid"].asString());
  EXPECT_EQ(8946, common["pid"].asInt());
  EXPECT_EQ(0, common["kit_type"].asInt());

  const auto hits = env.Sim().RequestsTo("/g/collect");
  ASSERT_EQ(4u, hits.size());
  const char* ga4Actions[] = {"Close", "FlowError", "FlowError", "Close"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ga4Actions[i], Ga4Param(hits[i].query, "en")) << i;
  // Only the FlowError hit at index 1 is checked for its label; it carries the error code DL008.
  EXPECT_EQ("DL008", Ga4Param(hits[1].query, "ep.kv_label"));
  // The identity was established once, before the first send.
  EXPECT_EQ(1u, env.Sim().RequestsTo("/downloads/service/softwarelog.txt").size());
}

// The fourth argument marks a toolkit build. Its error action opens a funnel named
// FlowIsChToolKitError, posted as three documents. Start and end report kit_type 1, while the
// error step itself reports 2.
TEST(EventQueue, ToolkitErrorsUseTheKitType) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  CSingleUserLog log(TestOptions());
  log.SetUserLogInfo(1, "Vexel", "", true, FuntionImpl::Utf8ToWide(env.DataDir()), 1, nullptr);
  log.AddUserLog("Other", "FlowErrorIsChToolKitErrorCode", "DL010");
  log.AddUserLog("CrashRate", "Close", "x");
  EXPECT_TRUE(log.WaitThreadForExit());
  const auto posts = env.Sim().RequestsTo("/collect");
  ASSERT_EQ(3u, posts.size());
  const Json::Value start = ParseJson(posts[0].body), step = ParseJson(posts[1].body), end = ParseJson(posts[2].body);
  EXPECT_EQ("FlowIsChToolKitError", start["actions"]["core_func_name"].asString());
  EXPECT_EQ("CoreFuncStart", start["actions"]["event_action"].asString());
  EXPECT_EQ(1, start["common"]["kit_type"].asInt());  // a toolkit build, not a kit event
  EXPECT_EQ("DL010", step["actions"]["event_action"].asString());
  EXPECT_EQ(1, step["actions"]["func_step"].asInt());
  EXPECT_EQ(2, step["common"]["kit_type"].asInt());
  EXPECT_EQ("CoreFuncEnd", end["actions"]["event_action"].asString());
}

// With every /collect post answered by 500, a queued item is posted four times in all and then
// dropped. The logged retcode is 300, not the HTTP status.
TEST(EventQueue, FailingFunnelItemIsSentFourTimesThenDroppedWithItsLogLine) {
  TelemetryEnv env(R"({"paths": {"/collect": {"fail_status": 500}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  CSingleUserLog log(TestOptions());
  log.SetUserLogInfo(1, "Vexel", "", false, FuntionImpl::Utf8ToWide(env.DataDir()), 1, nullptr);
  EXPECT_EQ(0, log.AddUserLog_funnelKV("Download", "DownloadEnvReady", "", ""));
  EXPECT_TRUE(log.WaitThreadForExit());
  const auto posts = env.Sim().RequestsTo("/collect");
  ASSERT_EQ(4u, posts.size());
  // The same item each time (only the collector's timestamp differs).
  for (const auto& post : posts) {
    EXPECT_EQ(ParseJson(posts[0].body)["actions"], ParseJson(post.body)["actions"]);
    EXPECT_EQ(ParseJson(posts[0].body)["common"], ParseJson(post.body)["common"]);
  }
  const std::string logText = env.Log();
  const std::string line = "send funnel fail in funnel queue, retry is max, retcode = 300, ###";
  const auto first = logText.find(line);
  EXPECT_NE(std::string::npos, first) << logText;
  // The drop is logged once, not once per attempt.
  EXPECT_EQ(std::string::npos, logText.find(line, first + 1));
  // A synchronous send tries three times in a row and says so.
  EXPECT_EQ(300, log.AddUserLog_funnel("Keypoint", "null", 0, "CorePublicModule", "Start", "null", true));
  // Four queued attempts plus three synchronous ones make seven posts, and the synchronous call
  // returns the same 300.
  EXPECT_EQ(7u, env.Sim().RequestsTo("/collect").size());
  EXPECT_NE(std::string::npos,
            env.Log().find("send funnel fail, bWait = true, retry is max, retcode = 300, CorePublicModule###Start"));
}

// The same pattern for GA4: four queued attempts then one log line, and three more for a
// synchronous call (seven hits). The retcode here is -1 rather than 300.
TEST(EventQueue, FailingGa4ItemIsSentFourTimesThenDroppedWithItsLogLine) {
  TelemetryEnv env(R"({"paths": {"/g/collect": {"fail_status": 500}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  CSingleUserLog log(TestOptions());
  log.SetUserLogInfo(1, "Vexel", "", false, FuntionImpl::Utf8ToWide(env.DataDir()), 1, nullptr);
  EXPECT_EQ(0, log.AddUserLog("Download", "2.DownStart", ""));
  EXPECT_TRUE(log.WaitThreadForExit());
  EXPECT_EQ(4u, env.Sim().RequestsTo("/g/collect").size());
  EXPECT_NE(std::string::npos,
            env.Log().find("send ga4 fail in ga4 queue, retry is max, retcode = -1, Download###2.DownStart"));
  EXPECT_EQ(-1, log.AddUserLog("Download", "7.ProgramLaunch", "", true));
  EXPECT_EQ(7u, env.Sim().RequestsTo("/g/collect").size());
  EXPECT_NE(std::string::npos,
            env.Log().find("send ga4 fail, bWait = true, retry is max, retcode = -1, Download###7.ProgramLaunch"));
}

// galog.json keeps the last run's date and version. A stored day of 15 against today's 16 makes
// IsNew 1, and SetUserLogInfo writes day 16 back before anything is sent. The version is brought
// up to date only once the first document goes out.
TEST(EventQueue, FirstRunOfTheDayFromGalog) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  const std::string galog = env.DataDir() + "/galog.json";
  WriteFile(galog, R"({"year": 2026, "month": 12, "day": 15, "version": "0.9.0.0"})");
  {
    CSingleUserLog log(TestOptions());
    // With or without the trailing slash in the data directory, both instances reach the same
    // galog.json.
    log.SetUserLogInfo(1, "Vexel", "", false, FuntionImpl::Utf8ToWide(env.DataDir() + "/"), 1, nullptr);
    EXPECT_EQ(1, log.IsNew());
    EXPECT_EQ(16, ParseJson(kv::test::ReadFile(galog))["day"].asInt());
    // Each extra key-value pair lands directly in the actions object of the posted document.
    log.AddUserLog_funnelEx("Download", "SliceDownloadStart", {{"k", "v"}});
    EXPECT_TRUE(log.WaitThreadForExit());
  }
  const Json::Value doc = ParseJson(env.Sim().RequestsTo("/collect")[0].body);
  EXPECT_EQ(1, doc["common"]["is_new"].asInt());
  EXPECT_EQ("v", doc["actions"]["k"].asString());
  const Json::Value state = ParseJson(kv::test::ReadFile(galog));
  EXPECT_EQ("1.0.0.1", state["version"].asString());  // brought up to date by the first document
  EXPECT_EQ(16, state["day"].asInt());

  // A second start on the same day.
  CSingleUserLog again(TestOptions());
  again.SetUserLogInfo(1, "Vexel", "", false, FuntionImpl::Utf8ToWide(env.DataDir()), 1, nullptr);
  // The second instance reads day 16, equal to today, so IsNew is 0.
  EXPECT_EQ(0, again.IsNew());
  EXPECT_TRUE(again.WaitThreadForExit());
}

// With the hook cleared, AutoRun=1 in kv_downloader.cfg beside the executable switches telemetry
// off. Every entry point returns -99, whether queued or synchronous. Not even the identity request
// reaches the recorder, though WaitThreadForExit still writes its log line.
TEST(EventQueue, AutoRunSwitchesTelemetryOff) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WriteFile(env.ExeDir() + "/kv_downloader.cfg", "[Settings]\nAutoRun=1\n");
  CSingleUserLog::Options options = TestOptions();
  options.isAutoRun = nullptr;  // the developer settings file decides
  CSingleUserLog log(options);
  log.SetUserLogInfo(1, "Vexel", "", false, FuntionImpl::Utf8ToWide(env.DataDir()), 1, nullptr);
  EXPECT_EQ(-99, log.AddUserLog("Download", "1.Launch", ""));
  EXPECT_EQ(-99, log.AddUserLog("Other", "FlowError", "DL008", true));
  EXPECT_EQ(-99, log.AddUserLog_funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncStart", "null"));
  EXPECT_EQ(-99, log.AddUserLog_funnelKV("Download", "DownloadEnvReady", "", ""));
  EXPECT_EQ(-99, log.SendGA4Event("Download", "1.Launch", ""));
  EXPECT_TRUE(log.WaitThreadForExit());
  EXPECT_TRUE(env.Sim().Requests().empty());
  EXPECT_NE(std::string::npos, env.Log().find("CSingleUserLog WaitThreadForExit"));
}

// No reporting client: synchronous calls fail with -1, while a queued call still returns 0 because
// it only enqueues.
TEST(EventQueue, NoReportingClient) {
  TelemetryEnv env;
  CSingleUserLog::Options options = TestOptions();
  options.createClient = [] { return static_cast<IWebLog*>(nullptr); };
  CSingleUserLog log(options);
  EXPECT_EQ(-1, log.AddUserLog("Download", "1.Launch", "", true));
  EXPECT_EQ(-1, log.AddUserLog_funnel("", "", 0, "Download", "Launch", "null", true));
  EXPECT_EQ(0, log.AddUserLog("Download", "1.Launch", ""));  // queued, then dropped by the sender
  EXPECT_TRUE(log.WaitThreadForExit());
}

// The first funnel post hangs for 4 s inside the recorder. Twenty rounds of two producer calls
// must each return 0 quickly, and the first exit wait must end near its 300 ms bound. Once the
// stall is lifted, the sender delivers the rest: 1 + 20 funnel posts and 20 GA4 hits, since
// AddUserLog sends only GA4 here.
TEST(EventQueue, StalledCollectorNeitherBlocksProducersNorExit) {
  TelemetryEnv env(R"({"paths": {"/collect": {"stall_seconds": 4}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  CSingleUserLog::Options options = TestOptions();
  options.exitBound = 300ms;
  CSingleUserLog log(options);
  log.SetUserLogInfo(1, "Vexel", "", false, FuntionImpl::Utf8ToWide(env.DataDir()), 1, nullptr);
  log.AddUserLog_funnel("Keypoint", "null", 0, "CorePublicModule", "Start", "null");
  ASSERT_EQ(1u, env.WaitFor("/collect", 1).size());  // the sender is now inside the stalled post
  // The producers only ever wait for a queue lock, never for the network.
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 20; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(0, log.AddUserLog("Download", "3.Downloading...", "First"));
    EXPECT_EQ(0, log.AddUserLog_funnel("CoreFuncEvent", "Downloading", 2, "Download", "Downloading", "null"));
    slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
  }
  EXPECT_LT(slowest, 1s);  // far below the 4 s stall; the lock bound is 200 ms
  // The exit wait ends at its bound although the sender is still busy.
  const auto waitStarted = std::chrono::steady_clock::now();
  EXPECT_TRUE(log.WaitThreadForExit());
  const auto waited = std::chrono::steady_clock::now() - waitStarted;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
  // Let the sender finish everything before the server goes away.
  env.Sim().SetScenario("{}");
  // A wait that returned at its bound can be repeated; this one, given 30 s, lets the queues drain
  // completely.
  EXPECT_TRUE(log.WaitThreadForExit(30s));
  EXPECT_EQ(21u, env.Sim().RequestsTo("/collect").size());
  EXPECT_EQ(20u, env.Sim().RequestsTo("/g/collect").size());
}

// Once the identity request is seen, the sender is idle with empty queues. A new event must wake
// it, and the exit wait must end well under the 20 s exitBound, within 2 s.
TEST(EventQueue, IdleSenderWakesForNewWorkAndEndsPromptly) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  CSingleUserLog log(TestOptions());
  log.SetUserLogInfo(1, "Vexel", "", false, FuntionImpl::Utf8ToWide(env.DataDir()), 1, nullptr);
  // The sender is idle (identity done, queues empty) before the event arrives.
  ASSERT_EQ(1u, env.WaitFor("/downloads/service/softwarelog.txt", 1).size());
  log.AddUserLog("Download", "2.DownStart", "");
  EXPECT_EQ(1u, env.WaitFor("/g/collect", 1).size());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(log.WaitThreadForExit());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
