/*
 * Gives detached threads a way to reach the window. Messages, timers and boxes go through a
 * mailbox handle that is copied under m_lock, so a worker never touches the window object itself.
 * Install workers are counted under the same lock: teardown waits on m_workerCv for the count to
 * reach zero, and a package deletion can be put off until the last worker ends. A blocking notice
 * passes its text to the UI thread, then waits on m_noticeCv until NoticeDone or Detach clears the
 * pending flag. A post made while the mailbox is empty is dropped.
 */
#include "app/window_port.h"

#include "app/language.h"
#include "util/log.h"
#include "util/text.h"

namespace kv::app {

// The UI thread starts as the constructing thread, and Attach moves it to the thread that binds
// the window. The run state takes its limits from the defaulted context, so an empty context
// member still yields the product's value.
WindowPort::WindowPort(const RunContext& context)
    : m_context(RunContext::WithDefaults(context)), m_uiThread(std::this_thread::get_id()) {
  m_state.limits = m_context.limits;
}

void WindowPort::RunDetached(const std::shared_ptr<WindowPort>& port, std::function<void(WindowPort&)> body) {
  // The count rises before the thread exists, so RunningThreads includes a thread that was asked
  // for but not yet scheduled. The shared_ptr captured by value keeps the port alive until body
  // returns, even after the window is gone.
  port->m_runningThreads.fetch_add(1);
  std::thread([port, body = std::move(body)] {
    body(*port);
    port->m_runningThreads.fetch_sub(1);
  }).detach();
}

void WindowPort::RunInstallWorker(const std::shared_ptr<WindowPort>& port, std::function<void(WindowPort&)> body) {
  {
    // The worker is counted before its thread starts, so a wait or a discard request made right
    // after this call already sees it.
    std::lock_guard<std::mutex> lock(port->m_lock);
    ++port->m_installWorkers;
  }
  RunDetached(port, [body = std::move(body)](WindowPort& self) {
    body(self);
    {
      // Under the lock, so that no new worker starts while the files go.
      std::lock_guard<std::mutex> lock(self.m_lock);
      // Only the worker that brings the count to zero runs the deferred discard, and clearing it
      // means it runs once. With two workers, the first to end leaves the count at 1 and the
      // discard still waiting.
      if (--self.m_installWorkers == 0 && self.m_pendingDiscard) {
        self.m_pendingDiscard();
        self.m_pendingDiscard = nullptr;
      }
    }
    // This is notified after the lock is released. WaitForInstallWorkers rechecks the count in its
    // predicate, so a wake-up while another worker still runs keeps it waiting.
    self.m_workerCv.notify_all();
  });
}

void WindowPort::DiscardWhenNoWorker(std::function<void()> discard) {
  // The discard runs with m_lock held, both here and in the worker's exit, so it must not call any
  // port member that takes the lock.
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_installWorkers > 0) {
    LOG(INFO) << " Package kept until the install worker ends";
    m_pendingDiscard = std::move(discard);
    return;
  }
  discard();
}

bool WindowPort::WaitForInstallWorkers(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_lock);
  // Returns the predicate's final value: if the bound runs out while a worker still runs, the
  // result is false. A zero bound only checks the count.
  return m_workerCv.wait_for(lock, bound, [this] { return m_installWorkers == 0; });
}

void WindowPort::Attach(kv::ui::WindowHandle mailbox, std::function<int(int)> showBoxNow) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Rebinding here makes OnUiThread answer for the thread that created the window.
  m_uiThread = std::this_thread::get_id();
  m_mailbox = std::move(mailbox);
  m_showBoxNow = std::move(showBoxNow);
}

void WindowPort::Detach() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_showBoxNow = nullptr;
    // Clearing the flag and notifying frees a worker blocked in ShowBlockingNotice. Later boxes
    // find no show function and are dropped.
    m_noticePending = false;
  }
  m_noticeCv.notify_all();
}

void WindowPort::PostMessage(unsigned message, std::uintptr_t wParam) {
  kv::ui::WindowHandle mailbox;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The handle is copied under the lock and the post happens outside it, so a slow post never
    // holds up other port users.
    mailbox = m_mailbox;
  }
  if (mailbox) kv::ui::PostMessage(mailbox, message, wParam, 0);
}

void WindowPort::StartTimer(unsigned id, unsigned periodMs) {
  kv::ui::WindowHandle mailbox;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    mailbox = m_mailbox;
  }
  // The id travels in wParam and the period in lParam. The UI thread starts the timer when it
  // handles UM_PORT_START_TIMER.
  if (mailbox) kv::ui::PostMessage(mailbox, UM_PORT_START_TIMER, id, static_cast<kv::ui::LPARAM>(periodMs));
}

void WindowPort::StopTimer(unsigned id) { PostMessage(UM_PORT_STOP_TIMER, id); }

std::wstring WindowPort::InstallPathText() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_installPath;
}

void WindowPort::SetInstallPathText(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The flag is raised only when the text really changes, and it stays raised until
  // TakeInstallPathChanged reads it.
  if (text != m_installPath) m_installPathChanged = true;
  m_installPath = text;
}

bool WindowPort::TakeInstallPathChanged() {
  std::lock_guard<std::mutex> lock(m_lock);
  const bool changed = m_installPathChanged;
  m_installPathChanged = false;
  return changed;
}

void WindowPort::ShowBlockingNotice(const std::wstring& title, const std::wstring& text) {
  LOG(INFO) << " Notice: " << FuntionImpl::WideToUtf8(title) << ": " << FuntionImpl::WideToUtf8(text);
  std::unique_lock<std::mutex> lock(m_lock);
  // Before Attach or after Detach, the notice is only logged and the caller does not wait.
  if (!m_mailbox || !m_showBoxNow) return;
  m_notice = title + L"\n" + text;
  m_noticePending = true;
  kv::ui::WindowHandle mailbox = m_mailbox;
  // The lock is released around the post so the UI thread can take it to read the notice.
  lock.unlock();
  if (!kv::ui::PostMessage(mailbox, UM_PORT_NOTICE, 0, 0)) return;
  lock.lock();
  // The tester's answer ends the wait; a window that goes away ends it too (Detach).
  m_noticeCv.wait(lock, [this] { return !m_noticePending; });
}

std::wstring WindowPort::PendingNotice() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_noticePending ? m_notice : std::wstring();
}

void WindowPort::NoticeDone() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_noticePending = false;
  }
  m_noticeCv.notify_all();
}

void WindowPort::ShowMessageBox(int kind) {
  std::function<int(int)> show;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    show = m_showBoxNow;
  }
  if (!show) return;
  // On the UI thread the box shows at once and its result is not used. From another thread the
  // kind is posted in wParam.
  if (OnUiThread()) {
    show(kind);
  } else {
    PostMessage(UM_PORT_SHOW_BOX, static_cast<std::uintptr_t>(kind));
  }
}

void WindowPort::ReleaseInstanceMutex() {
  if (m_context.releaseInstanceMutex) m_context.releaseInstanceMutex();
}

void WindowPort::CloseWindow() { PostMessage(UM_PORT_CLOSE, 0); }

std::string WindowPort::UserLogProductVersion() const {
  return FuntionImpl::WideToUtf8(m_config.Snapshot().m_strSoftwareVersion);
}

// The language is read from the run state's atomic, without the port lock.
std::string WindowPort::UserLogLanguageCode() const { return LanguageInfoOf(static_cast<EnumLanguage>(m_state.uiLanguage.load())).code; }

}  // namespace kv::app
