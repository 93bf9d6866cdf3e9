// The install flow end to end, headless: vendor-sim serves the product reply and the signed sample
// package, the sample setup installs the product, a fake window records what the worker posts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <json/json.h>

#include "common/vendor_sim.h"
#include "download/download_impl.h"
#include "fake_window.h"
#include "install/install_worker.h"
#include "install/locations.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "test_support.h"
#include "util/text.h"
#include "weblog/iweblog.h"

using namespace kv::install;
using kv::test::Event;

namespace {

// Path vendor-sim serves the package at; PackageUrl prefixes it with the sim's HTTP base.
constexpr char kPackagePath[] = "/download/vexel_editor.exe";
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Kestravian Vexel}_is1";

// Uses the download library's own MD5 helper, so expected hashes are computed the way the worker
// computes them.
std::string Md5Of(const std::string& path) { return kv::download::FileMd5Hex(path); }
std::wstring W(const std::string& s) { return FuntionImpl::Utf8ToWide(s); }

// Scenario text: the package entry and product fields over the built-in reply.
struct Scenario {
  // Inserted as raw JSON text after the package path.
  std::string packageEntry;  // JSON object of the package path
  std::map<std::string, std::string> product;
  std::string extraPaths;    // more "path": ENTRY members, each followed by a comma
  // Gives {"paths": {extras, package path: entry}, "product": {...}}; values are spliced in
  // without escaping, so they must contain no quote, and the map emits keys in sorted order.
  std::string Json() const {
    std::string s = "{\"paths\": {" + extraPaths + "\"" + kPackagePath + "\": " + packageEntry + "}, \"product\": {";
    bool first = true;
    for (const auto& [k, v] : product) {
      s += (first ? "\"" : ", \"") + k + "\": \"" + v + "\"";
      first = false;
    }
    return s + "}}";
  }
};

class InstallFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hash and size of the signed sample are taken once per test, so SignedScenario's reply always
    // matches the package served.
    m_signedMd5 = Md5Of(KV_SAMPLE_PACKAGE);
    m_signedSize = static_cast<std::int64_t>(std::filesystem::file_size(KV_SAMPLE_PACKAGE));
  }

  Scenario SignedScenario() const {
    Scenario s;
    s.packageEntry = std::string("{\"file\": \"") + KV_SAMPLE_PACKAGE + "\"}";
    // Md5 and Md5_extra both match; tests break one or both to provoke the hash-failure paths.
    s.product = {{"Md5", m_signedMd5},
                 {"Md5_extra", m_signedMd5},
                 {"Filesize", std::to_string(m_signedSize)},
                 {"Process_name", "Vexel PDF Editor.exe"},
                 {"Software_version", "5.2.0"}};
    return s;
  }

  void StartSim(const Scenario& scenario) {
    m_sim = std::make_unique<kv::test::VendorSim>(scenario.Json(), false);
    // An ASSERT here leaves only StartSim, not the test, so a failed start shows up as later
    // failures.
    ASSERT_TRUE(m_sim->Started()) << m_sim->StartError();
    // The settings file names the sample CA as signature anchor, which lets the signed sample
    // verify and the unsigned one fail.
    ASSERT_TRUE(m_sim->WriteSettingsFile(m_box.ExeDir(), false,
                                         std::string("[Security]\nSignatureAnchor=") + KV_SAMPLE_CA + "\n"));
  }

  std::string PackageUrl() const { return m_sim->HttpBase() + kPackagePath; }

  // A window as the startup load leaves it: labels of the configuration file, startup settings.
  std::unique_ptr<kv::test::FakeWindow> MakeWindow() {
    // Each window gets its own log kept in m_logs, so the log outlives the window and RunWorker
    // can wait on it.
    CSingleUserLog::Options o = kv::test::QuietOptions();
    o.createClient = [] { return CreateExportObj(); };
    o.destroyClient = [](IWebLog* p) { DestroyExportObj(p); };
    m_logs.push_back(std::make_unique<CSingleUserLog>(o));
    auto window = std::make_unique<kv::test::FakeWindow>(*m_logs.back());
    // The file's Md5 label does not match the package; only the test that loads the configuration
    // from the file relies on these labels alone.
    window->m_labels.labels = {
        {"Downloader_id", L"8946"},      {"Site_id", L"1"},
        {"Language_id", L"1"},           {"NeedStart_flag", L"1"},
        {"Software_name", L"Kestravian Vexel"},
        {"Extra_download_url", W(PackageUrl())},
        {"Download_url", W(PackageUrl())},
        {"Software_version", L"5.2.0"},  {"Process_name", L"Vexel PDF Editor.exe"},
        {"Md5", L"00000000000000000000000000000000"},
    };
    window->Configure().LoadStartupSettings(window->m_labels);
    // Places the product under the sandbox, at <root>/opt/Kestravian/Kestravian Vexel.
    window->SetInstallPathText(W(m_box.Root() + "/opt/Kestravian"));
    RunState& state = window->State();
    state.uiLanguage = 11;  // Korean
    // 300 steps of 100 ms bound the installer wait at about 30 s; the 10 ms poll keeps sub-program
    // waits short.
    state.limits.installWaitStepMs = 100;
    state.limits.installWaitMaxSteps = 300;
    state.limits.subProgramPollMs = 10;
    return window;
  }

  // Runs the worker to its end and delivers the queued events.
  int RunWorker(kv::test::FakeWindow& window) {
    // The worker runs on the test thread; waiting for the log thread afterwards delivers the
    // queued events, so vendor-sim has them before any assertion.
    const int result = InstallThreadFunc(window);
    window.UserLog().WaitThreadForExit();
    return result;
  }

  // The GA4 events vendor-sim received, in arrival order.
  std::vector<Event> Ga4Events() const {
    std::vector<Event> out;
    // Decodes each request's query string into an Event.
    for (const auto& r : m_sim->RequestsTo("/g/collect")) out.push_back(kv::test::EventOfGa4Query(r.query));
    return out;
  }
  static int Count(const std::vector<Event>& events, const Event& e) {
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  static std::vector<std::string> Actions(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.action);
    return out;
  }
  // Subsequence check: each wanted action must follow the previous match, other actions may sit
  // between; for {a, x, b}, {a, b} passes and {b, a} fails.
  static bool InOrder(const std::vector<std::string>& actions, const std::vector<std::string>& wanted) {
    auto it = actions.begin();
    for (const auto& w : wanted) {
      it = std::find(it, actions.end(), w);
      if (it == actions.end()) return false;
      ++it;
    }
    return true;
  }

  std::string InstalledProduct() const { return m_box.Root() + "/opt/Kestravian/Kestravian Vexel/Vexel PDF Editor.exe"; }
  // The worker caches the package in a folder named after its base name, with the version appended
  // to the file name.
  std::string TempPackage() const { return m_box.Tmp() + "vexel_editor/vexel_editor_5.2.0.exe"; }

  kv::test::Sandbox m_box;
  std::unique_ptr<kv::test::VendorSim> m_sim;
  std::vector<std::unique_ptr<CSingleUserLog>> m_logs;
  std::string m_signedMd5;
  std::int64_t m_signedSize = 0;
};

}  // namespace

TEST_F(InstallFlow, HappyPath) {
  StartSim(SignedScenario());
  auto window = MakeWindow();
  // A result of 1 means success; the failure tests expect -1.
  EXPECT_EQ(RunWorker(*window), 1);
  EXPECT_EQ(window->PostedIds(), (std::vector<unsigned>{UM_DOWNLOAD_DONE, UM_INSTALLER_STARTED, UM_INSTALL_DONE,
                                                        UM_AUTO_LAUNCH}));
  EXPECT_FALSE(window->Posted(true).empty());
  EXPECT_EQ(window->Posted(true).front().first, static_cast<unsigned>(UM_PROGRESS));
  // Timer 2001 is started once and stopped once over the whole run.
  EXPECT_EQ(window->Timers(), (std::vector<std::string>{"start 2001", "stop 2001"}));
  EXPECT_TRUE(std::filesystem::exists(InstalledProduct()));
  EXPECT_EQ(window->State().verified, 1);
  EXPECT_EQ(window->State().installerFinished, 1);
  EXPECT_EQ(window->State().packageSize, m_signedSize);
  std::wstring language;
  ASSERT_TRUE(kv::platform::RegistryReadString(kv::platform::RegRoot::LocalMachine, kUninstallKey,
                                               L"Inno Setup: Language", language));
  // "ko" comes from uiLanguage 11, not from the Language_id label.
  EXPECT_EQ(language, L"ko");
  // The query carried this product's numbers, and the configuration came from the reply.
  const auto queries = m_sim->RequestsTo("/queryDownloaderV2");
  ASSERT_EQ(queries.size(), 1u);
  // The query takes its ids from the labels: Language_id 1, Downloader_id 8946, Site_id 1.
  EXPECT_EQ(queries[0].query, "LanguageId=1&SoftWareID=8946&SiteID=1" + CConfigure::PackageTypeSuffix());
  EXPECT_EQ(window->Configure().m_nLoadSource, CConfigure::kFromReply);
  EXPECT_TRUE(m_sim->RequestsTo("/api/exception/send").empty());

  const auto events = Ga4Events();
  const auto actions = Actions(events);
  EXPECT_TRUE(InOrder(actions, {"SyncGetCbsTime", "3.Downloading...", "4.DownFinsh", "MDownloadTime",
                                "DownloadSpeed", "Md5CheckStart", "Md5CheckFinsh", "MMD5CheckTime", "MD5CheckTime",
                                "5.ProgramInstall", "MInstallTime", "6.ProgramFinsh", "InstallTime",
                                "ProductVersion"}))
      << ::testing::PrintToString(actions);
  EXPECT_EQ(Count(events, {"Download", "3.Downloading...", "First"}), 1);
  EXPECT_EQ(Count(events, {"Download", "4.DownFinsh", "First"}), 1);
  // A fast local download lands in either "0s" or "[1~10s]", and exactly one of the two is sent.
  EXPECT_EQ(Count(events, {"DownloadTime", "Server", "0s"}) + Count(events, {"DownloadTime", "Server", "[1~10s]"}), 1);
  EXPECT_EQ(Count(events, {"Other", "ProductVersion", "5.2.0"}), 1);
  EXPECT_FALSE(m_sim->RequestsTo("/collect").empty());  // the funnel records went out too
}

TEST_F(InstallFlow, Md5MismatchWithGoodSignatureReportsAndStillInstalls) {
  Scenario s = SignedScenario();
  // A valid signature with mismatched hashes is reported as DL013 and one exception report, yet
  // the install still runs.
  s.product["Md5"] = std::string(32, '0');
  s.product["Md5_extra"] = std::string(32, '1');
  StartSim(s);
  auto window = MakeWindow();
  EXPECT_EQ(RunWorker(*window), 1);
  EXPECT_EQ(window->PostedIds(), (std::vector<unsigned>{UM_DOWNLOAD_DONE, UM_INSTALLER_STARTED, UM_INSTALL_DONE,
                                                        UM_AUTO_LAUNCH}));
  EXPECT_TRUE(std::filesystem::exists(InstalledProduct()));
  EXPECT_EQ(Count(Ga4Events(), {"Other", "FlowError", "DL013"}), 1);
  const auto reports = m_sim->RequestsTo("/api/exception/send");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].method, "POST");
  const std::string& body = reports[0].body;
  // rfind at position 0 tests a prefix; the "Cfg1" suffix follows the third argument of
  // ExceptionReportBody.
  EXPECT_EQ(body.rfind("pid=8946&type=2&exception_code=MD5_Check_Fail_Cfg1&other=", 0), 0u) << body;
  // Both URLs are percent-encoded: no "&" or "=" of theirs can add a field.
  EXPECT_EQ(std::count(body.begin(), body.end(), '&'), 3) << body;
  // Encoding uses lower-case hex, e.g. "?" becomes %3f and "&" becomes %26.
  EXPECT_NE(body.find("%2fqueryDownloaderV2%3fLanguageId%3d1%26SoftWareID%3d8946"), std::string::npos) << body;
}

TEST_F(InstallFlow, BadSignatureIsNeverRun) {
  const std::string unsignedPackage =
      std::filesystem::path(KV_SAMPLE_PACKAGE).parent_path().string() + "/unsigned/vexel_editor.exe";
  Scenario s = SignedScenario();
  s.packageEntry = "{\"file\": \"" + unsignedPackage + "\"}";
  // Hashes match the unsigned file, so the signature failure alone must stop the run before the
  // installer: DL014 and a Hash_Check_Fail report.
  s.product["Md5"] = Md5Of(unsignedPackage);
  s.product["Md5_extra"] = s.product["Md5"];
  s.product["Filesize"] = std::to_string(std::filesystem::file_size(unsignedPackage));
  StartSim(s);
  auto window = MakeWindow();
  EXPECT_EQ(RunWorker(*window), -1);
  EXPECT_EQ(window->PostedIds(), (std::vector<unsigned>{UM_DOWNLOAD_DONE, UM_VERIFY_FAILED}));
  EXPECT_FALSE(std::filesystem::exists(InstalledProduct()));
  EXPECT_EQ(window->State().verified, 0);
  const auto events = Ga4Events();
  EXPECT_EQ(Count(events, {"Other", "FlowError", "DL014"}), 1);
  EXPECT_EQ(Count(events, {"Download", "5.ProgramInstall", "First"}), 0);
  const auto reports = m_sim->RequestsTo("/api/exception/send");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].body.find("exception_code=Hash_Check_Fail_Cfg1&"), std::string::npos);
}

TEST_F(InstallFlow, BadSignatureAndBadMd5) {
  const std::string unsignedPackage =
      std::filesystem::path(KV_SAMPLE_PACKAGE).parent_path().string() + "/unsigned/vexel_editor.exe";
  Scenario s = SignedScenario();
  // Hashes still describe the signed sample, so both checks fail together and DL015 is sent.
  s.packageEntry = "{\"file\": \"" + unsignedPackage + "\"}";
  StartSim(s);
  auto window = MakeWindow();
  EXPECT_EQ(RunWorker(*window), -1);
  EXPECT_EQ(window->PostedIds(), (std::vector<unsigned>{UM_DOWNLOAD_DONE, UM_VERIFY_FAILED}));
  EXPECT_EQ(Count(Ga4Events(), {"Other", "FlowError", "DL015"}), 1);
  EXPECT_FALSE(std::filesystem::exists(InstalledProduct()));
}

TEST_F(InstallFlow, InstallerThatHangsTimesOut) {
  kv::test::ScopedEnv mode("KV_SAMPLE_SETUP_MODE", "hang");
  kv::test::ScopedEnv seconds("KV_SAMPLE_SETUP_HANG_SECONDS", "3");
  StartSim(SignedScenario());
  auto window = MakeWindow();
  // Three 100 ms steps end the wait after about 300 ms, well before the 3 s hang ends, giving
  // UM_INSTALL_TIMEOUT and DL016.
  window->State().limits.installWaitMaxSteps = 3;
  EXPECT_EQ(RunWorker(*window), -1);
  EXPECT_EQ(window->PostedIds(), (std::vector<unsigned>{UM_DOWNLOAD_DONE, UM_INSTALLER_STARTED, UM_INSTALL_TIMEOUT}));
  EXPECT_EQ(window->State().installerFinished, 0);
  EXPECT_EQ(Count(Ga4Events(), {"Other", "FlowError", "DL016"}), 1);
}

// An installer that exits with a failure code, and a command line that is refused, end like an
// installer that did not finish: the failure page (UM_INSTALL_TIMEOUT), no success, no launch, and
// the install funnel closed once.
TEST_F(InstallFlow, FailedOrRefusedInstallerIsAFailure) {
  StartSim(SignedScenario());
  const struct {
    const char* what;
    const char* setupMode;
    std::string installPath;
    Event event;
  } cases[] = {
      {"installer exits with 4", "fail", m_box.Root() + "/opt/Kestravian", {"Other", "InstallErrorCode", "error4"}},
      {"command line refused", "", m_box.Root() + "/opt/Kestr\"avian", {"Other", "FlowError", "DL016"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests are cleared per case, so the funnel and event counts belong to one case each.
    m_sim->ClearRequests();
    kv::test::ScopedEnv mode("KV_SAMPLE_SETUP_MODE", c.setupMode);
    auto window = MakeWindow();
    // A quote in the install path makes the command-line builder refuse, yet UM_INSTALLER_STARTED
    // is still posted before the failure.
    window->SetInstallPathText(W(c.installPath));
    EXPECT_EQ(RunWorker(*window), -1);
    EXPECT_EQ(window->PostedIds(),
              (std::vector<unsigned>{UM_DOWNLOAD_DONE, UM_INSTALLER_STARTED, UM_INSTALL_TIMEOUT}));
    EXPECT_FALSE(std::filesystem::exists(InstalledProduct()));
    const auto events = Ga4Events();
    EXPECT_EQ(Count(events, c.event), 1);
    for (const char* action : {"6.ProgramFinsh", "InstallTime", "ProductVersion"}) {
      EXPECT_EQ(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.action == action; }), 0)
          << action;
    }
    int starts = 0, ends = 0;
    for (const auto& post : m_sim->RequestsTo("/collect")) {
      Json::Value doc;
      std::istringstream in(post.body);
      ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, nullptr));
      const Json::Value& a = doc["actions"];
      if (a["core_func_name"].asString() != "Installing") continue;
      // Each bool adds 0 or 1; exactly one start and one end prove the funnel is closed once even
      // on failure.
      starts += a["event_action"].asString() == "CoreFuncStart";
      ends += a["event_action"].asString() == "CoreFuncEnd";
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
  }
}

TEST_F(InstallFlow, FourFailedAttempts) {
  Scenario s = SignedScenario();
  // Every package request answers 500, so every attempt fails.
  s.packageEntry = "{\"fail_status\": 500}";
  StartSim(s);
  auto window = MakeWindow();
  EXPECT_EQ(RunWorker(*window), -1);
  const auto posted = window->Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, static_cast<unsigned>(UM_DOWNLOAD_FAILED));
  // The failure code rides in wParam; 1 would mean success.
  const int code = static_cast<int>(posted[0].second);
  EXPECT_NE(code, 1);
  const auto events = Ga4Events();
  // Four DownErrorCode events with that code show four attempts, followed by one AutoRetry finish
  // event.
  EXPECT_EQ(Count(events, {"Other", "DownErrorCode", "error" + std::to_string(code)}), 4);
  EXPECT_EQ(Count(events, {"Download", "4.DownFinsh", "AutoRetry"}), 1);
}

TEST_F(InstallFlow, NoUsableUrl) {
  Scenario s = SignedScenario();
  // Neither reply URL points at vendor-sim, so no download is possible.
  s.product["Download_url"] = "http://cdn.example.com/vexel_editor.exe";
  s.product["Extra_download_url"] = "http://dl.example.com/vexel_editor.exe";
  StartSim(s);
  auto window = MakeWindow();
  EXPECT_EQ(RunWorker(*window), -1);
  // The run ends with code 14 and DL023, and the reply is not kept as the loaded configuration.
  EXPECT_EQ(window->Posted(), (std::vector<std::pair<unsigned, std::uintptr_t>>{{UM_DOWNLOAD_FAILED, 14}}));
  EXPECT_EQ(window->Configure().m_nLoadState, CConfigure::kNotLoaded);
  EXPECT_EQ(Count(Ga4Events(), {"Other", "FlowError", "DL023"}), 1);
}

// On a 64-bit system a "_64.exe" link that answers 404 gives way to the configuration file's URL.
TEST_F(InstallFlow, Missing64BitLinkFallsBackToTheFileUrl) {
  // The _64 link is only chosen on a 64-bit system, so elsewhere the test has nothing to check.
  if (!FuntionImpl::IsWow64()) GTEST_SKIP() << "32-bit system";
  Scenario s = SignedScenario();
  s.product["Download_url"] = "{{http}}/download/vexel_editor_64.exe";
  s.product["Extra_download_url"] = "{{http}}/download/vexel_editor_64.exe";
  StartSim(s);
  auto window = MakeWindow();
  EXPECT_EQ(RunWorker(*window), 1);
  // UsedUrl proves the configuration file's URL was the one that finally worked.
  EXPECT_EQ(window->State().UsedUrl(), W(PackageUrl()));
  EXPECT_EQ(Count(Ga4Events(), {"Download", "64PC32Link", ""}), 1);
  EXPECT_TRUE(std::filesystem::exists(InstalledProduct()));
}

TEST_F(InstallFlow, Md5CacheLetsAFinishedPackageBeReused) {
  StartSim(SignedScenario());
  auto first = MakeWindow();
  ASSERT_EQ(RunWorker(*first), 1);
  // A finished download leaves a .db cache line beside the package.
  ASSERT_TRUE(std::filesystem::exists(TempPackage() + ".db"));
  const auto rangedGets = [this] {
    int n = 0;
    // Counts only GETs with a Range header, i.e. actual package transfers.
    for (const auto& r : m_sim->RequestsTo(kPackagePath)) n += r.method == "GET" && !r.Header("range").empty();
    return n;
  };
  EXPECT_GT(rangedGets(), 0);

  // Same version and hash: the package is kept and nothing is fetched again.
  m_sim->ClearRequests();
  auto second = MakeWindow();
  ASSERT_EQ(RunWorker(*second), 1);
  // A matching cache line means the second run reuses the package without one ranged GET.
  EXPECT_EQ(rangedGets(), 0);
  EXPECT_EQ(second->PostedIds().back(), static_cast<unsigned>(UM_AUTO_LAUNCH));

  // A cache line for another hash: the package and its task-info file go, the download starts over.
  std::ofstream(TempPackage() + ".db") << "5.2.0###" << std::string(32, 'f');
  m_sim->ClearRequests();
  auto third = MakeWindow();
  ASSERT_EQ(RunWorker(*third), 1);
  EXPECT_GT(rangedGets(), 0);
}

TEST_F(InstallFlow, ConfigurationFromFileDiscardsThePreviousDownload) {
  Scenario s = SignedScenario();
  // This reply body carries no product, so the worker falls back to the configuration file's
  // labels.
  s.extraPaths = "\"/queryDownloaderV2\": {\"body\": \"no product here\"}, ";
  StartSim(s);
  // A previous partial download of the same name.
  std::filesystem::create_directories(m_box.Tmp() + "vexel_editor");
  // The stale package and broken .xml must be thrown away, or the final file would not hash to the
  // signed MD5.
  std::ofstream(TempPackage()) << "stale bytes";
  std::ofstream(TempPackage() + ".xml") << "<broken";
  auto window = MakeWindow();
  EXPECT_EQ(RunWorker(*window), 1);
  EXPECT_EQ(window->Configure().m_nLoadSource, CConfigure::kFromFile);
  EXPECT_EQ(window->PostedIds(), (std::vector<unsigned>{UM_DOWNLOAD_DONE, UM_INSTALLER_STARTED, UM_INSTALL_DONE,
                                                        UM_AUTO_LAUNCH}));
  EXPECT_TRUE(std::filesystem::exists(InstalledProduct()));
  // The file's MD5 label is wrong, but a description from the file is not MD5-checked.
  EXPECT_TRUE(m_sim->RequestsTo("/api/exception/send").empty());
  EXPECT_EQ(Md5Of(TempPackage()), m_signedMd5);
}

TEST_F(InstallFlow, AsyncQueryIsAbandonedAfterInstall) {
  Scenario s = SignedScenario();
  s.extraPaths =
      "\"/queryDownloaderV2\": {\"stall_seconds\": 1, \"body\": \"<Downloader><Md5>abc</Md5></Downloader>\"}, ";
  StartSim(s);
  auto window = MakeWindow();
  std::thread async([&] { AsyncGetCbsInfoThreadFunc(*window); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    // Setting installStarted under queryParseLock makes the late reply see it and be dropped:
    // nothing is loaded, stored or buffered.
    std::lock_guard<std::mutex> lock(window->State().queryParseLock);
    window->State().installStarted = true;
  }
  async.join();
  EXPECT_EQ(window->Configure().m_nLoadState, CConfigure::kNotLoaded);
  EXPECT_TRUE(window->Configure().m_strMd5.empty());
  EXPECT_FALSE(window->Configure().GetReplyBuffer().has_value());

  // Without an install in between, the answer is parsed.
  auto other = MakeWindow();
  // Without the flag the same reply is parsed, giving kLoaded and Md5 "abc".
  AsyncGetCbsInfoThreadFunc(*other);
  EXPECT_EQ(other->Configure().m_nLoadState, CConfigure::kLoaded);
  EXPECT_EQ(other->Configure().m_strMd5, L"abc");
  other->UserLog().WaitThreadForExit();
  window->UserLog().WaitThreadForExit();
}

// A toolkit build: a sub-program is installed only when its MD5 matches its record and its
// signature verifies.
TEST_F(InstallFlow, SubProgramsAreCheckedBeforeTheyRun) {
  StartSim(SignedScenario());
  auto window = MakeWindow();
  window->State().toolkit = true;
  SubProgramLists lists;
  lists.urls = {W(PackageUrl()), W(PackageUrl())};
  lists.paths = {W(m_box.Tmp() + "kit_good.exe"), W(m_box.Tmp() + "kit_bad.exe")};
  lists.folders = {L"Good", L"Bad"};
  // Both sub-programs download the same signed package; the second record's MD5 is wrong, so it
  // must be downloaded but never installed.
  lists.records = {{7, false, std::to_wstring(m_signedSize), W(m_signedMd5), L"Vexel PDF Editor.exe"},
                   {8, false, std::to_wstring(m_signedSize), std::wstring(32, L'0'), L"Vexel PDF Editor.exe"}};
  window->State().SetSubPrograms(lists);
  EXPECT_EQ(RunWorker(*window), 1);
  EXPECT_TRUE(std::filesystem::exists(InstalledProduct()));
  const std::string dir = m_box.Root() + "/opt/Kestravian/Kestravian Vexel/";
  EXPECT_TRUE(std::filesystem::exists(dir + "Good/Vexel PDF Editor.exe"));
  // A refused sub-program leaves no folder and its record stays not downloaded.
  EXPECT_FALSE(std::filesystem::exists(dir + "Bad"));
  const auto records = window->State().SubPrograms().records;
  EXPECT_TRUE(records[0].downloaded);
  EXPECT_FALSE(records[1].downloaded);
  const auto events = Ga4Events();
  EXPECT_EQ(Count(events, {"Download", "5.ProgramInstallIsChToolKit", "7"}), 1);
  EXPECT_EQ(Count(events, {"Download", "5.ProgramInstallIsChToolKit", "8"}), 0);
  // The refused id still reports its download finish but never its install event.
  EXPECT_EQ(Count(events, {"Download", "4.DownFinshIsChToolKit", "8"}), 1);
  // Progress: the main package fills 0..40, the two sub-programs 40..60 and 60..80. Progress is
  // sampled, so the last sample of the second span may fall short of its end: only the span is checked.
  std::uintptr_t highest = 0;
  for (const auto& p : window->Posted(true)) {
    if (p.first == UM_PROGRESS) highest = std::max(highest, p.second);
  }
  EXPECT_GT(highest, 60u);
  EXPECT_LE(highest, 80u);
}

TEST(InstallWorker, ExceptionReportValuesAreEncoded) {
  // Each URL is percent-encoded with lower-case hex (a space becomes %20) and the two are joined
  // by a comma.
  EXPECT_EQ(ExceptionReportBody(ExceptionKind::TooManyRedirects, 8946, 1, "https://u/q?a=1&b=2", "https://d/x y.exe"),
            "pid=8946&type=2&exception_code=Url_Too_Many_Redirects&other=https%3a%2f%2fu%2fq%3fa%3d1%26b%3d2,"
            "https%3a%2f%2fd%2fx%20y.exe");
  // A third argument of 2 gives the Cfg2 suffix; empty URLs leave only the comma after other=.
  EXPECT_NE(ExceptionReportBody(ExceptionKind::Md5AndHash, 1, 2, "", "").find("MD5_Hash_Check_Fail_Cfg2&other=,"),
            std::string::npos);
}

TEST(InstallWorker, DurationBuckets) {
  // Zero is "0s"; any s from 1 up falls in a ten-second band starting at ((s-1)/10)*10+1, so 125
  // gives [121~130s] and 11 gives [11~20s].
  const std::pair<int, const char*> cases[] = {{0, "0s"},          {1, "[1~10s]"},   {7, "[1~10s]"},
                                               {10, "[1~10s]"},    {11, "[11~20s]"}, {20, "[11~20s]"},
                                               {125, "[121~130s]"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(DurationBucket(s), text) << s;
}
