// The reporting client against vendor-sim: collector documents, GA4 hits, the identity flow, the
// legacy user log, and the C interface.
#include "telemetry_env.h"

#include "platform/registry.h"
#include "util/md5.h"
#include "weblog/iweblog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>

// Passed to posix_spawn so the child inherits KV_REGISTRY_ROOT and sees the same private registry.
extern char** environ;

namespace {

using kv::test::ParseJson;
using kv::test::TelemetryEnv;
using kv::test::WriteFile;
using kv::platform::RegRoot;

// Registry key under LocalMachine where the identity flow keeps guid and user_id.
const std::wstring kIdentityKey = L"SOFTWARE\\DidoVuzaviz";

// A failed read is ignored and gives an empty string.
std::wstring ReadIdentity(const wchar_t* name) {
  std::wstring value;
  kv::platform::RegistryReadString(RegRoot::LocalMachine, kIdentityKey, name, value);
  return value;
}

TEST(Collector, EmptyInputGivesTheDefaults) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WebLog client;
  EXPECT_EQ(0, client.SoftDataReport(""));
  const auto posts = env.Sim().RequestsTo("/collect");
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ("POST", posts[0].method);
  EXPECT_EQ("application/json; charset=utf-8", posts[0].Header("Content-Type"));
  const Json::Value doc = ParseJson(posts[0].body);
  const Json::Value& common = doc["common"];
  // The uid is the MD5 hex of the machine id, trimmed of its newline.
  EXPECT_EQ(FuntionImpl::Md5Hex(TelemetryEnv::kMachineId), common["uid"].asString());
  // 32 characters, capitals except the four lowercase hex digits in the middle.
  EXPECT_TRUE(std::regex_match(common["session_id"].asString(), std::regex("[0-9A-F]{12}[0-9a-f]{4}[0-9A-F]{16}")))
      << common["session_id"].asString();
  EXPECT_EQ(0, common["pid"].asInt());
  EXPECT_EQ("", common["mac"].asString());
  // os is "Win" even here; os_version is PRETTY_NAME's value plus " x64".
  EXPECT_EQ("Win", common["os"].asString());
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm) x64", common["os_version"].asString());
  for (const char* name : {"brand", "model", "channel", "product", "product_version", "email", "phone",
                           "tools_version", "tools_lang", "kit_type"}) {
    EXPECT_TRUE(common[name].isString() && common[name].asString().empty()) << name;
  }
  for (const char* name : {"is_vip", "is_login", "user_id", "cross_end_id", "source_type", "rnclid"}) {
    EXPECT_TRUE(common.isMember(name) && common[name].isNull()) << name;
  }
  EXPECT_EQ(0, common["is_new"].asInt());
  EXPECT_TRUE(doc.isMember("actions") && doc["actions"].isNull());
  EXPECT_TRUE(doc["ts"].isInt64());
  EXPECT_FALSE(doc.isMember("start"));
  EXPECT_FALSE(doc.isMember("monitor"));

  // The session id is made once per process; text that is not a JSON object counts as empty.
  EXPECT_EQ(0, client.SoftDataReport("[1, 2]"));
  EXPECT_EQ(0, client.SoftDataReport("not json"));
  const auto again = env.Sim().RequestsTo("/collect");
  ASSERT_EQ(3u, again.size());
  EXPECT_EQ(common["session_id"], ParseJson(again[1].body)["common"]["session_id"]);
  EXPECT_EQ(0, ParseJson(again[2].body)["common"]["pid"].asInt());
}

// Four threads over two WebLog objects all report one session id, so the id belongs to the
// process, not to the object.
TEST(Collector, ConcurrentFirstReportsAgreeOnOneSessionId) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WebLog first, second;
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] { (i % 2 ? first : second).SoftDataReport("{}"); });
  }
  for (auto& sender : senders) sender.join();
  const auto posts = env.Sim().RequestsTo("/collect");
  ASSERT_EQ(4u, posts.size());
  for (const auto& post : posts) {
    EXPECT_EQ(ParseJson(posts[0].body)["common"]["session_id"], ParseJson(post.body)["common"]["session_id"]);
  }
}

TEST(Collector, FullInputIsCopiedAndUnknownMembersAreLeftOut) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WebLog client;
  const std::string input = R"({
    // comments are allowed
    "pid": 8946, "brand": "PC", "model": "PC", "channel": "web", "is_new": 1, "product": "Vexel",
    "product_version": "2.5.0", "email": "e", "phone": "p", "is_vip": true, "is_login": false,
    "user_id": "u1", "cross_end_id": "3f2a", "source_type": "downloader", "rnclid": "3f2a",
    "tools_version": "1.0.0.1", "tools_lang": "en", "kit_type": 2, "entry": "desktop",
    "actions": {"event_action": "Launch", "func_step": 1},
    "monitor_type": "crash", "monitor_guid": "g", "monitor_start_time": 1700000000000,
    "monitor_error_time": 1700000000500, "monitor_line_id": 7, "monitor_error_code": "E1",
    "monitor_total_memory": "8G", "monitor_remain_memory": "1G", "monitor_main_pid": 11,
    "monitor_sub_pid": 12, "monitor_ext1": "x", "monitor_user_ext": "y", "not_sent": 1})";
  // The input contains a comment, so the client's parser must accept comments.
  EXPECT_EQ(0, client.SoftDataReport(input.c_str()));
  const auto posts = env.Sim().RequestsTo("/collect");
  ASSERT_EQ(1u, posts.size());
  const Json::Value doc = ParseJson(posts[0].body);
  const Json::Value& common = doc["common"];
  EXPECT_EQ(8946, common["pid"].asInt());
  EXPECT_EQ("web", common["channel"].asString());
  EXPECT_EQ(1, common["is_new"].asInt());
  EXPECT_TRUE(common["is_vip"].asBool());
  EXPECT_EQ("u1", common["user_id"].asString());
  EXPECT_EQ(2, common["kit_type"].asInt());
  EXPECT_EQ("Win", common["os"].asString());
  EXPECT_EQ("desktop", doc["start"]["entry"].asString());
  EXPECT_EQ("Launch", doc["actions"]["event_action"].asString());
  const Json::Value& monitor = doc["monitor"];
  EXPECT_EQ("crash", monitor["monitor_type"].asString());
  // Monitor members lose their "monitor_" prefix. main_pid becomes ext.parent_pid, sub_pid becomes
  // ext.pid and ext1 becomes ext_others; times and ids go under param.
  EXPECT_EQ("g", monitor["guid"].asString());
  EXPECT_EQ(1700000000000LL, monitor["param"]["start_time"].asInt64());
  EXPECT_EQ(1700000000500LL, monitor["param"]["error_time"].asInt64());
  EXPECT_EQ(7, monitor["param"]["line_id"].asInt());
  EXPECT_EQ("E1", monitor["param"]["error_code"].asString());
  EXPECT_EQ(11, monitor["param"]["ext"]["parent_pid"].asInt());
  EXPECT_EQ(12, monitor["param"]["ext"]["pid"].asInt());
  EXPECT_EQ("x", monitor["param"]["ext"]["ext_others"].asString());
  EXPECT_EQ("y", monitor["param"]["user_ext"].asString());
  EXPECT_FALSE(doc.isMember("not_sent"));
  EXPECT_FALSE(common.isMember("not_sent"));
  // jsoncpp keeps object members in sorted order, so this also proves that no other top-level
  // member is present.
  EXPECT_EQ((std::vector<std::string>{"actions", "common", "monitor", "start", "ts"}), doc.getMemberNames());
}

TEST(Collector, StatusesAndTheTestSwitchFile) {
  // Only the test collector answers 204; /collect keeps the sim's default answer.
  TelemetryEnv env(R"({"paths": {"/collector": {"status": 204, "body": ""}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WebLog client;
  EXPECT_EQ(0, client.SoftDataReport("{}"));
  // The empty "test" file in the working folder switches reports to /collector for as long as it
  // exists.
  WriteFile(env.WorkDir() + "/test", "");
  // The 204 answer maps to 4, while the normal collector's answer gives 0.
  EXPECT_EQ(4, client.SoftDataReport("{}"));  // the test collector answers 204
  std::filesystem::remove(env.WorkDir() + "/test");
  EXPECT_EQ(0, client.SoftDataReport("{}"));
  EXPECT_EQ(2u, env.Sim().RequestsTo("/collect").size());
  EXPECT_EQ(1u, env.Sim().RequestsTo("/collector").size());
}

TEST(Collector, HttpsWithTheConfiguredBundleAndAFailedTransfer) {
  TelemetryEnv env("{}", true);
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WebLog client;
  EXPECT_EQ(0, client.SoftDataReport("{}"));
  const auto posts = env.Sim().RequestsTo("/collect");
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ("https", posts[0].scheme);
  // Without the bundle the private CA is not trusted: the libcurl code is returned.
  WriteFile(env.ExeDir() + "/kv_settings.ini", env.Sim().SettingsIni(true).substr(0, env.Sim().SettingsIni(true).find("[Security]")));
  EXPECT_EQ(static_cast<int>(CURLE_PEER_FAILED_VERIFICATION), client.SoftDataReport("{}"));
}

TEST(Ga4, StatusRules) {
  // The responses are used in order: the first hit gets 204, the second 200.
  TelemetryEnv env(R"({"paths": {"/g/collect": {"responses": [{"status": 204, "body": ""}, {"status": 200}]}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WebLog client;
  // Empty or null input is refused with -2 before any request, which is why only two hits arrive.
  EXPECT_EQ(-2, client.SendGA4(""));
  EXPECT_EQ(-2, client.SendGA4(nullptr));
  EXPECT_EQ(0, client.SendGA4("&en=x"));
  EXPECT_EQ(-1, client.SendGA4("&en=x"));  // 200 is not success for GA4
  // Port 1 on the loopback address refuses the connection, which gives -3.
  WriteFile(env.ExeDir() + "/kv_settings.ini", "[Endpoints]\nGa4 = http://127.0.0.1:1\n");
  EXPECT_EQ(-3, client.SendGA4("&en=x"));
  EXPECT_EQ(2u, env.Sim().RequestsTo("/g/collect").size());
}

TEST(Ga4, ClientIdFromTheMachine) {
  TelemetryEnv env;
  // Expected value: the first eight hex digits of machine-id read as a number ("0123abcd" gives
  // "123ABCD"), followed by wlan0's MAC.
  EXPECT_EQ("123ABCD020000AABBCC", kv::weblog::Ga4ClientId());
  // Without a default route: the first adapter with a device behind it, loopback and virtual ones
  // left out.
  kv::test::TempDir host;
  WriteFile(host.path() + "/etc/machine-id", "ffffffff00000000\n");
  WriteFile(host.path() + "/sys/class/net/lo/address", "00:00:00:00:00:00\n");
  WriteFile(host.path() + "/sys/class/net/docker0/address", "02:42:00:00:00:01\n");
  WriteFile(host.path() + "/sys/class/net/enp3s0/address", "52:54:00:12:34:56\n");
  WriteFile(host.path() + "/sys/class/net/enp3s0/device/vendor", "0x8086\n");
  kv::weblog::SetHostRootForTesting(host.path());
  // With no route file, lo and docker0 are skipped and enp3s0, which has a device/vendor entry,
  // supplies the MAC.
  EXPECT_EQ("FFFFFFFF525400123456", kv::weblog::Ga4ClientId());
  kv::test::TempDir empty;
  kv::weblog::SetHostRootForTesting(empty.path());
  // With no machine-id and no adapters, both ids come out empty.
  EXPECT_EQ("", kv::weblog::Ga4ClientId());
  EXPECT_EQ("", kv::weblog::CollectorUid());
}

TEST(Identity, NewUserGetsAGuidAndTheGeolocation) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WebLog client;
  const char* guid = nullptr;
  const char* userId = nullptr;
  // No guid is stored yet, so the client makes one and registers without QueryUser; the sim
  // answers with user id 1001, and both values are written to the registry.
  EXPECT_EQ(0, client.InitUserIdentity(&guid, &userId));
  ASSERT_NE(nullptr, guid);
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << guid;
  EXPECT_STREQ("1001", userId);
  EXPECT_EQ(FuntionImpl::Utf8ToWide(guid), ReadIdentity(L"guid"));
  EXPECT_EQ(L"1001", ReadIdentity(L"user_id"));
  EXPECT_EQ(1u, env.Sim().RequestsTo("/downloads/service/softwarelog.txt").size());
  EXPECT_EQ(0u, env.Sim().RequestsTo("/QueryUser").size());
  EXPECT_EQ(1u, env.Sim().RequestsTo("/csv").size());
  EXPECT_EQ("United States", client.Country());
  EXPECT_EQ("Mountain View", client.City());
  EXPECT_EQ("203.0.113.7", client.PublicIp());
  // The locator request carries fixed browser-like headers, checked one by one.
  const auto locator = env.Sim().RequestsTo("/downloads/service/softwarelog.txt")[0];
  EXPECT_EQ("*/*", locator.Header("Accept"));
  EXPECT_EQ("zh-cn", locator.Header("Accept-Language"));
  EXPECT_EQ("no-cache", locator.Header("Pragma"));
  EXPECT_EQ("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)", locator.Header("User-Agent"));
}

TEST(Identity, KnownUserIsAskedForByItsStoredGuid) {
  // log_base makes the locator name /alt as the log service, so QueryUser is asked there and
  // answered with 77123.
  TelemetryEnv env(R"({"log_base": "{{http}}/alt", "paths": {"/alt/QueryUser": {"body": "77123"}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine, kIdentityKey, L"guid", L"AB&C=1"));
  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine, kIdentityKey, L"user_id", L"555"));
  WebLog client;
  const char* guid = nullptr;
  const char* userId = nullptr;
  EXPECT_EQ(0, client.InitUserIdentity(&guid, &userId));
  EXPECT_STREQ("AB&C=1", guid);
  EXPECT_STREQ("77123", userId);
  EXPECT_EQ(env.Sim().HttpBase() + "/alt", client.LogServiceBase());  // named by the locator
  const auto asked = env.Sim().RequestsTo("/alt/QueryUser");
  ASSERT_EQ(1u, asked.size());
  // The stored guid is percent-encoded with lowercase hex, so its "&" and "=" stay inside the
  // value.
  EXPECT_EQ("guid=AB%26C%3d1", asked[0].query);  // the stored value cannot add parameters
  EXPECT_EQ(0u, env.Sim().RequestsTo("/csv").size());
  // The user id from QueryUser is returned but not written back over the stored 555.
  EXPECT_EQ(L"555", ReadIdentity(L"user_id"));  // the store is left as it was
}

TEST(Identity, EmptyAnswerKeepsTheGuidAndRegistersAgain) {
  // The locator body contains no "http", so the default log service base is kept.
  TelemetryEnv env(R"({"paths": {"/downloads/service/softwarelog.txt": {"body": "no address here"}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine, kIdentityKey, L"guid", L"G-1"));
  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine, kIdentityKey, L"user_id", L"555"));
  WebLog client;
  const char* guid = nullptr;
  const char* userId = nullptr;
  EXPECT_EQ(0, client.InitUserIdentity(&guid, &userId));
  EXPECT_STREQ("G-1", guid);
  // After the QueryUser answer, registration happens again, and its 1001 replaces the stored 555.
  EXPECT_STREQ("1001", userId);
  // A locator body without "http" keeps the default base.
  EXPECT_EQ(env.Sim().HttpBase(), client.LogServiceBase());
  EXPECT_EQ(1u, env.Sim().RequestsTo("/QueryUser").size());
  EXPECT_EQ(1u, env.Sim().RequestsTo("/csv").size());
  EXPECT_EQ(L"1001", ReadIdentity(L"user_id"));
}

TEST(Identity, UnreachableLogServiceChangesNothing) {
  // QueryUser fails with 503 on every attempt.
  TelemetryEnv env(R"({"paths": {"/QueryUser": {"fail_status": 503}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine, kIdentityKey, L"guid", L"G-1"));
  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine, kIdentityKey, L"user_id", L"555"));
  WebLog client;
  const char* guid = nullptr;
  const char* userId = nullptr;
  // The call still returns 0, but both outputs are empty after three QueryUser attempts, and the
  // registry is left as it was.
  EXPECT_EQ(0, client.InitUserIdentity(&guid, &userId));
  EXPECT_STREQ("", guid);
  EXPECT_STREQ("", userId);
  EXPECT_EQ(3u, env.Sim().RequestsTo("/QueryUser").size());
  // Without a user GUID the legacy log refuses.
  EXPECT_EQ(-1, client.SendUserLog(1, 1, "", 5, 1033, 1, "", "", 0, 0));
}

TEST(Identity, GeolocationIsFetchedAtMostFiveTimes) {
  // A "fail" answer makes the client fetch the geolocation again, up to five requests in all.
  TelemetryEnv env(R"({"paths": {"/csv": {"body": "fail,private range"}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WebLog client;
  const char* guid = nullptr;
  const char* userId = nullptr;
  EXPECT_EQ(0, client.InitUserIdentity(&guid, &userId));
  EXPECT_EQ(5u, env.Sim().RequestsTo("/csv").size());
  EXPECT_EQ("", client.Country());
  // A short successful answer sets only what it holds.
  env.Sim().SetScenario(R"({"paths": {"/csv": {"body": "success,Iceland\n"}}})");
  EXPECT_EQ(1, client.SendUserLog(1, 1, "", 5, 1033, 1, "", "", 0, 0));
  EXPECT_EQ("Iceland", client.Country());
  EXPECT_EQ("", client.City());
}

TEST(UserLog, WireFormatWithEncodedTexts) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  WebLog client;
  const char* guid = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(0, client.InitUserIdentity(&guid, &userId));
  // OP_ID 0 and software id 0 are both refused before any request is sent.
  EXPECT_EQ(-1, client.SendUserLog(0, 1, "", 5, 1033, 1, "", "", 0, 0));  // op 0
  EXPECT_EQ(-1, client.SendUserLog(7, 1, "", 0, 1033, 1, "", "", 0, 0));  // software id 0
  EXPECT_EQ(0u, env.Sim().RequestsTo("/AddUserLog").size());
  // Numbers are printed as eight digits, so -1 becomes "-0000001". Texts are percent-encoded with
  // lowercase hex, for example "a&b=c" as "a%26b%3dc" and "@" as %40.
  EXPECT_EQ(1, client.SendUserLog(7, -1, "a&b=c", 5, 1033, 1, "2.5 beta", "x@y.z", 3, 4));
  const auto lines = env.Sim().RequestsTo("/AddUserLog");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("GET", lines[0].method);
  EXPECT_EQ(
      "USER_ID=1001&OP_ID=00000007&SoftWareID=00000005&RegEmail=x%40y.z&UseTime=&Location=United%20States"
      "&City=Mountain%20View&OutIP=203.0.113.7&LanguageId=00001033&Result=-0000001&ResultData=a%26b%3dc"
      "&SiteID=00000001&CurVersion=2.5%20beta&ActivityID=00000003&VersionID=00000004",
      lines[0].query);
  // An empty answer body makes SendUserLog return 0 instead of 1.
  env.Sim().SetScenario(R"({"paths": {"/AddUserLog": {"body": ""}}})");
  EXPECT_EQ(0, client.SendUserLog(7, 1, "", 5, 1033, 1, "", "", 0, 0));
}

TEST(Exports, NsisLogSendsOneLineOnItsOwnThread) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  // DestroyExportObj accepts a null pointer.
  DestroyExportObj(nullptr);
  IWebLog* obj = CreateExportObj();
  ASSERT_NE(nullptr, obj);
  DestroyExportObj(obj);
  // NSISLog returns 0 at once and sends its line later, so WaitFor has to poll for it.
  EXPECT_EQ(0, NSISLog(10202, 5, 1033, 1));
  const auto lines = env.WaitFor("/AddUserLog", 1);
  ASSERT_EQ(1u, lines.size());
  // 10202 appears as OP_ID 00010202; UseTime is digits, and the activity and version ids are zero.
  EXPECT_TRUE(std::regex_match(
      lines[0].query,
      std::regex("USER_ID=1001&OP_ID=00010202&SoftWareID=00000005&RegEmail=&UseTime=[0-9]*&Location=United%20States"
                 "&City=Mountain%20View&OutIP=203.0.113.7&LanguageId=00001033&Result=00000001&ResultData="
                 "&SiteID=00000001&CurVersion=&ActivityID=00000000&VersionID=00000000")))
      << lines[0].query;
}

TEST(Exports, CallableFromACProgram) {
  TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  // The program reads its settings beside itself, so it runs from a copy in the test's folder.
  const std::string program = env.ExeDir() + "/weblog_c_client";
  std::filesystem::copy_file(KV_WEBLOG_C_CLIENT, program);
  const std::string output = env.WorkDir() + "/c_client.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to a file so its step lines can be compared after it ends.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The 30-second wait keeps the child alive until its line arrives; it is then stopped with
  // SIGTERM and reaped with waitpid.
  std::vector<std::string> args = {program, KV_WEBLOG_LIBRARY, "30"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&actions);
  const auto lines = env.WaitFor("/AddUserLog", 1);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // "at once" shows that NSISLog returned in under a second, so the sending happens on its own
  // thread.
  EXPECT_EQ("create ok\ndestroy null ok\ndestroy ok\nnsislog 0 at once\n", kv::test::ReadFile(output));
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].query.find("OP_ID=00010202&SoftWareID=00000005"));
}

}  // namespace

namespace {

TEST(SwitchFiles, ProxyIsTheFirstWordOfProxyTxt) {
  kv::test::TelemetryEnv env;
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  // The services live on a host that does not resolve: only the proxy (vendor-sim) can carry them.
  kv::test::WriteFile(env.ExeDir() + "/kv_settings.ini",
                         "[Endpoints]\nCollector = http://collector.invalid\nGa4 = http://ga4.invalid\n");
  WebLog client;
  const std::string port = std::to_string(env.Sim().HttpPort());
  kv::test::WriteFile(env.WorkDir() + "/proxy.txt", "127.0.0.1:" + port + " and more words\n");
  client.SoftDataReport("{}");
  client.SendGA4("&en=x");
  auto requests = env.Sim().Requests();
  ASSERT_EQ(2u, requests.size());
  // The Host header keeps the configured name, so the sim can tell which client sent each request.
  EXPECT_EQ("collector.invalid", requests[0].Header("Host"));
  EXPECT_EQ("ga4.invalid", requests[1].Header("Host"));

  // Without the file the collector goes direct again (and fails); the GA4 client keeps its proxy.
  std::filesystem::remove(env.WorkDir() + "/proxy.txt");
  // The collector reads proxy.txt again for each report, while the GA4 client keeps the proxy it
  // already had, so only the GA4 hit reaches the sim.
  EXPECT_EQ(static_cast<int>(CURLE_COULDNT_RESOLVE_HOST), client.SoftDataReport("{}"));
  client.SendGA4("&en=y");
  requests = env.Sim().Requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("ga4.invalid", requests[2].Header("Host"));
}

}  // namespace

namespace {

TEST(PlainGet, StatusAndSizeRules) {
  kv::test::TelemetryEnv env(R"({"paths": {"/big": {"size": 2000000}, "/small": {"body": "abc"},
                                           "/missing": {"fail_status": 404}}})");
  ASSERT_TRUE(env.Sim().Started()) << env.Sim().StartError();
  std::string body;
  EXPECT_EQ(0, kv::weblog::PlainHttpGet(env.Sim().HttpBase() + "/small", body));
  EXPECT_EQ("abc", body);
  EXPECT_EQ(-1, kv::weblog::PlainHttpGet(env.Sim().HttpBase() + "/missing", body));
  // A 2,000,000-byte body counts as a failure just like a 404, and the output is left empty.
  EXPECT_EQ(-1, kv::weblog::PlainHttpGet(env.Sim().HttpBase() + "/big", body));
  EXPECT_EQ("", body);
}

}  // namespace
