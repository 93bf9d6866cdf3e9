// kv-setup itself on a virtual X server (run through xvfb-run; label "xvfb"): Install pressed with
// xdotool at the control's rectangle, the installation against vendor-sim, the sample product's
// window on the screen; a second copy started meanwhile exits with 0 and brings the first to the
// front over another program's window. Every wait is bounded.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "app/startup.h"
#include "common/setup_process.h"
#include "common/vendor_sim.h"
#include "download/download_impl.h"
#include "platform/process.h"
#include "platform/skin_resource.h"
#include "ui/ui.h"

#include <X11/Xlib.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Output of a shell command (xdotool), trimmed; empty when it failed.
std::string Shell(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[512];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Polls `done` every 100 ms for at most `ms`.
template <typename F>
bool WaitFor(F done, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The centre of a control of the main window's layout, laid out at the window's client size.
class NoHost : public kv::ui::PaintHost {
 public:
  void HostInvalidate(const kv::ui::Rect&) override {}
  void HostNativeEdit(kv::ui::CEditUI*) override {}
  void HostComboPopup(kv::ui::CComboUI*) override {}
  void HostBeginMoveDrag(kv::ui::Point) override {}
};
kv::ui::Point ControlCentre(const std::string& name, int cx, int cy) {
  kv::ui::CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  kv::app::RegisterCustomControls();
  NoHost host;
  kv::ui::CPaintManagerUI pm;
  pm.Init(&host);
  kv::ui::CDialogBuilder builder;
  kv::ui::CControlUI* root = builder.Create("InstallMainWnd.xml", nullptr, &pm);
  if (root == nullptr || !pm.AttachDialog(root)) return {-1, -1};
  pm.SetClientSize({cx, cy});
  pm.UpdateLayout();
  kv::ui::CControlUI* control = pm.FindControl(name);
  if (control == nullptr) return {-1, -1};
  const kv::ui::Rect rc = control->GetPos();
  return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

class SetupOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run through xvfb-run)";
    m_dir = fs::path(::testing::TempDir()) / ("kv_setup_x_" + std::to_string(getpid()));
    kv::test::MakeSetupFolders(m_dir);
    fs::copy_file(KV_SETUP_PATH, m_dir / "exe" / "kv-setup");

    m_sim = std::make_unique<kv::test::VendorSim>(Scenario(0), false);
    ASSERT_TRUE(m_sim->Started()) << m_sim->StartError();
    ASSERT_TRUE(m_sim->WriteSettingsFile((m_dir / "exe").string(), false,
                                         std::string("[Security]\nSignatureAnchor=") + KV_SAMPLE_CA + "\n"));
  }
  void TearDown() override {
    for (pid_t pid : m_children) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    // The product this test installed (its name is this test's own) ends before the next test.
    EXPECT_TRUE(WaitFor(
        [&] {
          const std::vector<pid_t> products = ProductPids();
          for (pid_t pid : products) kill(pid, SIGKILL);
          return products.empty();
        },
        10000));
    m_sim.reset();
    fs::remove_all(m_dir);
  }

  // Starts the copy of kv-setup with the test's folders; returns its pid.
  pid_t StartSetup() {
    const pid_t pid = kv::test::SpawnSetup((m_dir / "exe" / "kv-setup").string(), m_dir, m_productFile);
    if (pid < 0) return -1;
    m_children.push_back(pid);
    return pid;
  }

  // The product reply with the signed sample package, sent at `throttleBps` bytes per second and
  // connection (0: at once).
  std::string Scenario(int throttleBps) const {
    const std::string md5 = kv::download::FileMd5Hex(KV_SAMPLE_PACKAGE);
    return std::string(R"({"paths": {"/download/vexel_editor.exe": {"file": ")") + KV_SAMPLE_PACKAGE +
           R"(", "throttle_bps": )" + std::to_string(throttleBps) + R"(}}, "product": {"Md5": ")" + md5 +
           R"(", "Md5_extra": ")" + md5 + R"(", "Filesize": ")" + std::to_string(fs::file_size(KV_SAMPLE_PACKAGE)) +
           R"(", "Process_name": ")" + m_productFile + R"(", "Software_version": "5.2.0"}})";
  }

  // The one visible window of `pid` titled "Kestravian Vexel", waited for at most 20 s; empty
  // when it did not come.
  static std::string WindowOf(pid_t pid) {
    std::string window;
    const bool found = WaitFor(
        [&] {
          window = Shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name 'Kestravian Vexel'");
          return !window.empty() && window.find('\n') == std::string::npos;
        },
        20000);
    return found ? window : std::string();
  }

  // Presses Install at the button's place on the screen.
  static void ClickInstall(const std::string& window) {
    std::istringstream geometry(Shell("xdotool getwindowgeometry --shell " + window));
    int x = -1, y = -1, width = 0, height = 0;
    for (std::string line; std::getline(geometry, line);) {
      if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
      if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    ASSERT_GE(x, 0);
    EXPECT_EQ(width, 650);
    EXPECT_EQ(height, 371);
    const kv::ui::Point button = ControlCentre("install_btn", width, height);
    ASSERT_GE(button.x, 0);
    // From a corner first: a synchronous move to where the pointer already is would wait for a
    // motion that never comes.
    Shell("xdotool mousemove 0 0 mousemove --sync " + std::to_string(x + button.x) + " " +
          std::to_string(y + button.y) + " click 1");
  }

  // Presses Install and waits for the running page. A click synthesised on a server without a
  // window manager can be lost when it comes right after the stacking changed (seen about once in
  // ten loaded runs, with nothing of it reaching the window): the press is repeated, at most three
  // times, while the welcome page stays.
  bool PressInstall(const std::string& window) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      ClickInstall(window);
      if (WaitFor([&] { return LogText().find(" Page: running") != std::string::npos; }, 20000)) return true;
    }
    return false;
  }

  // Asks `window` to close the way a window manager's close button does (WM_DELETE_WINDOW).
  static bool AskToClose(const std::string& window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(std::stoul(window));
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, e.xclient.window, False, NoEventMask, &e) != 0;
    XCloseDisplay(display);
    return sent;
  }

  // The running copies of the product this test installs.
  std::vector<pid_t> ProductPids() const {
    std::vector<kv::platform::ProcessEntry> processes;
    kv::platform::ListProcesses(processes);
    std::vector<pid_t> pids;
    for (const auto& p : processes) {
      if (p.exeName == m_productFile) pids.push_back(p.pid);
    }
    return pids;
  }

  // Which of two top-level windows (xdotool's decimal ids) lies above the other: xwininfo lists
  // the root's children from the top down. Empty when neither is listed.
  static std::string UpperOf(const std::string& a, const std::string& b) {
    std::istringstream tree(Shell("xwininfo -root -children"));
    for (std::string line; std::getline(tree, line);) {
      const std::size_t hex = line.find("0x");
      if (hex == std::string::npos) continue;
      const std::string id = std::to_string(std::stoul(line.substr(hex), nullptr, 16));
      if (id == a || id == b) return id;
    }
    return "";
  }

  // Waits at most `ms` for `pid` to end; its exit code, or -1.
  static int WaitExit(pid_t pid, int ms) {
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string LogText() const { return kv::test::SetupLogText(m_dir); }

  fs::path m_dir;
  // The install checks refuse while a program of the product's name runs anywhere on the machine:
  // the product of this test has a name of its own, so that products of other tests do not count
  // and this one can be found and ended.
  const std::string m_productFile = "Vexel PDF Editor " + std::to_string(getpid()) + ".exe";
  std::unique_ptr<kv::test::VendorSim> m_sim;
  std::vector<pid_t> m_children;
  std::string m_productWindow;
};

TEST_F(SetupOnX, InstallByMouseStartsTheProductAndASecondCopyPresentsTheFirst) {
  const pid_t first = StartSetup();
  ASSERT_GT(first, 0);
  const std::string window = WindowOf(first);
  ASSERT_FALSE(window.empty());

  // Another program's window opens over the installer's (both sit in the middle of the screen).
  const std::string cover = (m_dir / "exe" / ("Cover " + std::to_string(getpid()) + ".exe")).string();
  fs::copy_file(KV_SAMPLE_PRODUCT, cover);
  char* coverArgv[] = {const_cast<char*>(cover.c_str()), nullptr};
  pid_t coverPid = -1;
  ASSERT_EQ(posix_spawn(&coverPid, cover.c_str(), nullptr, nullptr, coverArgv, environ), 0);
  m_children.push_back(coverPid);
  std::string coverWindow;
  ASSERT_TRUE(WaitFor(
      [&] {
        coverWindow = Shell("xdotool search --onlyvisible --pid " + std::to_string(coverPid) + " --name .");
        return !coverWindow.empty() && coverWindow.find('\n') == std::string::npos &&
               UpperOf(window, coverWindow) == coverWindow;
      },
      20000));

  // A second copy finds the first, asks it to come to the front and ends with 0.
  const pid_t second = StartSetup();
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExit(second, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return LogText().find(" Brought to the front by another copy") != std::string::npos; },
                      5000));
  EXPECT_TRUE(WaitFor([&] { return UpperOf(window, coverWindow) == window; }, 5000));
  kill(coverPid, SIGKILL);

  // Install, pressed at the button's place on the screen.
  ASSERT_TRUE(PressInstall(window)) << LogText();

  // The success page starts the product by itself (NeedStart_flag 1) and the installer ends.
  EXPECT_TRUE(WaitFor([&] { return LogText().find(" Page: success") != std::string::npos; }, 90000)) << LogText();
  EXPECT_EQ(WaitExit(first, 20000), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        m_productWindow = Shell("xdotool search --onlyvisible --name '^Kestravian Vexel$' | head -1");
        return !m_productWindow.empty();
      },
      20000))
      << LogText();
  EXPECT_TRUE(fs::exists(m_dir / "programs" / "Kestravian" / "Kestravian Vexel" / m_productFile));
  EXPECT_FALSE(ProductPids().empty());
}

// Closing the window (as a window manager does) while the package downloads: the process ends
// with 0 within 2 s, the download stopped with its progress in the task-info file, and nothing
// was installed.
TEST_F(SetupOnX, ClosingDuringADownloadEndsTheProcessWithin2sAndKeepsTheProgress) {
  m_sim->SetScenario(Scenario(150000));
  const pid_t setup = StartSetup();
  ASSERT_GT(setup, 0);
  const std::string window = WindowOf(setup);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(PressInstall(window)) << LogText();
  const fs::path taskInfo = m_dir / "tmp" / "vexel_editor" / "vexel_editor_5.2.0.exe.xml";
  ASSERT_TRUE(WaitFor([&] { return LogText().find(" Page: running") != std::string::npos && fs::exists(taskInfo); },
                      60000))
      << LogText();

  const auto closed = Clock::now();
  ASSERT_TRUE(AskToClose(window));
  EXPECT_EQ(WaitExit(setup, 10000), 0);
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(2));
  const std::string log = LogText();
  EXPECT_NE(log.find("OnClose()..."), std::string::npos) << log;
  EXPECT_NE(log.find(" The window closed: the download stopped, its progress kept"), std::string::npos) << log;
  EXPECT_NE(log.find(" Wait exit 3"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(taskInfo));
  EXPECT_FALSE(fs::exists(m_dir / "programs" / "Kestravian" / "Kestravian Vexel" / m_productFile));
}

}  // namespace
