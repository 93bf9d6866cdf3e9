// The installer window's decisions, without the toolkit: which page shows, what the progress bar
// says, which message box to open, which timers run and which events go out, in answer to user
// actions, window timers and the install worker's messages.
//
// InstallUIMainWnd forwards its clicks, timer ticks and custom messages here and renders what the
// controller asks of it through IRunView; tests drive the controller with a recording view.
//
// Threading contract: UI thread only. The worker threads reach the window by posted messages; the
// flags they write (verified, installer finished, program starting, retried) live in RunState and
// are read here as atomics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "install/install_window.h"

namespace kv::app {

// The pages of the window (the tab selections and result layouts they stand for are the view's).
enum class Page {
  Welcome,  // main_tablayout 0, page_layout 0
  Running,  // main_tablayout 1
  Success,  // main_tablayout 0, page_layout 1, layout_install_ok
  Failure,  // main_tablayout 0, page_layout 1, layout_install_fail
};
const char* PageName(Page page);

// Window timers the window itself runs (the worker starts TIMER_QUERY_CREEP, install_window.h).
enum AppTimer : unsigned {
  TIMER_CAROUSEL = 2000,
  TIMER_VERIFY_CREEP = 1920,
  TIMER_INSTALL_CREEP = 1921,
  TIMER_AUTO_INSTALL = 666,
  TIMER_AUTO_RETRY = 888,
};

// The close mode: ask before closing until a result page was shown, then close at once.
enum CloseMode : int { kCloseAtOnce = 1, kCloseAsks = 2 };

// Message-box results: 2 from the cancel question means the user confirmed cancelling.
inline constexpr int kBoxConfirmCancel = 2;

// The close code and funnel stage sent when the window closes.
struct CloseStage {
  std::string code;   // "close01" ... "close07", empty when the page cannot be told
  std::string stage;  // "BeforeDownload", "Downloading", "Md5Check", "Installing", "Starting"
};

// Telemetry the window sends: AddUserLog and AddUserLog_funnel of the event queue.
class IEventSink {
 public:
  virtual ~IEventSink() = default;
  virtual void Event(const std::string& category, const std::string& action, const std::string& label,
                     bool wait = false) = 0;
  virtual void Funnel(const std::string& eventType, const std::string& coreFuncName, int step,
                      const std::string& category, const std::string& action, const std::string& label) = 0;
};

// What the controller asks of the window. UI thread; ShowMessageBox is modal (it returns when the
// user, or under AutoRun the box itself, has answered).
class IRunView {
 public:
  virtual ~IRunView() = default;
  // Selects the tabs and result layout of `page`; Running also resizes the window to the running
  // page and centres it.
  virtual void ShowPage(Page page) = 0;
  // The bar's value and the progress text.
  virtual void ShowProgress(int percent) = 0;
  // Enables or disables install_btn.
  virtual void EnableInstall(bool enabled) = 0;
  virtual int ShowMessageBox(int kind) = 0;
  virtual void StartTimer(unsigned id, unsigned periodMs) = 0;
  virtual void StopTimer(unsigned id) = 0;
  // The pre-install checks (running product, space, install directory; each shows its own box on
  // failure), then the product service stop. True when the installation may start.
  virtual bool RunPreInstallChecks() = 0;
  // Starts the banner thread and the install worker.
  virtual void StartInstallThreads() = 0;
  // Starts the sub-program information thread again (Retry in a toolkit build without it).
  virtual void RestartSubProgramInfo() = 0;
  // The carousel on the running page.
  virtual void StartCarousel() = 0;
  virtual void StopCarouselTimer() = 0;
  // Deletes the package and its task-info file (a dismissed time-out or verification box).
  virtual void DiscardPackage() = 0;
  // Records the language handed to the product installer.
  virtual void RecordInstalledLanguage() = 0;
  // Raises the failure counter of a CDN host that keeps failing.
  virtual void CountRequestTooMuchTimes() = 0;
  // Bytes of the packages being installed (main package and sub-programs), for the creep period.
  virtual std::int64_t InstalledPackageBytes() = 0;
  // start_app: launch the installed product, or show a package that is not an installer.
  virtual void StartApp() = 0;
  // Closes the window (hiding it first when `hide`).
  virtual void CloseWindow(bool hide) = 0;
};

// Facts of the run the controller needs besides the view.
struct RunFacts {
  // The developer flag "AutoRun" (read at each use).
  std::function<bool()> isAutoRun = [] { return false; };
  // GetChinaTimeText: "%04d-%02d-%02d %02d:%02d:%02d" in UTC+8.
  std::function<std::string()> chinaTime;
  // The configuration's IsToolkit flag and whether sub-program information has arrived.
  std::function<bool()> needsSubProgramInfo = [] { return false; };
};

class RunController {
 public:
  RunController(IRunView& view, IEventSink& events, kv::install::RunState& state, RunFacts facts);

  // After the window's initialisation: the auto-install timer under AutoRun.
  void OnWindowReady();

  // install_btn. `languageName` is the current language's name ("English", ...); `pathChanged`
  // whether the install-path text differs from the default root.
  void OnInstallClicked(const std::string& languageName, bool pathChanged);
  // retry_btn.
  void OnRetryClicked();
  // start_app (also UM_AUTO_LAUNCH): on the success page, the view launches the product or shows
  // the package; on any other page nothing happens.
  void OnStartAppClicked();
  // license_checkbox changed.
  void OnLicenseChanged(bool checked);
  // closebtn, install_closebtn, cancel_btn.
  void RequestClose();
  // WM_CLOSE: sends the close events. Returns the stage it sent.
  CloseStage OnClose();

  void OnTimer(unsigned id);
  // A worker or box message (UM_*); false when it is not one of them.
  bool OnWorkerMessage(unsigned message, std::uintptr_t wParam);

  // The checks, the running page and the threads; 0 when the installation started, -1 otherwise
  // (also while an installation runs).
  int StartInstall();

  // What the window shows now.
  Page CurrentPage() const { return m_page; }
  int Progress() const { return m_progress; }
  int GetCloseMode() const { return m_closeMode; }
  bool InstallEnabled() const { return m_installEnabled; }
  CloseStage CurrentCloseStage() const;

  // The install-creep period for `bytes` of packages: ((bytes / 71680) / 10) * 4 ms.
  static unsigned InstallCreepPeriodMs(std::int64_t bytes);
  // The box kind for a failed download's code: 9 network down, 10 interrupted or a failing CDN
  // host (11), 8 every other code.
  static int DownloadFailureBoxKind(std::uintptr_t code);

 private:
  void SetProgress(int percent);
  // The failure page, and under AutoRun its automatic retry.
  void ShowFailPage();
  void ShowResultPage(Page page);
  // A modal box of `kind`, counted while it is open.
  int Ask(int kind);
  std::string FirstOrRetry() const;

  IRunView& m_view;
  IEventSink& m_events;
  kv::install::RunState& m_state;
  RunFacts m_facts;

  Page m_page = Page::Welcome;
  int m_boxesOpen = 0;  // modal boxes of this controller still open
  int m_progress = 0;
  int m_closeMode = kCloseAsks;
  bool m_installEnabled = true;
  bool m_startTimeSent = false;
};

}  // namespace kv::app
