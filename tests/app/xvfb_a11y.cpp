// kv-setup driven through the accessibility interface alone, as a screen reader would: on a
// virtual X server with its own session bus (xvfb-run -a dbus-run-session; label "xvfb"), an AT-SPI
// client walks the window's tree, Tabs through the welcome page (one focus event per step), presses
// Install through its action against vendor-sim and follows the running page's progress value; and
// installs through a refused package: reads and confirms its box, reads the failure page, presses
// Try again and sees the splash and the product's window.
// Every wait is bounded and ends on the awaited event.
#include <atspi/atspi.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/vendor_sim.h"
#include "download/download_impl.h"
#include "platform/process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Scales every wait (KV_TEST_WAIT_SCALE=3 on a slow machine).
int Ms(int ms) {
  const char* scale = std::getenv("KV_TEST_WAIT_SCALE");
  const int s = scale != nullptr ? std::atoi(scale) : 1;
  return ms * (s > 0 ? s : 1);
}

// Runs the main loop (where AT-SPI delivers its events) until `done` or `ms` passed. The loop
// sleeps between events; a timer ends it at the deadline and another wakes it every 100 ms for
// conditions that are read from the tree rather than from an event.
bool PumpUntil(const std::function<bool()>& done, int ms) {
  bool expired = false;
  const guint timer = g_timeout_add(static_cast<guint>(ms), [](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  const guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (!(ok = done()) && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  g_source_remove(tick);
  return ok;
}

// A reference to an AT-SPI object.
using Obj = std::shared_ptr<AtspiAccessible>;
Obj Wrap(AtspiAccessible* a) { return Obj(a, [](AtspiAccessible* p) { if (p != nullptr) g_object_unref(p); }); }

std::string Str(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}
std::string NameOf(AtspiAccessible* a) { return Str(atspi_accessible_get_name(a, nullptr)); }
std::string RoleOf(AtspiAccessible* a) { return Str(atspi_accessible_get_role_name(a, nullptr)); }
bool HasState(AtspiAccessible* a, AtspiStateType s) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  const bool on = set != nullptr && atspi_state_set_contains(set, s);
  if (set != nullptr) g_object_unref(set);
  return on;
}

void Collect(const Obj& o, std::vector<Obj>& out) {
  out.push_back(o);
  const int n = atspi_accessible_get_child_count(o.get(), nullptr);
  for (int i = 0; i < n; ++i) {
    Obj c = Wrap(atspi_accessible_get_child_at_index(o.get(), i, nullptr));
    if (c) Collect(c, out);
  }
}

struct Seen {
  std::string type;
  std::string role;
  std::string name;
  int detail1 = 0;
  pid_t pid = -1;  // window events: the application's process
  Obj source;      // window events: the window
};

// What a reader reads of a label or text: its whole text through the Text interface.
std::string TextOf(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (text == nullptr) return "";
  const int n = atspi_text_get_character_count(text, nullptr);
  std::string out = Str(atspi_text_get_text(text, 0, n, nullptr));
  g_object_unref(text);
  return out;
}

// Presses through the first action ("click").
bool Press(const Obj& o) {
  AtspiAction* action = o ? atspi_accessible_get_action_iface(o.get()) : nullptr;
  if (action == nullptr) return false;
  const bool ok = Str(atspi_action_get_action_name(action, 0, nullptr)) == "click" &&
                  atspi_action_do_action(action, 0, nullptr);
  g_object_unref(action);
  return ok;
}

// One line per object below `root`: indent, role, "name"; for failure messages.
std::string Dump(const Obj& root) {
  std::string out;
  std::function<void(const Obj&, int)> walk = [&](const Obj& o, int depth) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + RoleOf(o.get()) + " \"" + NameOf(o.get()) + "\"\n";
    const int n = atspi_accessible_get_child_count(o.get(), nullptr);
    for (int i = 0; i < n; ++i) {
      Obj c = Wrap(atspi_accessible_get_child_at_index(o.get(), i, nullptr));
      if (c) walk(c, depth + 1);
    }
  };
  if (root) walk(root, 0);
  return out;
}

class SetupByAccessibility : public ::testing::Test {
 protected:
  static constexpr const char* kEventTypes[] = {"object:state-changed:focused",
                                                "object:property-change:accessible-value",
                                                "object:children-changed", "window:create", "window:destroy"};

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs a display and a session bus (xvfb-run -a dbus-run-session)";
    }
    ASSERT_LE(atspi_init(), 1);  // 1: already set up by an earlier test of this process
    m_dir = fs::path(::testing::TempDir()) / ("kv_setup_a11y_" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    for (const char* sub : {"exe", "reg", "tmp", "programs", "run"}) fs::create_directories(m_dir / sub);
    fs::permissions(m_dir / "run", fs::perms::owner_all);
    fs::copy_file(KV_SETUP_PATH, m_dir / "exe" / "kv-setup");
    m_sim = std::make_unique<kv::test::VendorSim>(Scenario(KV_SAMPLE_PACKAGE), false);
    ASSERT_TRUE(m_sim->Started()) << m_sim->StartError();
    ASSERT_TRUE(m_sim->WriteSettingsFile((m_dir / "exe").string(), false,
                                         std::string("[Security]\nSignatureAnchor=") + KV_SAMPLE_CA + "\n"));

    m_listener = atspi_event_listener_new(
        [](AtspiEvent* e, void* self) { static_cast<SetupByAccessibility*>(self)->OnEvent(e); }, this, nullptr);
    for (const char* type : kEventTypes) {
      ASSERT_TRUE(atspi_event_listener_register(m_listener, type, nullptr)) << type;
    }
  }

  void TearDown() override {
    if (m_listener != nullptr) {
      for (const char* type : kEventTypes) atspi_event_listener_deregister(m_listener, type, nullptr);
      g_object_unref(m_listener);
    }
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    // The product the installer started, if any: its pid is in no list of ours, its name is. It is
    // gone before the next test starts.
    auto products = [this] {
      std::vector<kv::platform::ProcessEntry> processes;
      kv::platform::ListProcesses(processes);
      std::vector<int> pids;
      for (const auto& p : processes) {
        if (p.exeName == m_productFile) pids.push_back(p.pid);
      }
      return pids;
    };
    for (int pid : products()) kill(pid, SIGTERM);
    if (!PumpUntil([&] { return products().empty(); }, Ms(5000))) {
      for (int pid : products()) kill(pid, SIGKILL);
    }
    m_sim.reset();
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }

  void OnEvent(AtspiEvent* e) {
    Seen s;
    s.type = e->type != nullptr ? e->type : "";
    if (e->source != nullptr && s.type.rfind("object:children-changed", 0) != 0) {
      s.role = RoleOf(e->source);
      s.name = NameOf(e->source);
    }
    s.detail1 = e->detail1;
    if (s.type.rfind("window:", 0) == 0 && e->source != nullptr) {
      s.pid = static_cast<pid_t>(atspi_accessible_get_process_id(e->source, nullptr));
      s.source = Wrap(static_cast<AtspiAccessible*>(g_object_ref(e->source)));
    }
    if (s.type == "object:property-change:accessible-value" && e->source != nullptr) {
      AtspiValue* v = atspi_accessible_get_value_iface(e->source);
      if (v != nullptr) {
        values.push_back(atspi_value_get_current_value(v, nullptr));
        g_object_unref(v);
      }
    }
    events.push_back(s);
  }

  // The product's file: the install checks refuse while a program of the product's name runs
  // anywhere on the machine, so each test (here and in tests beside it) installs one of its own.
  static std::string ProductFileOfThisTest() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("Vexel A11y ") + (test != nullptr ? test->name() : "Test") + " " + std::to_string(getpid()) +
           ".exe";
  }
  const std::string m_productFile = ProductFileOfThisTest();

  // The product reply and the package it names: the file at `package`, with its own MD5 and size.
  std::string Scenario(const std::string& package) const {
    const std::string md5 = kv::download::FileMd5Hex(package);
    return std::string(R"({"paths": {"/download/vexel_editor.exe": {"file": ")") + package +
           R"("}}, "product": {"Md5": ")" + md5 + R"(", "Md5_extra": ")" + md5 + R"(", "Filesize": ")" +
           std::to_string(fs::file_size(package)) + R"(", "Process_name": ")" + m_productFile +
           R"(", "Software_version": "5.2.0"}})";
  }

  pid_t StartSetup(const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("KV_REGISTRY_ROOT=", 0) == 0 ||
          entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("KV_PROGRAM_FILES=", 0) == 0 ||
          entry.rfind("KV_SAMPLE_PRODUCT_FILE=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("KV_SAMPLE_PRODUCT_FILE=" + m_productFile);
    env.push_back("TMPDIR=" + (m_dir / "tmp").string());
    env.push_back("KV_REGISTRY_ROOT=" + (m_dir / "reg").string());
    env.push_back("XDG_RUNTIME_DIR=" + (m_dir / "run").string());
    env.push_back("KV_PROGRAM_FILES=" + (m_dir / "programs").string());
    for (const std::string& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = (m_dir / "exe" / "kv-setup").string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    if (posix_spawn(&m_pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) m_pid = -1;
    return m_pid;
  }

  // The application of our kv-setup on the desktop, once its window is there.
  Obj App() {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    Obj found;
    const int n = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < n && !found; ++i) {
      Obj app = Wrap(atspi_accessible_get_child_at_index(desktop, i, nullptr));
      if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) == m_pid &&
          atspi_accessible_get_child_count(app.get(), nullptr) > 0) {
        found = app;
      }
    }
    g_object_unref(desktop);
    return found;
  }
  std::vector<Obj> All() {
    std::vector<Obj> out;
    if (Obj app = App()) Collect(app, out);
    return out;
  }
  Obj Find(const std::string& role, const std::string& name) {
    for (const Obj& o : All()) {
      if (RoleOf(o.get()) == role && NameOf(o.get()) == name) return o;
    }
    return nullptr;
  }
  int Count(const std::string& type, int detail1) const {
    int n = 0;
    for (const Seen& s : events) n += (s.type == type && s.detail1 == detail1) ? 1 : 0;
    return n;
  }

  // Whether the product's file is anywhere in the programs folder.
  bool Installed() const {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(m_dir / "programs", ec)) {
      if (e.path().filename() == m_productFile) return true;
    }
    return false;
  }

  std::string LogText() const {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_dir / "tmp" / "vexel_editor", ec)) {
      if (e.path().extension() != ".log") continue;
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      text += s.str();
    }
    return text;
  }

  fs::path m_dir;
  std::unique_ptr<kv::test::VendorSim> m_sim;
  pid_t m_pid = -1;
  AtspiEventListener* m_listener = nullptr;
  std::vector<Seen> events;
  std::vector<double> values;
};

TEST_F(SetupByAccessibility, WalkTabAndInstallThroughTheAccessibilityInterface) {
  ASSERT_GT(StartSetup(), 0);
  Obj install;
  ASSERT_TRUE(PumpUntil([&] { return (install = Find("push button", "Install")) != nullptr; }, Ms(20000)))
      << "no Install button in the tree";

  // The welcome page as a reader sees it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"push button", "Install"},
      {"check box", "I've read and agreed Privacy Policy and User License Agreement."},
      {"link", "Privacy Policy"},
      {"link", "User License Agreement"},
      {"toggle button", "Install Setting"},
      {"push button", "Minimize"},
      {"push button", "Close"}};
  for (const auto& [role, name] : expected) EXPECT_NE(Find(role, name), nullptr) << role << " " << name;
  EXPECT_EQ(Find("push button", "Browse"), nullptr) << "the collapsed settings are not on the screen";
  EXPECT_TRUE(HasState(install.get(), ATSPI_STATE_ENABLED));
  EXPECT_TRUE(HasState(install.get(), ATSPI_STATE_FOCUSABLE));
  EXPECT_TRUE(HasState(install.get(), ATSPI_STATE_SHOWING));
  AtspiComponent* component = atspi_accessible_get_component_iface(install.get());
  ASSERT_NE(component, nullptr);
  AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr);
  ASSERT_NE(r, nullptr);
  // The layout's rectangle of install_btn in the 650-pixel-wide window: centred, 220 x 46.
  EXPECT_EQ(r->width, 220);
  EXPECT_EQ(r->height, 46);
  EXPECT_EQ(r->x, (650 - 220) / 2);
  g_free(r);
  g_object_unref(component);

  // The focusable controls in tree order are the Tab order.
  std::vector<std::string> order;
  Obj canvas;
  for (const Obj& o : All()) {
    if (RoleOf(o.get()) == "panel" && NameOf(o.get()) == "Kestravian Vexel") canvas = o;
    const std::string role = RoleOf(o.get());
    if (role != "panel" && HasState(o.get(), ATSPI_STATE_FOCUSABLE)) order.push_back(NameOf(o.get()));
  }
  ASSERT_NE(canvas, nullptr);
  ASSERT_GE(order.size(), 5u);
  AtspiComponent* canvasComponent = atspi_accessible_get_component_iface(canvas.get());
  ASSERT_TRUE(atspi_component_grab_focus(canvasComponent, nullptr));
  g_object_unref(canvasComponent);
  ASSERT_TRUE(PumpUntil([&] { return HasState(canvas.get(), ATSPI_STATE_FOCUSED); }, Ms(5000)));

  const std::string focused = "object:state-changed:focused";
  for (std::size_t step = 0; step < order.size(); ++step) {
    const int before = Count(focused, 1);
    ASSERT_TRUE(atspi_generate_keyboard_event(0xff09, nullptr, ATSPI_KEY_SYM, nullptr));  // Tab
    ASSERT_TRUE(PumpUntil([&] { return Count(focused, 1) > before; }, Ms(5000))) << "no focus event at step " << step;
    // The next focus event, if the step sent two, arrives with the same batch.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(Count(focused, 1), before + 1) << "step " << step;
    const Seen& last = [&]() -> const Seen& {
      for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->type == focused && it->detail1 == 1) return *it;
      }
      return events.back();
    }();
    EXPECT_EQ(last.name, order[step]) << "step " << step;
  }

  // Install through its action: the running page comes, and its progress value rises.
  AtspiAction* action = atspi_accessible_get_action_iface(install.get());
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(Str(atspi_action_get_action_name(action, 0, nullptr)), "click");
  ASSERT_TRUE(atspi_action_do_action(action, 0, nullptr));
  g_object_unref(action);
  Obj bar;
  ASSERT_TRUE(PumpUntil([&] {
    for (const Obj& o : All()) {
      if (RoleOf(o.get()) == "progress bar") bar = o;
    }
    return bar != nullptr;
  }, Ms(20000))) << "no running page\n" << LogText();
  EXPECT_EQ(Find("push button", "Install"), nullptr);
  EXPECT_NE(Find("push button", "Hide"), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return values.size() >= 2 && values.back() > values.front(); }, Ms(60000)))
      << values.size() << " value events";
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << "value went back at " << i;

  // The installer ends by itself after it started the product.
  int status = 0;
  EXPECT_TRUE(PumpUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, Ms(90000)));
  m_pid = -1;
}

// The whole install through the interface, with a failure on the way: the first package was
// changed after signing (its MD5 in the product reply matches, its signature does not), so the run
// ends in the verification box and the failure page; a reader reads both, confirms the box, presses
// Try again once the server has the signed package, follows the progress again and sees the
// product start. With NeedStart_flag 1 (the shipped configuration) the success page has no start
// button to press: it shows the launch splash and starts the product by itself.
TEST_F(SetupByAccessibility, ARefusedPackageIsReportedAndTryAgainInstallsAndStartsTheProduct) {
  const fs::path changed = m_dir / "changed" / "vexel_editor.exe";
  fs::create_directories(changed.parent_path());
  fs::copy_file(KV_SAMPLE_PACKAGE, changed);
  {
    std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(4096);
    char c = 0;
    f.get(c);
    f.seekp(4096);
    f.put(static_cast<char>(c ^ 0x01));
    ASSERT_TRUE(f.good());
  }
  m_sim->SetScenario(Scenario(changed.string()));

  ASSERT_GT(StartSetup(), 0);
  Obj install;
  ASSERT_TRUE(PumpUntil([&] { return (install = Find("push button", "Install")) != nullptr; }, Ms(20000)))
      << "no Install button in the tree\n" << Dump(App());
  ASSERT_TRUE(Press(install));

  // The verification box: announced as a new dialog of kv-setup.
  auto windowEvent = [&](const std::string& type, const std::string& role, std::size_t from) -> Obj {
    for (std::size_t i = from; i < events.size(); ++i) {
      const Seen& s = events[i];
      if (s.type == type && s.pid == m_pid && (role.empty() || s.role == role)) return s.source;
    }
    return nullptr;
  };
  Obj dialog;
  ASSERT_TRUE(PumpUntil([&] { return (dialog = windowEvent("window:create", "dialog", 0)) != nullptr; }, Ms(90000)))
      << "no dialog opened\n" << Dump(App()) << LogText();
  // Named as its owner, the installer window, not by the box's internal window title.
  EXPECT_EQ(NameOf(dialog.get()), "Kestravian Vexel");
  std::vector<Obj> inBox;
  Collect(dialog, inBox);
  std::vector<std::string> boxTexts;
  Obj confirm;
  for (const Obj& o : inBox) {
    const std::string role = RoleOf(o.get());
    EXPECT_NE(NameOf(o.get()), "MSGUIDemo") << role;
    if (role == "label" && !TextOf(o.get()).empty()) boxTexts.push_back(TextOf(o.get()));
    if (role == "push button" && NameOf(o.get()) == "Confirm") confirm = o;
  }
  EXPECT_EQ(boxTexts, std::vector<std::string>{"Failed to verify MD5, please install it again"}) << Dump(dialog);
  ASSERT_NE(confirm, nullptr) << Dump(dialog);
  EXPECT_TRUE(HasState(confirm.get(), ATSPI_STATE_ENABLED));
  const std::size_t beforeConfirm = events.size();
  ASSERT_TRUE(Press(confirm));
  ASSERT_TRUE(PumpUntil([&] { return windowEvent("window:destroy", "", beforeConfirm) != nullptr; }, Ms(10000)))
      << "the box stayed\n" << Dump(App());

  // The failure page: its result and its advice, read as a reader reads them.
  Obj result, advice, retry;
  ASSERT_TRUE(PumpUntil([&] {
    for (const Obj& o : All()) {
      const std::string role = RoleOf(o.get()), name = NameOf(o.get());
      if (role == "label" && name == "Installation failed") result = o;
      if (role == "label" && name.rfind("The program installation failed", 0) == 0) advice = o;
      if (role == "push button" && name == "Try again") retry = o;
    }
    return result && advice && retry;
  }, Ms(10000))) << "no failure page\n" << Dump(App());
  EXPECT_EQ(TextOf(result.get()), "Installation failed");
  EXPECT_EQ(TextOf(advice.get()),
            "The program installation failed, you can try to reinstall it again. Or directly download the "
            "installation package file and install it.");
  ASSERT_EQ(atspi_accessible_get_child_count(advice.get(), nullptr), 1) << Dump(App());
  Obj link = Wrap(atspi_accessible_get_child_at_index(advice.get(), 0, nullptr));
  EXPECT_EQ(RoleOf(link.get()), "link");
  EXPECT_EQ(NameOf(link.get()), "installation package file");
  EXPECT_EQ(Find("progress bar", ""), nullptr);
  EXPECT_FALSE(Installed()) << "nothing is installed";

  // The confirmed box discards the refused package; the server now has the signed one.
  const fs::path package = m_dir / "tmp" / "vexel_editor" / "vexel_editor_5.2.0.exe";
  EXPECT_TRUE(PumpUntil([&] { return !fs::exists(package); }, Ms(10000)));
  m_sim->SetScenario(Scenario(KV_SAMPLE_PACKAGE));
  values.clear();
  const std::size_t beforeRetry = events.size();
  ASSERT_TRUE(Press(retry));

  ASSERT_TRUE(PumpUntil([&] { return values.size() >= 2 && values.back() > values.front(); }, Ms(60000)))
      << values.size() << " value events\n" << Dump(App());
  // Success: the main window gives way to the launch splash, a window of its own.
  Obj splash;
  ASSERT_TRUE(PumpUntil([&] { return (splash = windowEvent("window:create", "", beforeRetry)) != nullptr; }, Ms(90000)))
      << "no splash window\n" << Dump(App()) << LogText();
  EXPECT_EQ(RoleOf(splash.get()), "frame");
  EXPECT_EQ(NameOf(splash.get()), "Kestravian Vexel");
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << "value went back at " << i;

  // The installed product is there and kv-setup ends by itself after starting it.
  EXPECT_TRUE(Installed()) << LogText();
  int status = 0;
  EXPECT_TRUE(PumpUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, Ms(90000)));
  m_pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The product's own window comes up on the desktop: an application whose program is the
  // installed product file, with a frame of the product's name.
  auto productFrame = [&]() -> Obj {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    Obj found;
    const int n = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < n && !found; ++i) {
      Obj app = Wrap(atspi_accessible_get_child_at_index(desktop, i, nullptr));
      if (!app) continue;
      const pid_t pid = static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr));
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() != m_productFile) continue;
      const int windows = atspi_accessible_get_child_count(app.get(), nullptr);
      for (int w = 0; w < windows && !found; ++w) {
        Obj window = Wrap(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
        if (window && RoleOf(window.get()) == "frame" && NameOf(window.get()) == "Kestravian Vexel") found = window;
      }
    }
    g_object_unref(desktop);
    return found;
  };
  EXPECT_TRUE(PumpUntil([&] { return productFrame() != nullptr; }, Ms(30000))) << "the product's window did not come";
}

// On a screen with scale factor 2 the window has twice the device pixels and draws the 2x art,
// while the accessible extents stay the layout's logical ones (a reader's pointer and zoom work in
// those).
TEST_F(SetupByAccessibility, AtScaleTwoTheWindowDoublesAndExtentsStayLogical) {
  ASSERT_GT(StartSetup({"GDK_SCALE=2"}), 0);
  Obj install;
  ASSERT_TRUE(PumpUntil([&] { return (install = Find("push button", "Install")) != nullptr; }, Ms(20000)));
  AtspiComponent* component = atspi_accessible_get_component_iface(install.get());
  ASSERT_NE(component, nullptr);
  AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->x, (650 - 220) / 2);
  EXPECT_EQ(r->width, 220);
  EXPECT_EQ(r->height, 46);
  g_free(r);
  g_object_unref(component);

  // The X window itself: 650 x 371 logical pixels, twice that in device pixels.
  std::string geometry;
  FILE* pipe = popen(("xdotool search --all --onlyvisible --pid " + std::to_string(m_pid) +
                      " --name 'Kestravian Vexel' getwindowgeometry --shell 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[512];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) geometry.append(buf, n);
  pclose(pipe);
  EXPECT_NE(geometry.find("WIDTH=1300"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("HEIGHT=742"), std::string::npos) << geometry;

  // A screenshot of the window: the welcome background where no control covers it is the 2x art,
  // within one level, and not the 1x picture scaled up.
  const std::size_t at = geometry.find("WINDOW=");
  ASSERT_NE(at, std::string::npos);
  const std::string id = geometry.substr(at + 7, geometry.find('\n', at) - at - 7);
  const std::string shotFile = (m_dir / "shot.png").string();
  GdkPixbuf* art2 = gdk_pixbuf_new_from_file(KV_SKIN_DIR "/skin/bg_main@2x.png", nullptr);
  GdkPixbuf* art1 = gdk_pixbuf_new_from_file(KV_SKIN_DIR "/skin/bg_main.png", nullptr);
  ASSERT_TRUE(art2 && art1);
  auto rgb = [](GdkPixbuf* p, int x, int y, int c) {
    const guchar* row = gdk_pixbuf_read_pixels(p) + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(p);
    return static_cast<int>(row[x * gdk_pixbuf_get_n_channels(p) + c]);
  };
  int largest = 0, off2x = 0, off1x = 0, width = 0;
  // The accessible tree can be read before the first frame reaches the screen: shots are taken
  // until one shows the painted window (bounded), and the last one is judged.
  auto shootAndCompare = [&] {
    fs::remove(shotFile);
    if (std::system(("import -window " + id + " png:" + shotFile + " 2>/dev/null").c_str()) != 0) return false;
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(shotFile.c_str(), nullptr);
    if (shot == nullptr) return false;
    width = gdk_pixbuf_get_width(shot);
    largest = off2x = off1x = 0;
    if (width >= 1080 && gdk_pixbuf_get_height(shot) >= 120) {
      for (int y = 4; y < 120; ++y) {
        for (int x = 440; x < 1080; ++x) {
          for (int c = 0; c < 3; ++c) {
            const int v = rgb(shot, x, y, c);
            const int d2 = std::abs(v - rgb(art2, x, y, c));
            largest = std::max(largest, d2);
            off2x += d2 > 2 ? 1 : 0;
            off1x += std::abs(v - rgb(art1, x / 2, y / 2, c)) > 2 ? 1 : 0;
          }
        }
      }
    }
    g_object_unref(shot);
    return width == 1300 && off2x == 0;
  };
  PumpUntil(shootAndCompare, Ms(10000));
  EXPECT_EQ(width, 1300);
  EXPECT_LE(largest, 1);
  EXPECT_EQ(off2x, 0);
  EXPECT_GT(off1x, 0);
  for (GdkPixbuf* p : {art2, art1}) g_object_unref(p);
}

}  // namespace
