// Runs the installer executable without a display against vendor-sim and checks its start and
// teardown: the debug console rule, the log file in the download folder and the lines written to
// it, the instance mutex, exit code 0 on every path with a window, the start without a display,
// the bounds of the teardown's waits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "app/startup.h"
#include "app/window_port.h"
#include "common/vendor_sim.h"
#include "install/test_support.h"
#include "platform/single_instance.h"

namespace fs = std::filesystem;

namespace {

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tmp = fs::path(::testing::TempDir()) / ("kv_startup_" + std::to_string(getpid()));
    fs::remove_all(m_tmp);
    fs::create_directories(m_tmp / "exe");
    fs::create_directories(m_tmp / "reg");
    // A runtime folder of its own: the instance mutex and window socket of parallel runs differ.
    fs::create_directories(m_tmp / "run");
    fs::permissions(m_tmp / "run", fs::perms::owner_all);
    // A copy of the installer whose settings point every service at the local server.
    fs::copy_file(KV_SETUP_PATH, m_tmp / "exe" / "kv-setup");
    ASSERT_TRUE(m_sim.Started()) << m_sim.StartError();
    ASSERT_TRUE(m_sim.WriteSettingsFile((m_tmp / "exe").string(), false));
  }
  void TearDown() override { fs::remove_all(m_tmp); }

  // Runs kv-setup with `args` (already quoted for the shell) on the headless back end, which
  // starts the window and closes it at once; returns its standard output. `display` instead runs
  // it with no display but that DISPLAY (unset when empty), and its standard error goes to `err`.
  std::string Run(const std::string& args, int& exitCode, const std::string* display = nullptr,
                  std::string* err = nullptr) {
    const std::string errFile = (m_tmp / "stderr.txt").string();
    const std::string screen = display == nullptr   ? "KV_UI_HEADLESS=1"
                               : display->empty() ? ""
                                                  : "DISPLAY='" + *display + "'";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u KV_UI_HEADLESS " + screen + " TMPDIR='" +
                                m_tmp.string() + "' KV_REGISTRY_ROOT='" + (m_tmp / "reg").string() +
                                "' XDG_RUNTIME_DIR='" + (m_tmp / "run").string() + "' '" +
                                (m_tmp / "exe" / "kv-setup").string() + "' " + args + " 2>'" + errFile + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; pipe != nullptr && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (err != nullptr) *err = ReadText(errFile);
    return out;
  }

  static std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<fs::path> LogFiles() const {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_tmp / "vexel_editor", ec)) {
      if (e.path().extension() == ".log") logs.push_back(e.path());
    }
    return logs;
  }

  fs::path m_tmp;
  kv::test::VendorSim m_sim{"{}", false};
};

const char kRequestLine[] = " Request For Product Config -- [Downloader Id]: 576 [Site Id]: 1 [Language Id]: 1033";

}  // namespace

TEST_F(Startup, DebugShowsTheLogAndTheLogFileHoldsTheStart) {
  int code = -1;
  const std::string out = Run("debug", code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find(kRequestLine), std::string::npos) << out;

  const std::vector<fs::path> logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex(R"(vexel_editor_\d{17}\.log)")))
      << logs[0];
  std::ifstream in(logs[0]);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(--\[Thread\]\(\d+\)  Downloader version: 1\.0\.0\.1, 64Bit: (True|False), proc_id=\d+\n)")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\)  Screen: \d+\*\d+, \d+\.\d+\n)"))) << log;
  EXPECT_NE(log.find(kRequestLine), std::string::npos);
  // The debug dump shows the startup settings; it must not load the whole file (the worker would
  // then skip the product query).
  EXPECT_EQ(log.find(" Configure Load From File! \n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\)  \[Extra Download Url\]: (https://download\.kestravian\.com|http://127\.0\.0\.1:\d+)/download)")))
      << log;
  // The teardown in its order.
  const std::size_t close = log.find("OnClose()...");
  const std::size_t exit1 = log.find(" Wait exit 1\n");
  const std::size_t exit2 = log.find(" Wait exit 2\n");
  const std::size_t exit3 = log.find(" Wait exit 3\n");
  ASSERT_NE(exit3, std::string::npos) << log;
  EXPECT_LT(close, exit1);
  EXPECT_LT(exit1, exit2);
  EXPECT_LT(exit2, exit3);
  // The start events reached the collector.
  bool launch = false;
  for (const auto& r : m_sim.RequestsTo("/g/collect")) launch |= r.query.find("1.Launch") != std::string::npos;
  EXPECT_TRUE(launch);
}

TEST_F(Startup, AnyOtherCommandLineKeepsTheConsoleQuiet) {
  for (const char* args : {"", "Debug", "debug x", "' debug'", "'debug '"}) {
    int code = -1;
    EXPECT_EQ(Run(args, code), "") << args;
    EXPECT_EQ(code, 0) << args;
  }
  EXPECT_EQ(LogFiles().size(), 5u);  // every run still writes its log file
}

TEST_F(Startup, AHeldInstanceMutexEndsTheSecondCopy) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string previous = old != nullptr ? old : "";
  setenv("XDG_RUNTIME_DIR", (m_tmp / "run").c_str(), 1);
  bool exists = false;
  auto mutex = kv::platform::NamedMutex::Create(L"DNW_Downloader_576", exists);
  ASSERT_NE(mutex, nullptr);
  ASSERT_FALSE(exists);
  int code = -1;
  const auto start = std::chrono::steady_clock::now();
  const std::string out = Run("debug", code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find(" Already exist instance, id is: 576"), std::string::npos) << out;
  EXPECT_EQ(out.find(" Wait exit 1"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  mutex.reset();
  if (old != nullptr) setenv("XDG_RUNTIME_DIR", previous.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

// Without a display (a terminal over ssh, a desktop session that is gone) the installer says so on
// standard error and in its log, ends with its own exit status and asks no server anything.
TEST_F(Startup, WithoutADisplayItSaysSoAndSendsNothing) {
  // No display variable at all; a display whose server is gone.
  for (const std::string display : {"", ":4711"}) {
    int code = -1;
    std::string err;
    Run("debug", code, &display, &err);
    EXPECT_EQ(code, kv::app::kExitNoDisplay) << display;
    EXPECT_NE(err.find("kv-setup: no display could be opened"), std::string::npos) << err;
  }
  EXPECT_TRUE(m_sim.Requests().empty()) << m_sim.Requests().size() << " requests";
  const std::vector<fs::path> logs = LogFiles();
  ASSERT_EQ(logs.size(), 2u);
  for (const fs::path& log : logs) {
    EXPECT_NE(ReadText(log).find(" No display could be opened ("), std::string::npos) << log;
  }
}

// Teardown waits for a stopping install worker within its bound and then gives the event queue
// its own whole bound: a worker that uses up its wait does not shorten the delivery of the last
// events.
TEST_F(Startup, TeardownGivesTheWorkerAndTheQueueEachItsBound) {
  // A collector that is reached only once the worker's wait is over, and then takes 0.3 s to
  // answer.
  struct HeldWebLog : kv::test::RecordingWebLog {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    int SendGA4(const char* query) override {
      opened.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return RecordingWebLog::SendGA4(query);
    }
  } web;
  std::unique_ptr<CSingleUserLog> log = kv::test::RecordingUserLog(web);
  kv::app::RunContext context;
  context.userLog = log.get();
  context.isAutoRun = [] { return false; };
  auto port = std::make_shared<kv::app::WindowPort>(context);
  // A worker that does not stop within its bound.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  kv::app::WindowPort::RunInstallWorker(port, [released](kv::app::WindowPort&) {
    released.wait_for(std::chrono::seconds(30));
  });
  log->AddUserLog("CrashRate", "Close", "close02");

  kv::app::StartupOptions options;
  options.exitWorkerBound = std::chrono::milliseconds(2000);
  options.exitQueueBound = std::chrono::milliseconds(2000);
  const auto start = std::chrono::steady_clock::now();
  kv::app::WaitForThreadsAtExit(*port, *log, options, [&] { web.open.set_value(); });
  // What was delivered when the process would end.
  const std::vector<kv::test::Event> delivered = web.Events();
  EXPECT_GE(std::chrono::steady_clock::now() - start, options.exitWorkerBound);
  EXPECT_EQ(delivered, (std::vector<kv::test::Event>{{"CrashRate", "Close", "close02"}}));
  release.set_value();
  EXPECT_TRUE(port->WaitForInstallWorkers(std::chrono::seconds(30)));
}

// The unattended restart gives the instance mutex up through the window's port before it starts
// the next copy, which can then take it.
TEST_F(Startup, TheWorkersReleaseFreesTheInstanceMutex) {
  kv::test::ScopedEnv runtime("XDG_RUNTIME_DIR", (m_tmp / "run").string());
  kv::test::RecordingWebLog web;
  std::unique_ptr<CSingleUserLog> log = kv::test::RecordingUserLog(web);
  auto mutex = std::make_shared<kv::app::InstanceMutex>();
  kv::app::RunContext context;
  context.userLog = log.get();
  context.isAutoRun = [] { return false; };
  kv::app::InstanceMutex::BindTo(context, mutex);
  auto port = std::make_shared<kv::app::WindowPort>(context);

  bool exists = true;
  mutex->Take(576, exists);
  EXPECT_FALSE(exists);
  EXPECT_NE(kv::platform::NamedMutex::Create(L"DNW_Downloader_576", exists), nullptr);
  EXPECT_TRUE(exists);  // held by this process's instance mutex

  port->ReleaseInstanceMutex();
  auto next = kv::platform::NamedMutex::Create(L"DNW_Downloader_576", exists);
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(next->Owned());
  // Teardown's release after it changes nothing.
  mutex->Release();
  EXPECT_TRUE(next->Owned());
  log->WaitThreadForExit(std::chrono::milliseconds(5000));
}
