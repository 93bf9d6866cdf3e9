// The window's decisions, driven without a toolkit: a recording view and event sink, tables of
// worker messages, timer ticks and clicks against the page, progress, boxes and events they give.
#include "app/run_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::app {
namespace {

using namespace kv::install;

// Records every request of the controller as one line.
class RecordingView : public IRunView, public IEventSink {
 public:
  // Each request becomes one string in `calls`, so a test checks the whole order of the
  // controller's requests with one comparison of vectors.
  void ShowPage(Page page) override { calls.push_back(std::string("page ") + PageName(page)); }
  void ShowProgress(int percent) override { progress.push_back(percent); }
  void EnableInstall(bool enabled) override { calls.push_back(enabled ? "install on" : "install off"); }
  // Records "box <kind>" and answers with `boxAnswer`, so a test decides what the person pressed;
  // the close tests use 1 to keep the window and kBoxConfirmCancel to close it.
  int ShowMessageBox(int kind) override {
    calls.push_back("box " + std::to_string(kind));
    return boxAnswer;
  }
  void StartTimer(unsigned id, unsigned periodMs) override {
    calls.push_back("start " + std::to_string(id) + "/" + std::to_string(periodMs));
  }
  void StopTimer(unsigned id) override { calls.push_back("stop " + std::to_string(id)); }
  bool RunPreInstallChecks() override {
    calls.push_back("checks");
    return checksPass;
  }
  void StartInstallThreads() override { calls.push_back("threads"); }
  void RestartSubProgramInfo() override { calls.push_back("subinfo"); }
  void StartCarousel() override { calls.push_back("carousel"); }
  void StopCarouselTimer() override { calls.push_back("carousel stop"); }
  void DiscardPackage() override { calls.push_back("discard"); }
  void RecordInstalledLanguage() override { calls.push_back("language"); }
  void CountRequestTooMuchTimes() override { calls.push_back("count"); }
  // Feeds the install creep period: 104857600 bytes here gives the "start 1921/584" request.
  std::int64_t InstalledPackageBytes() override { return packageBytes; }
  void StartApp() override { calls.push_back("start app"); }
  void CloseWindow(bool hide) override { calls.push_back(hide ? "close hidden" : "close"); }

  // The trailing bool is dropped, so two events that differ only in it record the same line.
  void Event(const std::string& c, const std::string& a, const std::string& l, bool) override {
    events.push_back(c + "/" + a + "/" + l);
  }
  // The last string argument is not recorded; a funnel line holds event, funnel, step, category
  // and action.
  void Funnel(const std::string& e, const std::string& f, int step, const std::string& c, const std::string& a,
              const std::string&) override {
    events.push_back("funnel " + e + "/" + f + "/" + std::to_string(step) + "/" + c + "/" + a);
  }

  std::vector<std::string> calls;
  std::vector<std::string> events;
  std::vector<int> progress;
  // Defaults give the plain path: the box answers 1, the pre-install checks pass, and a package of
  // 0 bytes gives an install creep period of 0.
  int boxAnswer = 1;
  bool checksPass = true;
  std::int64_t packageBytes = 0;
};

class RunControllerTest : public ::testing::Test {
 protected:
  // `view` and `state` are declared before `controller`, so they exist when it takes them; the
  // view serves as both the run view and the event sink, and the shared `state` lets tests set
  // `verified` and `programStarting` and read `retried`.
  RunControllerTest() : controller(view, view, state, Facts()) {}
  RunFacts Facts() {
    RunFacts f;
    // The lambdas capture `this` and read the flags at each call, so a test may change `autoRun`
    // or `needsSubInfo` after the controller is built.
    f.isAutoRun = [this] { return autoRun; };
    // A fixed time, so the StartTimeDate and StartTimeHour events come out the same on every run.
    f.chinaTime = [] { return std::string("2026-12-16 21:05:09"); };
    f.needsSubProgramInfo = [this] { return needsSubInfo; };
    return f;
  }
  // Install pressed and the checks passed; the records start empty.
  void Running() {
    // Clearing the records afterwards leaves only what the step under test requests.
    controller.OnInstallClicked("English", false);
    view.calls.clear();
    view.events.clear();
    view.progress.clear();
  }

  bool autoRun = false;
  bool needsSubInfo = false;
  RecordingView view;
  RunState state;
  RunController controller;
};

TEST_F(RunControllerTest, InstallSendsItsEventsAndShowsTheRunningPage) {
  controller.OnInstallClicked("Korean", true);
  // The checks run before anything else; the page, the threads and the carousel follow in that
  // order.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"checks", "page running", "threads", "carousel"}));
  EXPECT_EQ(view.events, (std::vector<std::string>{
                             "Download/2.DownStart/", "funnel CoreFuncEvent/Downloading/0/Download/CoreFuncStart",
                             "funnel CoreFuncEvent/Downloading/1/Download/DownStart", "Download/StartTimeDate/2026-12-16",
                             "Download/StartTimeHour/21", "Other/SetLanguage/Korean", "Other/SetPath/"}));
  EXPECT_EQ(controller.CurrentPage(), Page::Running);
  // The start time goes out once per process.
  view.events.clear();
  controller.OnInstallClicked("Korean", false);
  // The second press sends 4 events against the first's 7; the start-time date and hour are among
  // those not repeated.
  EXPECT_EQ(view.events.size(), 4u);
}

TEST_F(RunControllerTest, FailedChecksLeaveTheWelcomePage) {
  view.checksPass = false;
  controller.OnInstallClicked("English", false);
  // Failing checks stop the sequence: no page change, no threads and no carousel, and the close
  // still asks.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"checks"}));
  EXPECT_EQ(controller.CurrentPage(), Page::Welcome);
  EXPECT_EQ(controller.GetCloseMode(), kCloseAsks);
}

// One worker message on the running page: the requests it gives and where the window ends.
struct MessageCase {
  unsigned message;
  std::uintptr_t wParam;
  std::vector<std::string> calls;
  Page page;
  // Compared with GetCloseMode(): kCloseAsks shows box 2 on close, kCloseAtOnce closes without a
  // box.
  int closeMode;
  std::vector<std::string> events;
};

TEST_F(RunControllerTest, WorkerMessages) {
  // Failures show their box first, then stop the carousel and show the failure page. Download
  // failure code 11 also calls CountRequestTooMuchTimes before box 10; codes 12 and
  // ERROR_CODE_NO_USABLE_URL share box 8. Only download failures send the DownFail event, labelled
  // First before any retry.
  const std::vector<MessageCase> cases = {
      {UM_DOWNLOAD_FAILED, 9, {"box 9", "carousel stop", "page failure"}, Page::Failure, kCloseAtOnce,
       {"Download/8.DownFail/First"}},
      {UM_DOWNLOAD_FAILED, 10, {"box 10", "carousel stop", "page failure"}, Page::Failure, kCloseAtOnce,
       {"Download/8.DownFail/First"}},
      {UM_DOWNLOAD_FAILED, 11, {"count", "box 10", "carousel stop", "page failure"}, Page::Failure, kCloseAtOnce,
       {"Download/8.DownFail/First"}},
      {UM_DOWNLOAD_FAILED, 12, {"box 8", "carousel stop", "page failure"}, Page::Failure, kCloseAtOnce,
       {"Download/8.DownFail/First"}},
      {UM_DOWNLOAD_FAILED, ERROR_CODE_NO_USABLE_URL, {"box 8", "carousel stop", "page failure"}, Page::Failure, kCloseAtOnce,
       {"Download/8.DownFail/First"}},
      {UM_VERIFY_FAILED, 0, {"box 7", "carousel stop", "page failure"}, Page::Failure, kCloseAtOnce, {}},
      {UM_INSTALL_TIMEOUT, 0, {"box 6", "carousel stop", "page failure"}, Page::Failure, kCloseAtOnce, {}},
      {UM_NO_DISK_SPACE, 0, {"box 11", "carousel stop", "page failure"}, Page::Failure, kCloseAtOnce, {}},
      {UM_INSTALL_DONE, 0, {"carousel stop", "page success"}, Page::Success, kCloseAtOnce, {}},
      {UM_PACKAGE_READY, 0, {"language", "carousel stop", "page success"}, Page::Success, kCloseAtOnce, {}},
      {UM_DOWNLOAD_DONE, 0, {"start 1920/2000"}, Page::Running, kCloseAsks, {}},
      {UM_DISCARD_PACKAGE, 0, {"discard"}, Page::Running, kCloseAsks, {}},
      {UM_AUTO_LAUNCH, 0, {}, Page::Running, kCloseAsks, {}},  // only the success page starts the product
  };
  for (const MessageCase& c : cases) {
    // A fresh view, state and controller for each case, so one case's page or close mode cannot
    // carry into the next.
    RecordingView v;
    RunState s;
    RunController rc(v, v, s, Facts());
    rc.OnInstallClicked("English", false);
    v.calls.clear();
    v.events.clear();
    EXPECT_TRUE(rc.OnWorkerMessage(c.message, c.wParam));
    EXPECT_EQ(v.calls, c.calls) << c.message << "/" << c.wParam;
    EXPECT_EQ(rc.CurrentPage(), c.page) << c.message;
    EXPECT_EQ(rc.GetCloseMode(), c.closeMode) << c.message;
    EXPECT_EQ(v.events, c.events) << c.message;
  }
  // On the fixture's controller, which is still on the welcome page, an unknown message reports
  // that it was not handled.
  EXPECT_FALSE(controller.OnWorkerMessage(1234, 0));
}

TEST_F(RunControllerTest, ProgressNeverMovesBackAndTheCreepsStopAtTheirLimits) {
  Running();
  controller.OnWorkerMessage(UM_PROGRESS, 40);
  // A lower value is ignored: progress stays 40 and the view gets no second update.
  controller.OnWorkerMessage(UM_PROGRESS, 30);
  EXPECT_EQ(controller.Progress(), 40);
  EXPECT_EQ(view.progress, (std::vector<int>{40}));

  // Verification creep: 80, +1 per tick, stops before passing 90 or once verified.
  controller.OnWorkerMessage(UM_DOWNLOAD_DONE, 0);
  // Twelve ticks are more than the ten needed to go from 80 to 90; the tick that would pass 90
  // stops timer 1920 instead.
  for (int i = 0; i < 12; ++i) controller.OnTimer(TIMER_VERIFY_CREEP);
  EXPECT_EQ(controller.Progress(), 90);
  EXPECT_EQ(view.calls.back(), "stop 1920");
  // Once verified, a tick only stops the timer and makes no other request.
  state.verified = 1;
  view.calls.clear();
  controller.OnTimer(TIMER_VERIFY_CREEP);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"stop 1920"}));

  // Install creep: 90, +1 per tick up to 99.
  view.packageBytes = 104857600;
  view.calls.clear();
  // The verify creep is stopped before the install creep starts, so at most one of the two timers
  // runs.
  controller.OnWorkerMessage(UM_INSTALLER_STARTED, 0);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"stop 1920", "start 1921/584"}));
  // Twenty ticks are more than the nine from 90 to 99, so the creep stops on its limit and not for
  // lack of ticks.
  for (int i = 0; i < 20; ++i) controller.OnTimer(TIMER_INSTALL_CREEP);
  EXPECT_EQ(controller.Progress(), 99);
  EXPECT_EQ(view.calls.back(), "stop 1921");
}

TEST_F(RunControllerTest, QueryCreepStopsAtFive) {
  Running();
  // From 0, ticks one to five each show a new value; the sixth stops timer 2001, so the view sees
  // exactly five updates.
  for (int i = 0; i < 7; ++i) controller.OnTimer(TIMER_QUERY_CREEP);
  EXPECT_EQ(controller.Progress(), 5);
  EXPECT_EQ(view.progress, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(view.calls.back(), "stop 2001");
}

TEST_F(RunControllerTest, InstallCreepPeriod) {
  // The four values fit (bytes / 716800) × 4 in whole numbers: 104857600 / 716800 is 146, times 4
  // gives 584; 716799 gives 0 and 716800 gives 4.
  EXPECT_EQ(RunController::InstallCreepPeriodMs(104857600), 584u);
  EXPECT_EQ(RunController::InstallCreepPeriodMs(716799), 0u);
  EXPECT_EQ(RunController::InstallCreepPeriodMs(716800), 4u);
  EXPECT_EQ(RunController::InstallCreepPeriodMs(0), 0u);
}

// The close stage by page and progress.
TEST_F(RunControllerTest, CloseStages) {
  struct Case {
    std::vector<std::pair<unsigned, std::uintptr_t>> messages;
    bool starting;
    std::string code, stage;
  };
  // Progress below 80 counts as downloading, 80 to 90 as the check and above 90 as installing; a
  // result page gives its own code, and a success while the product is starting gives close07.
  const std::vector<Case> cases = {
      {{}, false, "close02", "Downloading"},
      {{{UM_PROGRESS, 79}}, false, "close02", "Downloading"},
      {{{UM_PROGRESS, 80}}, false, "close04", "Md5Check"},
      {{{UM_PROGRESS, 85}}, false, "close04", "Md5Check"},
      {{{UM_PROGRESS, 90}}, false, "close04", "Md5Check"},
      {{{UM_PROGRESS, 91}}, false, "close03", "Installing"},
      {{{UM_VERIFY_FAILED, 0}}, false, "close05", "Installing"},
      {{{UM_INSTALL_DONE, 0}}, false, "close06", "Installing"},
      {{{UM_INSTALL_DONE, 0}}, true, "close07", "Starting"},
  };
  for (const Case& c : cases) {
    RecordingView v;
    RunState s;
    RunController rc(v, v, s, Facts());
    rc.OnInstallClicked("English", false);
    for (const auto& [m, w] : c.messages) rc.OnWorkerMessage(m, w);
    // Set after the messages and before OnClose, so the controller reads it at close time.
    s.programStarting = c.starting;
    v.events.clear();
    // OnClose sends exactly two events: the crash-rate code and the funnel key point for the
    // stage.
    const CloseStage got = rc.OnClose();
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(v.events, (std::vector<std::string>{"CrashRate/Close/" + c.code,
                                                  "funnel Keypoint/" + c.stage + "/0/CorePublicModule/Close"}));
  }
  RecordingView v;
  RunState s;
  // Install is never pressed here, so the welcome page gives close01 and the stage BeforeDownload.
  RunController welcome(v, v, s, Facts());
  EXPECT_EQ(welcome.OnClose().code, "close01");
  EXPECT_EQ(v.events.back(), "funnel Keypoint/BeforeDownload/0/CorePublicModule/Close");
}

TEST_F(RunControllerTest, CloseAsksUntilAResultPage) {
  view.boxAnswer = 1;  // "Continue"
  controller.RequestClose();
  // On the welcome page a close asks with box 2; answering 1 keeps the window.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"box 2"}));
  view.boxAnswer = kBoxConfirmCancel;
  view.calls.clear();
  controller.RequestClose();
  EXPECT_EQ(view.calls, (std::vector<std::string>{"box 2", "close"}));

  Running();
  controller.OnWorkerMessage(UM_NO_DISK_SPACE, 0);
  view.calls.clear();
  controller.RequestClose();
  // On a result page the close mode is "at once": no box, and the window closes hidden.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"close hidden"}));
}

TEST_F(RunControllerTest, RetryStartsAgainAndMarksTheEvents) {
  // With sub-program info needed, a retry restarts it before the checks run again.
  needsSubInfo = true;
  Running();
  controller.OnWorkerMessage(UM_PROGRESS, 50);
  controller.OnWorkerMessage(UM_DOWNLOAD_FAILED, 9);
  view.calls.clear();
  view.events.clear();
  controller.OnRetryClicked();
  EXPECT_TRUE(state.retried);
  // The retry sets progress back from 50 to 0 and repeats the install sequence.
  EXPECT_EQ(controller.Progress(), 0);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"subinfo", "checks", "page running", "threads", "carousel"}));
  EXPECT_EQ(view.events.front(), "Download/8-1.ClickTryAgain/First");
  view.events.clear();
  controller.OnWorkerMessage(UM_DOWNLOAD_FAILED, 12);
  // After a retry the failure event is labelled Retry instead of First.
  EXPECT_EQ(view.events, (std::vector<std::string>{"Download/8.DownFail/Retry"}));
  // The close mode stays "at once" after a Retry.
  controller.OnRetryClicked();
  // Back on the running page the close mode stays kCloseAtOnce, unlike after the first press of
  // Install, which leaves it asking.
  EXPECT_EQ(controller.GetCloseMode(), kCloseAtOnce);
}

TEST_F(RunControllerTest, LicenceGatesInstall) {
  controller.OnLicenseChanged(false);
  EXPECT_FALSE(controller.InstallEnabled());
  controller.OnLicenseChanged(true);
  EXPECT_TRUE(controller.InstallEnabled());
  // Each licence change passes its value straight to EnableInstall.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"install off", "install on"}));
}

TEST_F(RunControllerTest, AutoRunPressesInstallAndRetryByTimer) {
  autoRun = true;
  controller.OnWindowReady();
  // With AutoRun the window's readiness starts timer 666 with a 2000 ms period and presses nothing
  // yet.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"start 666/2000"}));
  controller.OnTimer(TIMER_AUTO_INSTALL);
  EXPECT_EQ(controller.CurrentPage(), Page::Running);
  view.calls.clear();
  controller.OnWorkerMessage(UM_VERIFY_FAILED, 0);
  // Under AutoRun a failure also starts the retry timer 888 with a 1000 ms period, after the
  // failure page.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"box 7", "carousel stop", "page failure", "start 888/1000"}));
  controller.OnTimer(TIMER_AUTO_RETRY);
  EXPECT_EQ(controller.CurrentPage(), Page::Running);
  EXPECT_TRUE(state.retried);
  // Without AutoRun the same ticks do nothing.
  autoRun = false;
  view.calls.clear();
  controller.OnTimer(TIMER_AUTO_RETRY);
  // Without AutoRun the retry tick only stops its timer and does not retry.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"stop 888"}));
}

}  // namespace
}  // namespace kv::app
