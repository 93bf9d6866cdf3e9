// What assistive technology sees of the installer, headless: the accessible tree of each page of
// the real main window (roles, names, states, actions, values), the events of page switches, focus
// moves and progress, a message box's tree and its opening/closing, the accessible names of the
// image-only buttons in another language, and a removed control's node answering as defunct.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/install_main_wnd.h"
#include "app/message_box_wnd.h"
#include "app/startup.h"
#include "install/test_support.h"
#include "platform/skin_resource.h"
#include "ui/accessibility.h"
#include "ui/markup.h"
#include "ui/ui.h"
#include "util/text.h"
#include "weblog/iweblog.h"

namespace kv::app {
namespace {

using namespace kv::ui;

// One expected node: role, name, the states it must have and those it must not have.
struct Row {
  AccRole role;
  std::string name;
  // A mask of ACC_ flags that must all be set on the node.
  unsigned has;
  // A mask of ACC_ flags that must all be clear; 0 checks nothing.
  unsigned hasNot;
};

// One installer window is shared by every test. Each test adds its own listener, which copies each
// accessibility event of that window's tree into events.
class AccessibilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once, before CreateShared. The headless toolkit, custom controls, skin archive and font
    // config must all exist before InstallUIMainWnd is built.
    InitHeadless();
    RegisterCustomControls();
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
    CPaintManagerUI::LoadFontConfig("fonts.conf");
  }

  // One window for the tests of a process.
  struct Shared {
    kv::test::Sandbox box;
    kv::test::RecordingWebLog web;  // events stay in the process: no server to wait for
    // Built from web, so the user log's events land in the recording client and not on a network.
    std::unique_ptr<CSingleUserLog> log;
    std::unique_ptr<InstallUIMainWnd> window;
    std::shared_ptr<WindowPort> port;
  };
  // Made by the first SetUp and kept for the whole suite. The page and language state one test
  // leaves behind is what the next test starts from.
  static Shared* s_shared;

  // Every outside dependency is stubbed: not auto-run, no network, message boxes answer 0 and
  // starting the product does nothing.
  static void CreateShared() {
    s_shared = new Shared;
    s_shared->log = kv::test::RecordingUserLog(s_shared->web);
    RunContext context;
    context.userLog = s_shared->log.get();
    context.isAutoRun = [] { return false; };
    // The default install path lies inside the sandbox root, so the settings page shows a path
    // under the test folder.
    context.defaultInstallRoot = FuntionImpl::Utf8ToWide(s_shared->box.Root() + "/opt/Kestravian");
    context.limits.isNetworkAlive = [] { return false; };
    context.showBox = [](int, int, WindowImplBase*) { return 0; };
    context.startProduct = [](const std::wstring&, int, const std::wstring&) { return 0; };
    s_shared->window = std::make_unique<InstallUIMainWnd>(context, L"KV_UI_Frame_a11y");
    s_shared->port = s_shared->window->Port();
    // A failed ASSERT returns from CreateShared early and skips ShowWindow.
    ASSERT_TRUE(s_shared->window->Create(nullptr, "Kestravian Vexel", 0, 0, 600, 400));
    s_shared->window->ShowWindow(true, true);
  }

  static void TearDownTestSuite() {
    if (s_shared == nullptr) return;
    // Order matters here. First wait up to 60000 for the port's threads to stop. Then destroy the
    // window before dropping the port, and give the user log's thread up to 10 s before the shared
    // state is deleted.
    if (s_shared->port) RunUntil([&] { return s_shared->port->RunningThreads() == 0; }, 60000);
    s_shared->window.reset();
    s_shared->port.reset();
    if (s_shared->log) s_shared->log->WaitThreadForExit(std::chrono::milliseconds(10000));
    delete s_shared;
    s_shared = nullptr;
  }

  void SetUp() override {
    if (s_shared == nullptr) CreateShared();
    ASSERT_NE(s_shared->window, nullptr);
    m_window = s_shared->window.get();
    // Each test subscribes anew, so events holds only what happened during that test. TearDown
    // unsubscribes with the id kept in m_listener.
    m_tree = m_window->GetPaintManager().GetAccessibility(true);
    m_listener = m_tree->AddListener([this](const AccEvent& e) { events.push_back(e); });
  }

  void TearDown() override {
    if (m_tree != nullptr) m_tree->RemoveListener(m_listener);
  }

  IRunView& view() { return *m_window; }

  // Every exposed node, depth first.
  static void Collect(const std::vector<AccessibleNodePtr>& nodes, std::vector<AccessibleNodePtr>& out) {
    // Pre-order: a node comes before its children, so Find returns the first match in tree order.
    for (const auto& n : nodes) {
      out.push_back(n);
      Collect(n->Children(), out);
    }
  }
  std::vector<AccessibleNodePtr> All() {
    // Lays out first, so the exposed set and the extents match the page that was just shown.
    m_window->GetPaintManager().UpdateLayout();
    std::vector<AccessibleNodePtr> out;
    Collect(m_tree->Children(), out);
    return out;
  }
  AccessibleNodePtr Find(AccRole role, const std::string& name) {
    for (const auto& n : All()) {
      if (n->Role() == role && n->Name() == name) return n;
    }
    return nullptr;
  }
  // For each row it checks the following. The node exists; otherwise the whole tree dump is
  // printed. Every has bit is set and every hasNot bit is clear. The extents equal the control's
  // position. Pressable roles expose exactly one "click" action, and other roles expose none. The
  // node sits in its parent's children at its IndexInParent.
  void ExpectRows(const std::vector<Row>& rows, const char* page) {
    for (const Row& r : rows) {
      AccessibleNodePtr n = Find(r.role, r.name);
      ASSERT_NE(n, nullptr) << page << ": no " << AccRoleName(r.role) << " \"" << r.name << "\"\n" << m_tree->Dump();
      EXPECT_EQ(n->States() & r.has, r.has) << page << " " << r.name << ": " << AccStatesText(n->States());
      EXPECT_EQ(n->States() & r.hasNot, 0u) << page << " " << r.name << ": " << AccStatesText(n->States());
      // Extents are the control's logical rectangle inside the window.
      const Rect e = n->Extents();
      EXPECT_FALSE(e.IsEmpty()) << page << " " << r.name;
      EXPECT_EQ(e, n->Control()->GetPos());
      const bool pressable = r.role == AccRole::PushButton || r.role == AccRole::CheckBox ||
                             r.role == AccRole::RadioButton || r.role == AccRole::ToggleButton ||
                             r.role == AccRole::Link || r.role == AccRole::ComboBox;
      EXPECT_EQ(n->ActionCount(), pressable ? 1 : 0) << r.name;
      if (pressable) {
        EXPECT_EQ(n->ActionName(0), "click");
      }
      // Parent and index agree with the children lists.
      const AccessibleNodePtr parent = n->Parent();
      // Top-level nodes have no parent, so their siblings are the tree's own children.
      const auto siblings = parent ? parent->Children() : m_tree->Children();
      ASSERT_GE(n->IndexInParent(), 0) << r.name;
      EXPECT_EQ(siblings[static_cast<std::size_t>(n->IndexInParent())], n);
    }
  }
  void ExpectAbsent(const std::vector<std::string>& names, const char* page) {
    // Every exposed node is compared with every forbidden name, under any role. Controls of a
    // hidden page must therefore not be exposed at all.
    for (const auto& n : All()) {
      for (const auto& name : names) EXPECT_NE(n->Name(), name) << page << ": " << name << " is exposed";
    }
  }
  int Count(AccEventType type) const {
    int n = 0;
    for (const auto& e : events) n += e.type == type ? 1 : 0;
    return n;
  }

  InstallUIMainWnd* m_window = nullptr;
  AccessibleTree* m_tree = nullptr;
  int m_listener = 0;
  std::vector<AccEvent> events;
};

AccessibilityTest::Shared* AccessibilityTest::s_shared = nullptr;

// The baseline states of any shown, usable control.
constexpr unsigned kE = ACC_ENABLED | ACC_VISIBLE;

TEST_F(AccessibilityTest, EachPageOfTheMainWindowHasItsRolesNamesAndStates) {
  const std::string agree = "I've read and agreed Privacy Policy and User License Agreement.";
  view().ShowPage(Page::Welcome);
  // On the welcome page the agreement checkbox starts checked and the settings toggle unchecked.
  // The label that shares the checkbox's text is not focusable.
  ExpectRows({{AccRole::PushButton, "Install", kE | ACC_FOCUSABLE, ACC_CHECKABLE},
              {AccRole::PushButton, "Minimize", kE | ACC_FOCUSABLE, 0},
              {AccRole::PushButton, "Close", kE | ACC_FOCUSABLE, 0},
              {AccRole::CheckBox, agree, kE | ACC_CHECKABLE | ACC_CHECKED, 0},
              {AccRole::Label, agree, kE | ACC_MULTI_LINE, ACC_FOCUSABLE},
              {AccRole::Link, "Privacy Policy", kE, 0},
              {AccRole::Link, "User License Agreement", kE, 0},
              {AccRole::ToggleButton, "Install Setting", kE | ACC_CHECKABLE, ACC_CHECKED}},
             "welcome");
  ExpectAbsent({"Use Now", "Try again", "Hide", "Slide 1", "Browse"}, "welcome");

  // The settings: the language list is named by its choice and described by its label, the path
  // entry by the label before it.
  events.clear();
  // Pressing the toggle through its accessible action opens the settings panel. The new nodes
  // raise at least one ChildrenChanged.
  ASSERT_TRUE(Find(AccRole::ToggleButton, "Install Setting")->DoAction(0));
  EXPECT_GE(Count(AccEventType::ChildrenChanged), 1);
  ExpectRows({{AccRole::ToggleButton, "Install Setting", kE | ACC_CHECKED, 0},
              {AccRole::ComboBox, "English", kE | ACC_FOCUSABLE, 0},
              {AccRole::Entry, "Installation Path", kE | ACC_FOCUSABLE | ACC_EDITABLE, 0},
              {AccRole::PushButton, "Browse", kE | ACC_FOCUSABLE, 0}},
             "settings");
  EXPECT_EQ(Find(AccRole::ComboBox, "English")->Description(), "Select Language");

  // The running page: the progress bar with its value, the carousel's options named by the skin.
  events.clear();
  view().ShowPage(Page::Running);
  EXPECT_GE(Count(AccEventType::PageSwitched), 1);
  // The progress bar has an empty name, so it is found by role with "".
  ExpectRows({{AccRole::ProgressBar, "", kE, ACC_FOCUSABLE},
              {AccRole::PushButton, "Hide", kE | ACC_FOCUSABLE, 0},
              {AccRole::RadioButton, "Slide 1", kE | ACC_CHECKED, 0},
              {AccRole::RadioButton, "Slide 5", kE, ACC_CHECKED}},
             "running");
  ExpectAbsent({"Install", "Install Setting"}, "running");
  auto* bar = m_window->FindControl<CProgressUI>("install_progress");
  ASSERT_NE(bar, nullptr);
  // The node is fetched before the value changes. Setting 42 on the 0..100 bar must show through
  // that same node and raise exactly one ValueChanged.
  AccessibleNodePtr value = Find(AccRole::ProgressBar, "");
  bar->SetValue(42);
  EXPECT_EQ(value->Value(), 42);
  EXPECT_EQ(value->MinValue(), 0);
  EXPECT_EQ(value->MaxValue(), 100);
  EXPECT_EQ(Count(AccEventType::ValueChanged), 1);

  view().ShowPage(Page::Success);
  ExpectRows({{AccRole::Label, "Installation Complete", kE, 0}, {AccRole::PushButton, "Use Now", kE | ACC_FOCUSABLE, 0}},
             "success");
  ExpectAbsent({"Try again", "Installation failed", "Hide"}, "success");

  view().ShowPage(Page::Failure);
  ExpectRows({{AccRole::Label, "Installation failed", kE, 0}}, "failure");
  ExpectAbsent({"Installation Complete"}, "failure");
}

TEST_F(AccessibilityTest, TabMovesFocusWithOneEventPerStepAndDisabledStateIsAnnounced) {
  view().ShowPage(Page::Welcome);
  m_window->GetPaintManager().UpdateLayout();
  CPaintManagerUI& pm = m_window->GetPaintManager();
  events.clear();
  std::vector<std::string> names;
  // Four Tab steps. Each step adds exactly one Focus event. Its node is the control that now has
  // focus. From the second step on, its old node is the one focused at the previous step, which no
  // longer has ACC_FOCUSED.
  for (int step = 0; step < 4; ++step) {
    ASSERT_TRUE(pm.SetNextTabControl(true));
    ASSERT_EQ(Count(AccEventType::Focus), step + 1);
    // Uses the last event if it is a Focus event, else the first one.
    const AccEvent& e = events.back().type == AccEventType::Focus ? events.back() : events.front();
    ASSERT_NE(e.node, nullptr);
    EXPECT_EQ(e.node->Control(), pm.GetFocus());
    EXPECT_TRUE(e.node->States() & ACC_FOCUSED);
    if (!names.empty()) {
      ASSERT_NE(e.old, nullptr);
      EXPECT_EQ(e.old->Name(), names.back());
      EXPECT_FALSE(e.old->States() & ACC_FOCUSED);
    }
    names.push_back(e.node->Name());
  }
  EXPECT_EQ(m_tree->Focused()->Control(), pm.GetFocus());

  events.clear();
  AccessibleNodePtr install = Find(AccRole::PushButton, "Install");
  // Disabling the button must raise exactly one StateChanged, for ACC_ENABLED turning off. The
  // node fetched before the change already reflects it.
  view().EnableInstall(false);
  ASSERT_EQ(Count(AccEventType::StateChanged), 1);
  EXPECT_EQ(events.back().state, ACC_ENABLED);
  EXPECT_FALSE(events.back().on);
  EXPECT_FALSE(install->States() & ACC_ENABLED);
  EXPECT_FALSE(install->DoAction(0));  // a disabled button does nothing
  // Re-enables the button, because the window is shared with the later tests.
  view().EnableInstall(true);
}

TEST_F(AccessibilityTest, ALanguageRenamesTheImageOnlyButtonsAndLabelTextsAreAnnounced) {
  m_window->GetPaintManager().UpdateLayout();
  events.clear();
  auto* combo = m_window->FindControl<CComboUI>("language_combox");
  ASSERT_NE(combo, nullptr);
  // Selects every item whose text matches. A text missing from the list changes nothing, and the
  // Find checks that follow then fail.
  auto choose = [&](const std::string& text) {
    const auto texts = combo->ItemTexts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) combo->SelectItem(static_cast<int>(i), false, true);
    }
  };
  choose("Deutsch");
  EXPECT_NE(Find(AccRole::PushButton, "Schließen"), nullptr) << m_tree->Dump();
  EXPECT_NE(Find(AccRole::PushButton, "Minimieren"), nullptr);
  EXPECT_GE(Count(AccEventType::NameChanged), 3);
  // Switching back restores the English names that the later tests look up.
  choose("English");
  EXPECT_NE(Find(AccRole::PushButton, "Close"), nullptr);
}

TEST_F(AccessibilityTest, AMessageBoxIsADialogWithItsButtonsAndAnnouncesOpeningAndClosing) {
  std::vector<std::string> seen;
  // A global listener also hears the message box's own tree, which m_tree's listener does not
  // cover.
  const int global = AccessibleTree::AddGlobalListener([&](const AccEvent& e) {
    if (e.type == AccEventType::WindowOpened || e.type == AccEventType::WindowClosed) {
      seen.push_back(std::string(AccEventName(e.type)) + (e.tree->IsDialog() ? " dialog " : " ") + e.tree->Title());
    }
  });
  ToolkitMessageBoxPresenter presenter;
  presenter.autoConfirm = false;
  std::string dump, noName;
  AccessibleNodePtr closeNode;
  // Runs while the box is shown. The first scan keeps the German close button's node. The second
  // presses the button named "btn_no" and records its accessible name.
  presenter.onShown = [&](MessageBoxWnd& box) {
    AccessibleTree* tree = box.GetPaintManager().GetAccessibility(true);
    box.GetPaintManager().UpdateLayout();
    dump = tree->Dump();
    for (const auto& n : tree->Children()) {
      std::vector<AccessibleNodePtr> all;
      Collect({n}, all);
      for (const auto& x : all) {
        if (x->Role() == AccRole::PushButton && x->Name() == "Schließen") closeNode = x;
      }
    }
    // Pressing "No" through the accessible action ends the box.
    for (const auto& n : tree->Children()) {
      std::vector<AccessibleNodePtr> all;
      Collect({n}, all);
      for (const auto& x : all) {
        if (x->Role() == AccRole::PushButton && x->Control()->GetName() == "btn_no") {
          noName = x->Name();
          x->DoAction(0);
          // Returning skips box.Close(0). That call runs only when no "btn_no" button is found.
          return;
        }
      }
    }
    box.Close(0);
  };
  // The result can only be MSG_RESULT_NO if Present returns after onShown has ended the box
  // through DoAction.
  const int result = presenter.Present(MSG_TYPE_CANCEL_INSTALL, Lang_German, m_window);
  AccessibleTree::RemoveGlobalListener(global);
  EXPECT_NE(dump.find("label \"Möchten Sie die Installation wirklich abbrechen?"), std::string::npos) << dump;
  EXPECT_NE(dump.find("push button \"Schließen\" [enabled visible focusable]"), std::string::npos) << dump;
  EXPECT_FALSE(noName.empty()) << dump;
  EXPECT_NE(dump.find("push button \"" + noName + "\""), std::string::npos) << dump;
  EXPECT_EQ(result, MSG_RESULT_NO) << dump;
  ASSERT_NE(closeNode, nullptr);
  // closeNode was kept past the box's lifetime, so it must now answer as defunct.
  EXPECT_TRUE(closeNode->IsDefunct());  // the box is gone
  // Announced by its owner's title, not by the box's internal window title.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "window-opened dialog Kestravian Vexel");
  EXPECT_EQ(seen[1], "window-closed dialog Kestravian Vexel");
}

// A box without owner (shown before the installer window) is named by its message.
TEST_F(AccessibilityTest, ABoxWithoutOwnerIsNamedByItsMessage) {
  ToolkitMessageBoxPresenter presenter;
  presenter.autoConfirm = false;
  std::string title, message;
  presenter.onShown = [&](MessageBoxWnd& box) {
    title = box.AccessibleTitle();
    message = box.FindControl("msg_describe")->GetText();
    box.Close(0);
  };
  // With no owner window, Present gets nullptr.
  presenter.Present(MSG_TYPE_NOT_SUPPORT_COUNTRY, Lang_English, nullptr);
  EXPECT_FALSE(title.empty());
  // The title is the message text with its markup removed, and no '{' remains in it.
  EXPECT_EQ(title, StripMarkup(message));
  EXPECT_EQ(title.find('{'), std::string::npos) << title;
}

// Last: it takes a control out of the shared window.
TEST_F(AccessibilityTest, ZARemovedControlsNodeIsDefunct) {
  // The failure page shows "Try again", the control this test removes.
  view().ShowPage(Page::Failure);
  AccessibleNodePtr node = Find(AccRole::PushButton, "Try again");
  ASSERT_NE(node, nullptr);
  CControlUI* button = node->Control();
  auto* parent = dynamic_cast<CContainerUI*>(button->GetParent());
  ASSERT_NE(parent, nullptr);
  events.clear();
  // Removing the button makes the held node defunct at once. Its states are only ACC_DEFUNCT, its
  // name is empty, it has no action and no parent, its index is -1, one Defunct event is raised,
  // and it drops out of the tree.
  ASSERT_TRUE(parent->Remove(button));
  EXPECT_TRUE(node->IsDefunct());
  EXPECT_EQ(node->States(), static_cast<unsigned>(ACC_DEFUNCT));
  EXPECT_EQ(node->Name(), "");
  EXPECT_FALSE(node->DoAction(0));
  EXPECT_EQ(node->Parent(), nullptr);
  EXPECT_EQ(node->IndexInParent(), -1);
  EXPECT_EQ(Count(AccEventType::Defunct), 1);
  EXPECT_EQ(Find(AccRole::PushButton, "Try again"), nullptr);
  // The predicate is never true, so RunUntil just pumps the loop for its whole timeout of 20.
  RunUntil([] { return false; }, 20);  // the delayed delete runs; the node stays defunct
  EXPECT_TRUE(node->IsDefunct());
}

}  // namespace
}  // namespace kv::app
