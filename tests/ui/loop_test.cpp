// The window's message side: posted messages in order (also from other threads and across a
// modal loop), window and control timers, closing with a result, modal runs.
#include <gtest/gtest.h>

#include <thread>

#include "ui/test_window.h"

namespace kv::ui {
namespace {

using test::TestWindow;

constexpr unsigned UM_TEST = WM_USER + 1919;

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHeadless();
    test::UseTestSkin();
  }
};

TEST_F(LoopTest, PostedMessagesArriveInOrderFromManyThreads) {
  TestWindow w;
  ASSERT_TRUE(w.Create(nullptr, "test"));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  WindowHandle handle = w.GetHWND();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([handle, t] {
      for (int i = 0; i < kPerThread; ++i) PostMessage(handle, UM_TEST, static_cast<WPARAM>(t), i);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(RunUntil([&] { return w.messages.size() == kThreads * kPerThread; }, 5000));
  // Per sender, the order of posting is the order of delivery.
  std::vector<LPARAM> next(kThreads, 0);
  for (const auto& m : w.messages) {
    ASSERT_EQ(m.sender, std::to_string(UM_TEST));
    EXPECT_EQ(m.lParam, next[m.wParam]++);
  }
}

TEST_F(LoopTest, WindowTimersTickUntilKilled) {
  TestWindow w;
  ASSERT_TRUE(w.Create(nullptr, "test"));
  int ticks = 0;
  w.onMessage = [&](unsigned msg, WPARAM id, LPARAM) {
    if (msg == WM_TIMER && id == 2001 && ++ticks == 3) w.KillTimer(2001);
  };
  w.SetTimer(2001, 10);
  w.SetTimer(1920, 5000);
  ASSERT_TRUE(RunUntil([&] { return ticks == 3; }, 3000));
  // Give a killed timer the chance to misbehave.
  RunUntil([] { return false; }, 60);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(w.KillTimer(1920));
  EXPECT_FALSE(w.KillTimer(1920));
}

// A control that counts its timer ticks (as a moving progress highlight does).
class TickingControl : public CControlUI {
 public:
  void DoEvent(TEventUI& e) override {
    if (e.Type == UIEVENT_TIMER && e.wParam == 1697) {
      if (++ticks == 2) GetManager()->KillTimer(this, 1697);
      return;
    }
    CControlUI::DoEvent(e);
  }
  int ticks = 0;
};

TEST_F(LoopTest, ControlTimersGoToTheControlAndDieWithIt) {
  TestWindow w;
  ASSERT_TRUE(w.Create(nullptr, "test"));
  auto* bottom = w.Find<CContainerUI>("bottom");
  auto* c = new TickingControl;
  bottom->Add(c);
  CPaintManagerUI& pm = w.GetPaintManager();
  ASSERT_TRUE(pm.SetTimer(c, 1697, 10));
  ASSERT_TRUE(RunUntil([&] { return c->ticks == 2; }, 3000));
  EXPECT_FALSE(pm.HasTimer(c, 1697));
  // A removed control's timers stop with it.
  pm.SetTimer(c, 7, 10);
  bottom->Remove(c);
  EXPECT_FALSE(pm.HasTimer(c, 7));
  RunUntil([] { return false; }, 50);  // nothing may tick into the deleted control
}

TEST_F(LoopTest, CloseDestroysOnceWithTheFirstResult) {
  TestWindow w;
  ASSERT_TRUE(w.Create(nullptr, "test"));
  w.ShowWindow();
  WindowHandle handle = w.GetHWND();
  w.Close(2);
  w.Close(5);
  ASSERT_TRUE(RunUntil([&] { return w.finalCalls > 0; }, 2000));
  EXPECT_EQ(w.finalCalls, 1);
  EXPECT_FALSE(w.IsVisible());
  // A window that is gone takes no more messages.
  EXPECT_FALSE(PostMessage(handle, UM_TEST));
}

// A box whose yes/no buttons close it with 1 / 2, like the installer's message boxes.
class Box : public TestWindow {
 public:
  Box() : TestWindow("box.xml") {}
  void OnClick(TNotifyUI& msg) override {
    if (msg.pSender->GetName() == "btn_yes") Close(1);
    else if (msg.pSender->GetName() == "btn_no") Close(2);
  }
};

TEST_F(LoopTest, ModalRunReturnsTheResultAndDisablesTheOwner) {
  TestWindow owner;
  ASSERT_TRUE(owner.Create(nullptr, "owner"));
  owner.ShowWindow();
  Box box;
  ASSERT_TRUE(box.Create(&owner, "box"));
  box.CenterWindow();
  const Rect o = owner.GetWindowRect();
  const Rect b = box.GetWindowRect();
  EXPECT_EQ(b.left - o.left, (o.Width() - b.Width()) / 2);  // centred over the owner
  EXPECT_EQ(b.Width(), 200);

  bool ownerDisabledDuringRun = false;
  int ownerMessagesDuringRun = 0;
  // While the box runs, press its "No" button from inside the nested loop; meanwhile the owner
  // still gets its posted messages and its input is ignored.
  owner.onMessage = [&](unsigned msg, WPARAM, LPARAM) {
    if (msg != UM_TEST) return;
    ++ownerMessagesDuringRun;
    ownerDisabledDuringRun = !owner.IsWindowEnabled();
    owner.Click(owner.Centre("okbtn"));
    box.Layout();
    box.Click(box.Centre("btn_no"));
  };
  owner.PostMessage(UM_TEST);
  const int result = box.ShowModal();
  EXPECT_EQ(result, 2);
  EXPECT_EQ(ownerMessagesDuringRun, 1);
  EXPECT_TRUE(ownerDisabledDuringRun);
  EXPECT_TRUE(owner.Of("click").empty());  // the owner ignored the click while disabled
  EXPECT_TRUE(owner.IsWindowEnabled());
  EXPECT_EQ(box.finalCalls, 1);
}

TEST_F(LoopTest, MessagesBehindAModalHandlerKeepTheirOrder) {
  TestWindow owner;
  ASSERT_TRUE(owner.Create(nullptr, "owner"));
  std::vector<LPARAM> order;
  owner.onMessage = [&](unsigned msg, WPARAM, LPARAM l) {
    if (msg != UM_TEST) return;
    order.push_back(l);
    if (l == 1) {
      // Message 1 opens a box; 2 and 3 are handled inside its loop, then the box closes.
      Box box;
      ASSERT_TRUE(box.Create(&owner, "box"));
      box.onMessage = nullptr;
      RunUntil([&] { return order.size() == 3; }, 2000);
      box.Close(1);
      EXPECT_EQ(box.ShowModal(), 1);
    }
  };
  for (LPARAM i = 0; i < 5; ++i) owner.PostMessage(UM_TEST, 0, i);
  ASSERT_TRUE(RunUntil([&] { return order.size() == 5; }, 3000));
  EXPECT_EQ(order, (std::vector<LPARAM>{0, 1, 2, 3, 4}));
}

TEST_F(LoopTest, MessageLoopEndsOnQuit) {
  TestWindow w;
  ASSERT_TRUE(w.Create(nullptr, "test"));
  w.onMessage = [](unsigned msg, WPARAM, LPARAM) {
    if (msg == UM_TEST) PostQuitMessage(0);
  };
  w.PostMessage(UM_TEST);
  RunMessageLoop();  // returns once the handler asked to quit
  EXPECT_EQ(w.messages.size(), 1u);
}

TEST_F(LoopTest, MinimiseAndRestoreThroughSysCommand) {
  TestWindow w;
  ASSERT_TRUE(w.Create(nullptr, "test"));
  w.ShowWindow();
  w.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  EXPECT_TRUE(w.IsMinimized());
  w.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  EXPECT_FALSE(w.IsMinimized());
  w.MoveWindow(10, 20, 400, 200);
  EXPECT_EQ(w.GetWindowRect(), (Rect{10, 20, 410, 220}));
}

}  // namespace
}  // namespace kv::ui

namespace kv::ui {
namespace {

TEST(WindowTest, IconComesFromTheSkin) {
  InitHeadless();
  test::UseTestSkin();
  test::TestWindow w;
  ASSERT_TRUE(w.Create(nullptr, "icon"));
  EXPECT_TRUE(w.SetIcon("images\\btn.png"));
  EXPECT_FALSE(w.SetIcon("images/none.png"));
  EXPECT_FALSE(w.SetIcon("main.xml"));  // not an image
}

}  // namespace
}  // namespace kv::ui
