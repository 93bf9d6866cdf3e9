// The launch splash, headless: the frame ring, the close after the display time on a successful
// start, and the flow error with box 12 on a failed one. Timer ticks are delivered by the test;
// only the launch thread's posted result is waited for (bounded).
#include "app/alient_wnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/skin_resource.h"
#include "ui/ui.h"

namespace {

using namespace kv::ui;
using kv::app::CAlientWnd;
using kv::app::SplashServices;

// Bounds each wait for the launch thread's posted result and for the window to close, so a hang
// fails the test instead of stalling it.
constexpr int kWaitMs = 10000;

class SplashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitHeadless();
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  }
  // `start` records its arguments and returns `startResult`: 0 for a successful start, -1 for a
  // failed one. `showBox` always answers 1.
  SplashServices Services(int startResult) {
    SplashServices s;
    s.start = [this, startResult](const std::wstring& mainExe, int admin, const std::wstring& subExe) {
      startedMain = mainExe;
      startedSub = subExe;
      startedAdmin = admin;
      starts++;
      return startResult;
    };
    s.showBox = [this](int kind, WindowImplBase* owner) {
      boxes.push_back(kind);
      boxOwner = owner;
      return 1;
    };
    s.event = [this](const std::string& c, const std::string& a, const std::string& l) {
      events.push_back(c + "/" + a + "/" + l);
    };
    return s;
  }
  // Sends WM_TIMER straight to the window, so frames and the close advance only when the test says
  // so.
  static void Tick(CAlientWnd& splash, unsigned id) { splash.SendMessage(WM_TIMER, id); }

  std::wstring startedMain, startedSub;
  int startedAdmin = -1;
  // Atomic because `start` is called on the launch thread while the test thread reads the count.
  std::atomic<int> starts{0};
  std::vector<int> boxes;
  WindowImplBase* boxOwner = nullptr;
  std::vector<std::string> events;
};

TEST_F(SplashTest, TurnsTwentyOneFramesAndClosesAfterItsTime) {
  CAlientWnd splash(L"\"/opt/Kestravian/vexel\"", L"\"\"", L"Kestravian Vexel", 3, Lang_English, 1, Services(0));
  ASSERT_TRUE(splash.Create(nullptr, "splash", 0, 0, 600, 400));
  splash.ShowWindow();
  EXPECT_EQ(splash.CurrentFrame(), "skin/gif/bg00.png");
  // Tick i expects frame (i - 1) % 21: tick 1 shows bg00, tick 21 shows bg20 and tick 22 wraps
  // back to bg00.
  for (int i = 1; i <= 22; ++i) {
    Tick(splash, kv::app::TIMER_SPLASH_FRAME);
    char want[32];
    std::snprintf(want, sizeof want, "skin/gif/bg%02d.png", (i - 1) % 21);
    ASSERT_EQ(splash.CurrentFrame(), want) << "tick " << i;
  }

  // LaunchResult() is -1 until the launch thread's result arrives.
  ASSERT_TRUE(RunUntil([&] { return splash.LaunchResult() != -1; }, kWaitMs));
  EXPECT_EQ(splash.LaunchResult(), 0);
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(startedMain, L"\"/opt/Kestravian/vexel\"");
  EXPECT_EQ(startedAdmin, 1);
  EXPECT_TRUE(splash.IsCreated()) << "the splash stays for its display time";
  // Only the close timer ends a successful splash; before this tick the window is still created.
  Tick(splash, kv::app::TIMER_SPLASH_CLOSE);
  ASSERT_TRUE(RunUntil([&] { return !splash.IsCreated(); }, kWaitMs));
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(SplashTest, AFailedStartShowsBoxTwelveOverTheSplashAndCloses) {
  CAlientWnd splash(L"\"\"", L"\"\"", L"Kestravian Vexel", 3, Lang_German, 0, Services(-1));
  ASSERT_TRUE(splash.Create(nullptr, "splash", 0, 0, 600, 400));
  splash.ShowWindow();
  // No close tick is sent: a failed start closes the splash by itself once box 12 is answered.
  ASSERT_TRUE(RunUntil([&] { return !splash.IsCreated(); }, kWaitMs));
  // `start` returned -1, yet the splash reports 1 as its result.
  EXPECT_EQ(splash.LaunchResult(), 1);
  EXPECT_EQ(boxes, (std::vector<int>{12}));
  EXPECT_EQ(boxOwner, &splash);
  EXPECT_EQ(events, (std::vector<std::string>{"Other/FlowError/DL019"}));
}

TEST(SplashTime, ADamagedDisplayTimeIsCut) {
  // A display time above kSplashMaxSeconds is cut to it and a negative one becomes 0; these
  // splashes are never created, so empty services do.
  EXPECT_EQ(CAlientWnd(L"", L"", L"", 86400, Lang_English, 0, {}).Seconds(), kv::app::kSplashMaxSeconds);
  EXPECT_EQ(CAlientWnd(L"", L"", L"", -5, Lang_English, 0, {}).Seconds(), 0);
  EXPECT_EQ(CAlientWnd(L"", L"", L"", 3, Lang_English, 0, {}).Seconds(), 3);
}

}  // namespace
