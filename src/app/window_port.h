// The installer window as its threads see it: the run state, the configuration and its labels, the
// event queue, the install-path text, and a mailbox to the window.
//
// The install worker, the product query and the remote-content threads are detached and may still
// run when the window is gone (a user closing during a download). They therefore hold this object
// by shared_ptr instead of the window: posting to a destroyed window is dropped by the toolkit,
// timers and boxes asked for from a worker travel as posted messages, and every text here is
// copied under a lock.
//
// Threading contract: PostMessage, StartTimer, StopTimer, the texts and the state are for any
// thread. ShowMessageBox on the UI thread shows the box at once through the window; from another
// thread it is posted and shown when the UI thread gets to it. ShowBlockingNotice waits for the UI
// thread to show the notice (not at all when the window is gone).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/install_window_remote.h"
#include "app/run_context.h"
#include "config/configure.h"
#include "config/label_source.h"
#include "install/install_window.h"
#include "telemetry/single_user_log.h"
#include "ui/window.h"

namespace kv::app {

// Private messages of the window (above the worker messages, below the box results' range).
enum PortMessage : unsigned {
  UM_PORT_START_TIMER = 3001,  // wParam id, lParam period
  UM_PORT_STOP_TIMER = 3002,   // wParam id
  UM_PORT_SHOW_BOX = 3003,     // wParam kind
  UM_PORT_CLOSE = 3004,
  UM_PORT_NOTICE = 3005,       // a blocking notice is waiting in the port
  UM_PORT_PRESENT = 3006,      // a second copy asked this window to come to the front
};

class WindowPort : public kv::install::IInstallWindow, public IUserLogProductSource {
 public:
  explicit WindowPort(const RunContext& context);

  // Binds the port to its window's mailbox (UI thread, at window creation).
  void Attach(kv::ui::WindowHandle mailbox, std::function<int(int)> showBoxNow);
  // The window is going away: later boxes and notices are dropped.
  void Detach();

  // IInstallWindow
  void PostMessage(unsigned message, std::uintptr_t wParam) override;
  void StartTimer(unsigned id, unsigned periodMs) override;
  void StopTimer(unsigned id) override;
  kv::install::RunState& State() override { return m_state; }
  CConfigure& Configure() override { return m_config; }
  const kv::config::ISettingsSource& ConfigureLabels() const override { return m_labels; }
  CSingleUserLog& UserLog() override { return *m_context.userLog; }
  std::wstring InstallPathText() const override;
  void SetInstallPathText(const std::wstring& text) override;
  void ShowBlockingNotice(const std::wstring& title, const std::wstring& text) override;
  void ShowMessageBox(int kind) override;
  void ReleaseInstanceMutex() override;
  void CloseWindow() override;

  // IUserLogProductSource (any thread)
  std::string UserLogProductVersion() const override;
  std::string UserLogLanguageCode() const override;

  // The labels of the embedded configuration file (filled once, before any thread starts).
  kv::config::XmlLabelSource& Labels() { return m_labels; }
  InstallWindowRemote& Remote() { return m_remote; }
  const RunContext& Context() const { return m_context; }
  bool OnUiThread() const { return std::this_thread::get_id() == m_uiThread; }
  // The notice a worker waits on (UI thread, on UM_PORT_NOTICE): its text, and its end.
  std::wstring PendingNotice() const;
  void NoticeDone();
  // Whether the install-path text was changed by the flow since the window last read it.
  bool TakeInstallPathChanged();

  // Runs `body` on a detached thread that keeps this port alive while it runs.
  static void RunDetached(const std::shared_ptr<WindowPort>& port, std::function<void(WindowPort&)> body);
  // Threads started by RunDetached that have not ended yet.
  int RunningThreads() const { return m_runningThreads.load(); }
  // The install worker, run like RunDetached and counted on its own: it is the thread that writes
  // the download's files, so the process waits for it (bounded) before it ends.
  static void RunInstallWorker(const std::shared_ptr<WindowPort>& port, std::function<void(WindowPort&)> body);
  // Waits at most `bound` for every install worker to end; true when none runs any more.
  bool WaitForInstallWorkers(std::chrono::milliseconds bound);
  // Runs `discard` (the deletion of the package files) now when no install worker runs, else on
  // the thread of the last worker as it ends: a package is never deleted under a worker that may
  // still use it. A later request replaces one still waiting.
  void DiscardWhenNoWorker(std::function<void()> discard);

 private:
  RunContext m_context;
  std::thread::id m_uiThread;
  kv::install::RunState m_state;
  CConfigure m_config;
  kv::config::XmlLabelSource m_labels;
  InstallWindowRemote m_remote{*this};

  std::atomic<int> m_runningThreads{0};
  mutable std::mutex m_lock;
  std::condition_variable m_noticeCv;
  std::condition_variable m_workerCv;
  int m_installWorkers = 0;
  std::function<void()> m_pendingDiscard;
  kv::ui::WindowHandle m_mailbox;
  std::function<int(int)> m_showBoxNow;
  std::wstring m_installPath;
  bool m_installPathChanged = false;
  std::wstring m_notice;
  bool m_noticePending = false;
};

}  // namespace kv::app
