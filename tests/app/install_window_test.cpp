// The installer window on the headless back end against vendor-sim: the real window object, its
// controls pressed through the toolkit's input path, the real install worker downloading and
// running the signed sample package, and the telemetry vendor-sim recorded.
#include "app/install_main_wnd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "app/message_box_wnd.h"
#include "app/startup.h"
#include "common/vendor_sim.h"
#include "download/download_impl.h"
#include "platform/process.h"
#include "install/test_support.h"
#include "platform/skin_resource.h"
#include "ui/ui.h"
#include "util/log.h"
#include "util/text.h"
#include "weblog/iweblog.h"

namespace kv::app {
namespace {

using kv::test::Event;
using namespace kv::ui;

constexpr int kFlowWaitMs = 90000;

std::string Md5Of(const std::string& path) { return kv::download::FileMd5Hex(path); }

class InstallWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitHeadless();
    RegisterCustomControls();
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
    CPaintManagerUI::LoadFontConfig("fonts.conf");
  }

  // The product reply with the package at `packageFile`, sent at `throttleBps` bytes per second
  // and connection (0: at once).
  std::string Scenario(const std::string& packageFile, int throttleBps = 0) const {
    const std::string md5 = Md5Of(packageFile);
    return std::string(R"({"paths": {"/download/vexel_editor.exe": {"file": ")") + packageFile + R"(", "throttle_bps": )" +
           std::to_string(throttleBps) + R"(}}, "product": {"Md5": ")" + md5 + R"(", "Md5_extra": ")" + md5 + R"(", "Filesize": ")" +
           std::to_string(std::filesystem::file_size(packageFile)) +
           R"(", "Process_name": ")" + m_productFile + R"(", "Software_version": "5.2.0"}})";
  }
  static std::string UnsignedPackage() {
    return std::filesystem::path(KV_SAMPLE_PACKAGE).parent_path().string() + "/unsigned/vexel_editor.exe";
  }

  void StartSim(const std::string& scenario) {
    m_sim = std::make_unique<kv::test::VendorSim>(scenario, false);
    ASSERT_TRUE(m_sim->Started()) << m_sim->StartError();
    ASSERT_TRUE(m_sim->WriteSettingsFile(m_box.ExeDir(), false,
                                         std::string("[Security]\nSignatureAnchor=") + KV_SAMPLE_CA + "\n"));
  }

  // The window as the entry creates it, with boxes answered by `m_boxes` and the product start
  // recorded.
  void CreateWindow() {
    CSingleUserLog::Options o = kv::test::QuietOptions();
    o.createClient = [] { return CreateExportObj(); };
    o.destroyClient = [](IWebLog* p) { DestroyExportObj(p); };
    if (m_log != nullptr) m_oldLogs.emplace_back(m_log);  // a second window in one test
    m_log = new CSingleUserLog(o);

    RunContext context;
    context.userLog = m_log;
    context.isAutoRun = [this] { return m_autoRun.load(); };
    context.startBackgroundThreads = m_startBackgroundThreads;
    context.limits.listProcesses = m_listProcesses;
    if (!m_executablePath.empty()) context.executablePath = [this] { return m_executablePath; };
    context.defaultInstallRoot = FuntionImpl::Utf8ToWide(m_box.Root() + "/opt/Kestravian");
    context.limits.installWaitStepMs = 100;
    context.limits.installWaitMaxSteps = 300;
    context.limits.subProgramPollMs = 10;
    context.limits.isNetworkAlive = [this] { return m_networkUp.load(); };
    context.countryCheckBound = m_countryCheckBound;
    context.showBox = [this](int kind, int language, WindowImplBase* owner) {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_boxKinds.push_back(kind);
      }
      if (m_realBoxes) {
        return m_toolkitBoxes.Present(static_cast<EnumMsgType>(kind), static_cast<EnumLanguage>(language), owner);
      }
      return m_boxes.Present(static_cast<EnumMsgType>(kind), static_cast<EnumLanguage>(language), owner);
    };
    context.startProduct = [this](const std::wstring& mainExe, int, const std::wstring&) {
      m_started = FuntionImpl::WideToUtf8(mainExe);
      ++m_launches;
      return 0;
    };
    m_window = std::make_unique<InstallUIMainWnd>(context, L"KV_UI_Frame_576");
    m_port = m_window->Port();
    ASSERT_TRUE(m_window->Create(nullptr, "Kestravian Vexel", 0, 0, 600, 400));
    m_window->ShowWindow(true, true);
  }

  // The threads of the window end before the sandbox goes: without the server and the network a
  // running download ends at once.
  void TearDown() override {
    m_networkUp = false;
    m_sim.reset();
    if (m_port) {
      ASSERT_TRUE(RunUntil([&] { return m_port->RunningThreads() == 0; }, 60000)) << m_port->RunningThreads();
    }
    m_window.reset();
    m_port.reset();
    // The queue's sender thread ends too, so nothing runs while the process exits.
    if (m_log != nullptr) {
      m_log->WaitThreadForExit(std::chrono::milliseconds(10000));
      delete m_log;
    }
  }

  // Presses a visible control the way a mouse would.
  void Click(const std::string& name) {
    CPaintManagerUI& pm = m_window->GetPaintManager();
    pm.UpdateLayout();
    CControlUI* control = pm.FindControl(name);
    ASSERT_NE(control, nullptr) << name;
    ASSERT_TRUE(control->IsVisible()) << name;
    const Rect rc = control->GetPos();
    const Point p{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    pm.HandleMouseMove(p);
    pm.HandleMouseDown(p, 1);
    pm.HandleMouseUp(p, 1);
  }

  std::string LogText() const {
    el::Loggers::flushAll();
    std::ifstream in(FuntionImpl::WideToUtf8(m_window->LogPath()));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  bool WaitForPage(Page page, int ms = kFlowWaitMs) {
    return RunUntil([&] { return m_window->Controller().CurrentPage() == page; }, ms);
  }

  // Delivers the queued events and returns the GA4 events vendor-sim received.
  std::vector<Event> Ga4Events() {
    m_log->WaitThreadForExit(std::chrono::milliseconds(10000));
    std::vector<Event> out;
    for (const auto& r : m_sim->RequestsTo("/g/collect")) out.push_back(kv::test::EventOfGa4Query(r.query));
    return out;
  }
  static int Count(const std::vector<Event>& events, const Event& e) {
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  std::vector<int> BoxKinds() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_boxKinds;
  }
  std::string InstalledProduct() const {
    return m_box.Root() + "/opt/Kestravian/Kestravian Vexel/" + m_productFile;
  }
  // Whether the package and its task-info file are gone from the download folder.
  bool PackageDiscarded() const {
    const std::string package = m_box.Tmp() + "vexel_editor/vexel_editor_5.2.0.exe";
    return !std::filesystem::exists(package) && !std::filesystem::exists(package + ".xml");
  }

  kv::test::Sandbox m_box;
  // The install checks refuse while a program of the product's name runs anywhere on the machine:
  // this test's product has a name of its own, so products that other tests start do not count.
  const std::string m_productFile = "Vexel PDF Editor " + std::to_string(getpid()) + ".exe";
  kv::test::ScopedEnv m_productFileEnv{"KV_SAMPLE_PRODUCT_FILE", m_productFile};
  std::unique_ptr<kv::test::VendorSim> m_sim;
  CSingleUserLog* m_log = nullptr;
  std::vector<std::unique_ptr<CSingleUserLog>> m_oldLogs;
  std::unique_ptr<InstallUIMainWnd> m_window;
  std::shared_ptr<WindowPort> m_port;
  ScriptedMessageBoxPresenter m_boxes;
  // Real boxes instead of the script (m_realBoxes), answered as under AutoRun.
  bool m_realBoxes = false;
  ToolkitMessageBoxPresenter m_toolkitBoxes;
  std::atomic<bool> m_autoRun{false};
  bool m_startBackgroundThreads = true;
  std::function<bool(std::vector<kv::platform::ProcessEntry>&)> m_listProcesses;
  std::string m_executablePath;
  std::mutex m_lock;
  std::vector<int> m_boxKinds;
  std::atomic<bool> m_networkUp{true};
  std::chrono::milliseconds m_countryCheckBound{3000};
  std::string m_started;
  int m_launches = 0;
};

TEST_F(InstallWindowTest, InstallThroughTheWindowToALaunchedProduct) {
  StartSim(Scenario(KV_SAMPLE_PACKAGE));
  CreateWindow();
  EXPECT_EQ(m_window->Controller().CurrentPage(), Page::Welcome);
  EXPECT_EQ(m_window->GetWindowRect().bottom - m_window->GetWindowRect().top, 371);

  Click("install_btn");
  EXPECT_EQ(m_window->Controller().CurrentPage(), Page::Running);
  EXPECT_EQ(m_window->GetWindowRect().bottom - m_window->GetWindowRect().top, 360);
  // NeedStart_flag 1: the success page launches the product at once and the installer closes.
  ASSERT_TRUE(RunUntil([&] { return !m_started.empty(); }, kFlowWaitMs));
  EXPECT_EQ(m_window->Controller().CurrentPage(), Page::Success);
  EXPECT_EQ(m_started, "\"" + InstalledProduct() + "\"");
  ASSERT_TRUE(std::filesystem::exists(InstalledProduct()));
  EXPECT_TRUE(BoxKinds().empty());

  // The launched product runs (without a display it says so and ends).
  FILE* product = popen(("env -u DISPLAY -u WAYLAND_DISPLAY '" + InstalledProduct() + "'").c_str(), "r");
  ASSERT_NE(product, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, product), nullptr);
  EXPECT_EQ(pclose(product), 0);
  EXPECT_NE(std::string(line).find("Kestravian Vexel"), std::string::npos) << line;

  ASSERT_TRUE(RunUntil([&] { return !m_window->IsCreated(); }, 5000));
  const auto events = Ga4Events();
  EXPECT_EQ(Count(events, {"Download", "2.DownStart", ""}), 1);
  EXPECT_EQ(Count(events, {"Other", "SetLanguage", "English"}), 1);
  EXPECT_EQ(Count(events, {"Download", "7.ProgramLaunch", ""}), 1);
  EXPECT_EQ(Count(events, {"Download", "9.StartWindow", "3"}), 1);
  EXPECT_EQ(Count(events, {"CrashRate", "Close", "close07"}), 1);
  EXPECT_EQ(Count(events, {"Download", "6.ProgramFinsh", "First"}), 1);
}

// Without NeedStart_flag the success page waits for its start button.
TEST_F(InstallWindowTest, StartButtonOfTheSuccessPageLaunchesTheProduct) {
  StartSim(Scenario(KV_SAMPLE_PACKAGE));
  CreateWindow();
  m_port->Configure().Update([](ConfigureFields& f) { f.m_nNeedStartFlag = 0; });
  Click("install_btn");
  ASSERT_TRUE(WaitForPage(Page::Success));
  EXPECT_TRUE(m_window->FindControl("layout_install_ok")->IsVisible());
  EXPECT_TRUE(m_started.empty());
  Click("start_app");
  EXPECT_EQ(m_started, "\"" + InstalledProduct() + "\"");
  ASSERT_TRUE(RunUntil([&] { return !m_window->IsCreated(); }, 5000));
  EXPECT_EQ(m_launches, 1);
  EXPECT_EQ(Count(Ga4Events(), {"CrashRate", "Close", "close07"}), 1);
}

TEST_F(InstallWindowTest, NetworkDownShowsItsBoxAndTheFailurePage) {
  StartSim(Scenario(KV_SAMPLE_PACKAGE));
  m_networkUp = false;
  CreateWindow();
  Click("install_btn");
  ASSERT_TRUE(WaitForPage(Page::Failure));
  EXPECT_EQ(BoxKinds(), (std::vector<int>{9}));
  EXPECT_TRUE(m_window->FindControl("layout_install_fail")->IsVisible());
  EXPECT_FALSE(m_window->FindControl("layout_install_ok")->IsVisible());
  EXPECT_EQ(Count(Ga4Events(), {"Download", "8.DownFail", "First"}), 1);
}

TEST_F(InstallWindowTest, BadSignatureFailsAndRetrySucceeds) {
  StartSim(Scenario(UnsignedPackage()));
  CreateWindow();
  Click("install_btn");
  ASSERT_TRUE(WaitForPage(Page::Failure));
  EXPECT_EQ(BoxKinds(), (std::vector<int>{7}));
  EXPECT_FALSE(std::filesystem::exists(InstalledProduct()));

  // The box posted the package's deletion; the server now has the signed package.
  ASSERT_TRUE(RunUntil([&] { return PackageDiscarded(); }, 10000));
  m_sim->SetScenario(Scenario(KV_SAMPLE_PACKAGE));
  Click("retry_btn");
  ASSERT_TRUE(RunUntil([&] { return !m_started.empty(); }, kFlowWaitMs));
  EXPECT_EQ(m_window->Controller().CurrentPage(), Page::Success);
  EXPECT_TRUE(std::filesystem::exists(InstalledProduct()));
  ASSERT_TRUE(RunUntil([&] { return !m_window->IsCreated(); }, 5000));
  const auto events = Ga4Events();
  EXPECT_EQ(Count(events, {"Download", "8-1.ClickTryAgain", "First"}), 1);
  EXPECT_EQ(Count(events, {"Other", "FlowError", "DL014"}), 1);
}

TEST_F(InstallWindowTest, LicenceCheckboxGatesInstall) {
  StartSim("{}");
  CreateWindow();
  Click("license_checkbox");
  EXPECT_FALSE(m_window->FindControl("install_btn")->IsEnabled());
  Click("install_btn");
  EXPECT_EQ(m_window->Controller().CurrentPage(), Page::Welcome);
  Click("license_checkbox");
  EXPECT_TRUE(m_window->FindControl("install_btn")->IsEnabled());
}

TEST_F(InstallWindowTest, LanguageReTextsAtOnceAndIsSentAtInstall) {
  StartSim(Scenario(KV_SAMPLE_PACKAGE));
  CreateWindow();
  Click("install_setting");
  EXPECT_EQ(m_window->GetWindowRect().bottom - m_window->GetWindowRect().top, 571);
  auto* combo = m_window->FindControl<CComboUI>("language_combox");
  ASSERT_NE(combo, nullptr);
  int german = -1;
  for (int i = 0; i < combo->GetCount(); ++i) {
    if (combo->GetItemAt(i)->GetUserData() == "de") german = i;
  }
  ASSERT_GE(german, 0);
  const std::string before = m_window->FindControl("install_btn")->GetText();
  Click("language_combox");
  ASSERT_NE(headless::OpenComboPopup(), nullptr);
  headless::ChooseComboItem(german);
  EXPECT_EQ(m_window->GetLanguage(), Lang_German);
  EXPECT_NE(m_window->FindControl("install_btn")->GetText(), before);
  // Nothing about the language went out yet.
  m_log->WaitThreadForExit(std::chrono::milliseconds(10000));
  for (const auto& r : m_sim->RequestsTo("/g/collect")) {
    EXPECT_NE(kv::test::EventOfGa4Query(r.query).action, "SetLanguage");
  }
}

// Leaving while the package downloads: the worker stops at once and starts nothing after the
// download, the task-info file keeps what arrived, and the next run fetches only the rest.
TEST_F(InstallWindowTest, CloseDuringADownloadStopsItAndTheNextRunResumes) {
  StartSim(Scenario(KV_SAMPLE_PACKAGE, 150000));
  CreateWindow();
  Click("install_btn");
  ASSERT_EQ(m_window->Controller().CurrentPage(), Page::Running);
  // A quarter of the package (the download fills the bar up to 80).
  ASSERT_TRUE(RunUntil([&] { return m_window->Controller().Progress() >= 20; }, kFlowWaitMs));
  m_boxes.presses = {"btn_no"};
  m_window->Controller().RequestClose();
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return !m_window->IsCreated(); }, 5000));
  ASSERT_TRUE(m_port->WaitForInstallWorkers(std::chrono::milliseconds(5000)));
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(2));
  const std::string package = m_box.Tmp() + "vexel_editor/vexel_editor_5.2.0.exe";
  EXPECT_TRUE(std::filesystem::exists(package + ".xml"));
  EXPECT_FALSE(std::filesystem::exists(InstalledProduct()));
  const auto events = Ga4Events();
  EXPECT_EQ(Count(events, {"CrashRate", "Close", "close02"}), 1);
  EXPECT_EQ(Count(events, {"Download", "4.DownFinsh", "First"}), 0);

  // The next run, with the server at full speed, asks only for the bytes that are missing.
  m_sim->SetScenario(Scenario(KV_SAMPLE_PACKAGE));
  m_sim->ClearRequests();
  CreateWindow();
  Click("install_btn");
  ASSERT_TRUE(RunUntil([&] { return !m_started.empty(); }, kFlowWaitMs));
  EXPECT_TRUE(std::filesystem::exists(InstalledProduct()));
  std::int64_t asked = 0;
  for (const auto& r : m_sim->RequestsTo("/download/vexel_editor.exe")) {
    if (r.method != "GET") continue;
    const std::string range = r.Header("Range");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << "a request for the whole file";
    const std::size_t dash = range.find('-');
    asked += std::stoll(range.substr(dash + 1)) - std::stoll(range.substr(6, dash - 6)) + 1;
  }
  EXPECT_GT(asked, 0);
  EXPECT_LT(asked, static_cast<std::int64_t>(std::filesystem::file_size(KV_SAMPLE_PACKAGE)) * 9 / 10);
  ASSERT_TRUE(RunUntil([&] { return !m_window->IsCreated(); }, 5000));
}

// The folder chooser: a chosen folder gets the product's folder name unless it already names it;
// a cancelled chooser changes nothing.
TEST_F(InstallWindowTest, FolderChooserAddsTheProductFolder) {
  StartSim("{}");
  CreateWindow();
  Click("install_setting");
  CControlUI* edit = m_window->FindControl("install_file_path_edit");
  ASSERT_NE(edit, nullptr);
  const struct {
    std::string chosen, expected;
  } cases[] = {
      {m_box.Root() + "/Apps", m_box.Root() + "/Apps/Kestravian"},
      {m_box.Root() + "/Apps/", m_box.Root() + "/Apps/Kestravian"},
      {m_box.Root() + "/KestravianTools", m_box.Root() + "/KestravianTools"},
      {"", m_box.Root() + "/KestravianTools"},  // cancelled
  };
  for (const auto& c : cases) {
    headless::SetFolderChooserAnswer(c.chosen);
    Click("browser_btn");
    EXPECT_EQ(edit->GetText(), c.expected) << c.chosen;
  }
}

// The advice link of the failure page opens the package page with the installer's channel (the
// part of its file name after the last "_") and sends its event.
TEST_F(InstallWindowTest, AdviceLinkCarriesTheInstallersChannel) {
  StartSim(R"({"product": {"Download_url": "http://cdn.example.com/vexel_editor.exe",
                            "Extra_download_url": "http://dl.example.com/vexel_editor.exe"}})");
  CreateWindow();
  Click("install_btn");
  ASSERT_TRUE(WaitForPage(Page::Failure));
  TNotifyUI link;
  link.sType = "link";
  link.pSender = m_window->FindControl("text_fail_advice");
  ASSERT_NE(link.pSender, nullptr);

  // No advice URL and no origin URL in the list of an origin-type build: the line is logged with
  // nothing after it, and nothing is opened.
  m_port->Configure().Update([](ConfigureFields& f) {
    f.m_nDownloaderType = 1;
    f.m_vecDownloadUrls = {L"http://cdn.example.com/vexel_editor.exe"};
  });
  std::size_t opened = headless::OpenedUris().size();
  m_window->Notify(link);
  EXPECT_EQ(headless::OpenedUris().size(), opened);
  el::Loggers::flushAll();
  std::ifstream in(FuntionImpl::WideToUtf8(m_window->LogPath()));
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find(" Open Advice Url: \n"), std::string::npos) << log.size();

  m_window->SetAdviceUrl(L"https://www.kestravian.com/download");
  opened = headless::OpenedUris().size();
  m_window->Notify(link);
  // This test runs as "app_tests": its channel is "tests".
  const std::vector<std::string> uris = headless::OpenedUris();
  ASSERT_EQ(uris.size(), opened + 1);
  EXPECT_EQ(uris.back(), "https://www.kestravian.com/download?rnclid=tests&package=app_tests");
  EXPECT_EQ(Count(Ga4Events(), {"Download", "8-2.ClickInstallLink", "First"}), 2);
}

// The country check of the start: the lookup's answer when it comes in time; a lookup that hangs
// holds the UI thread no longer than the bound and lets the user in.
TEST_F(InstallWindowTest, CountryCheckAnswersWithinItsBound) {
  m_countryCheckBound = std::chrono::milliseconds(500);
  StartSim("{}");  // the geolocation says US
  CreateWindow();
  m_port->Configure().Update([](ConfigureFields& f) { f.m_vecForbidCountries = {L"US"}; });
  EXPECT_TRUE(m_window->IsNotSupport());

  m_sim->SetScenario(R"({"paths": {"/json/": {"stall_seconds": 30}, "/csv": {"stall_seconds": 30}}})");
  CreateWindow();
  m_port->Configure().Update([](ConfigureFields& f) { f.m_vecForbidCountries = {L"US"}; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_window->IsNotSupport());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

// Closing at each stage: the question while nothing is decided, the stage in the close event.
TEST_F(InstallWindowTest, CloseModes) {
  // Welcome: the cancel question; "Continue" keeps the window, "Cancel" closes it (close01).
  StartSim("{}");
  CreateWindow();
  m_boxes.presses = {"btn_yes"};
  Click("closebtn");
  EXPECT_TRUE(m_window->IsCreated());
  m_boxes.presses = {"btn_no"};
  Click("closebtn");
  ASSERT_TRUE(RunUntil([&] { return !m_window->IsCreated(); }, 5000));
  EXPECT_EQ(BoxKinds(), (std::vector<int>{2, 2}));
  EXPECT_EQ(Count(Ga4Events(), {"CrashRate", "Close", "close01"}), 1);
}

TEST_F(InstallWindowTest, CloseDuringVerificationSendsItsStage) {
  // A slow package keeps the running page; the bar at 85 is the verification stage (close04).
  StartSim(R"({"paths": {"/download/vexel_editor.exe": {"size": 3000000, "throttle_bps": 200000}}})");
  CreateWindow();
  Click("install_btn");
  ASSERT_EQ(m_window->Controller().CurrentPage(), Page::Running);
  m_window->PostMessage(kv::install::UM_PROGRESS, 85);
  ASSERT_TRUE(RunUntil([&] { return m_window->Controller().Progress() >= 85; }, 5000));
  // The running page has no close button of its own; a close request asks, as on the welcome page.
  m_boxes.presses = {"btn_no"};
  m_window->Controller().RequestClose();
  ASSERT_TRUE(RunUntil([&] { return !m_window->IsCreated(); }, 5000));
  EXPECT_EQ(BoxKinds(), (std::vector<int>{2}));
  const auto events = Ga4Events();
  EXPECT_EQ(Count(events, {"CrashRate", "Close", "close04"}), 1);
}

TEST_F(InstallWindowTest, CloseAfterAFailurePageIsImmediate) {
  StartSim(R"({"product": {"Download_url": "http://cdn.example.com/vexel_editor.exe",
                            "Extra_download_url": "http://dl.example.com/vexel_editor.exe"}})");
  CreateWindow();
  Click("install_btn");
  ASSERT_TRUE(WaitForPage(Page::Failure));
  EXPECT_EQ(BoxKinds(), (std::vector<int>{8}));
  Click("closebtn");
  ASSERT_TRUE(RunUntil([&] { return !m_window->IsCreated(); }, 5000));
  EXPECT_EQ(BoxKinds(), (std::vector<int>{8}));  // no question
  EXPECT_EQ(Count(Ga4Events(), {"CrashRate", "Close", "close05"}), 1);
}

// AutoRun with a product installer that fails. The time-out box (answered by itself after 1.5 s,
// longer than the automatic retry's 1 s) is answered and the package discarded before the retry
// starts the next worker; the failures end on the failure page, never on the success page, and
// nothing starts the product an earlier installation left in the install folder.
TEST_F(InstallWindowTest, AFailingInstallerUnderAutoRunNeverEndsAsSuccess) {
  kv::test::ScopedEnv mode("KV_SAMPLE_SETUP_MODE", "fail");
  StartSim(Scenario(KV_SAMPLE_PACKAGE));
  std::filesystem::create_directories(std::filesystem::path(InstalledProduct()).parent_path());
  std::ofstream(InstalledProduct()) << "an earlier installation\n";
  m_autoRun = true;
  m_realBoxes = true;
  m_toolkitBoxes.autoConfirm = true;
  m_toolkitBoxes.autoConfirmMs = 1500;
  CreateWindow();
  // The automatic Install, its failure, the automatic retry and its failure (or a success page).
  ASSERT_TRUE(RunUntil(
      [&] {
        const Page page = m_window->Controller().CurrentPage();
        return page == Page::Success || (BoxKinds().size() >= 2 && page == Page::Failure);
      },
      kFlowWaitMs));
  ASSERT_EQ(m_window->Controller().CurrentPage(), Page::Failure);
  m_autoRun = false;
  m_window->Controller().RequestClose();
  ASSERT_TRUE(RunUntil([&] { return !m_window->IsCreated(); }, 5000));
  EXPECT_EQ(BoxKinds(), (std::vector<int>{6, 6}));
  EXPECT_EQ(m_launches, 0);
  const std::string log = LogText();
  EXPECT_EQ(log.find(" Page: success"), std::string::npos);
  const std::size_t discarded = log.find(" Package discarded: ");
  const std::size_t retried = log.find(" User click try again button to retry");
  ASSERT_NE(retried, std::string::npos);
  EXPECT_LT(discarded, retried);
  const auto events = Ga4Events();
  EXPECT_EQ(Count(events, {"Other", "InstallErrorCode", "error4"}), 2);
  EXPECT_EQ(Count(events, {"Download", "7.ProgramLaunch", ""}), 0);
}

// The failure page's advice link opens the URL the worker used, the installer's channel and name
// percent-encoded and added to the query that URL already has.
TEST_F(InstallWindowTest, AdviceLinkOpensTheUsedUrlWithItsChannelEncoded) {
  StartSim(R"({"product": {"Download_url": "{{http}}/download/vexel_editor.exe?from=kv"}})");
  m_networkUp = false;
  m_executablePath = "/opt/kv/vexel setup_a&b#c.exe";
  CreateWindow();
  Click("install_btn");
  ASSERT_TRUE(WaitForPage(Page::Failure));
  TNotifyUI link;
  link.sType = "link";
  link.pSender = m_window->FindControl("text_fail_advice");
  ASSERT_NE(link.pSender, nullptr);
  const std::size_t opened = headless::OpenedUris().size();
  m_window->Notify(link);
  const std::vector<std::string> uris = headless::OpenedUris();
  ASSERT_EQ(uris.size(), opened + 1);
  EXPECT_EQ(uris.back(), m_sim->HttpBase() +
                             "/download/vexel_editor.exe?from=kv&rnclid=a%26b%23c&package=vexel%20setup_a%26b%23c.exe");
}

// Retry keeps the install path the worker moved to a roomier drive (written through the window as
// the worker's relocation writes it) instead of the edit box's older text.
TEST_F(InstallWindowTest, RetryKeepsTheInstallPathTheWorkerMoved) {
  StartSim(Scenario(KV_SAMPLE_PACKAGE));
  m_networkUp = false;
  CreateWindow();
  m_port->Configure().Update([](ConfigureFields& f) { f.m_nNeedStartFlag = 0; });
  Click("install_btn");
  ASSERT_TRUE(WaitForPage(Page::Failure));
  const std::string moved = m_box.Root() + "/roomy/Kestravian";
  static_cast<kv::install::IInstallWindow&>(*m_port).SetInstallPathText(FuntionImpl::Utf8ToWide(moved));
  m_networkUp = true;
  Click("retry_btn");
  ASSERT_TRUE(WaitForPage(Page::Success));
  EXPECT_EQ(m_window->FindControl("install_file_path_edit")->GetText(), moved);
  EXPECT_TRUE(std::filesystem::exists(moved + "/Kestravian Vexel/" + m_productFile));
  EXPECT_FALSE(std::filesystem::exists(InstalledProduct()));
}

// A process list that cannot be read does not hold the installation back: the check says so in
// the log and the installation runs to the product's start.
TEST_F(InstallWindowTest, UnreadableProcessListIsLoggedAndTheInstallGoesOn) {
  StartSim(Scenario(KV_SAMPLE_PACKAGE));
  m_listProcesses = [](std::vector<kv::platform::ProcessEntry>&) { return false; };
  CreateWindow();
  Click("install_btn");
  EXPECT_EQ(m_window->Controller().CurrentPage(), Page::Running);
  ASSERT_TRUE(RunUntil([&] { return !m_started.empty(); }, kFlowWaitMs));
  EXPECT_TRUE(BoxKinds().empty());
  EXPECT_NE(LogText().find(" Process list cannot be read: the product is taken as not running"), std::string::npos);
}

// Too little room found by the worker (the product description, and with it the size, arrives
// only with the worker's own query, after the checks of the Install press passed): the failure
// page comes with the disk-space box.
TEST_F(InstallWindowTest, NoRoomFoundByTheWorkerShowsTheSpaceBox) {
  StartSim(R"({"product": {"Filesize": "9000000000000000000"}})");
  m_startBackgroundThreads = false;
  CreateWindow();
  Click("install_btn");
  ASSERT_TRUE(WaitForPage(Page::Failure));
  EXPECT_EQ(BoxKinds(), (std::vector<int>{11}));
  EXPECT_TRUE(m_window->FindControl("layout_install_fail")->IsVisible());
}

}  // namespace
}  // namespace kv::app
