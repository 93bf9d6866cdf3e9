/*
 * Implements the window base on a GLib main loop: Create builds the layout into the paint manager,
 * points the mailbox at the window and opens a back-end window whose events are forwarded to the
 * paint manager. Messages reach HandleMessage either directly through SendMessage or through the
 * shared mailbox, whose queue is drained one message per idle callback on the default main
 * context. Closing runs WM_CLOSE through OnClose and then DestroyWindow, which detaches the
 * mailbox, stops timers, hides and drops the back end, ends a modal run through the shared
 * ModalState and calls OnFinalMessage last. Timers are GLib timeout sources tied to TimerEntry
 * records, and the free functions at the end drive the application loop and bounded waits.
 */
#include "ui/window.h"

#include <glib.h>

#include <algorithm>

#include "ui/controls.h"
#include "ui/resource.h"
#include "util/log.h"

namespace kv::ui {

// ---------------------------------------------------------------- mailbox

namespace {
// Heap box handed to GLib as idle callback data; it holds a shared reference to the mailbox and is
// deleted by the destroy notify once its idle source is removed.
struct MailboxRef {
  std::shared_ptr<WindowMailbox> box;
};
}  // namespace

// Queues under the mutex and keeps at most one delivery scheduled: m_scheduled stays true until
// Deliver finds the queue empty or hands the turn to a new idle source. Once DestroyWindow or the
// destructor has cleared the target, the message is not queued and false is returned.
bool WindowMailbox::Post(unsigned msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_target == nullptr) return false;
  m_queue.push_back({msg, wParam, lParam});
  if (!m_scheduled) {
    m_scheduled = true;
    // The reference keeps the mailbox alive until the callback ran, even if the window goes.
    auto* ref = new MailboxRef{m_target->m_mailbox};
    // Deliver always returns G_SOURCE_REMOVE, so each idle source runs once and its destroy notify
    // frees the MailboxRef right after.
    g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&WindowMailbox::Deliver), ref,
                    [](gpointer p) { delete static_cast<MailboxRef*>(p); });
  }
  return true;
}

// Takes one message while holding the lock and calls HandleMessage after releasing it, so a
// handler may Post again without blocking on m_mutex. A cleared target or an empty queue just ends
// the chain and resets m_scheduled.
int WindowMailbox::Deliver(void* data) {
  std::shared_ptr<WindowMailbox> box = static_cast<MailboxRef*>(data)->box;
  Message m{};
  WindowImplBase* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(box->m_mutex);
    if (box->m_target == nullptr || box->m_queue.empty()) {
      box->m_scheduled = false;
      return G_SOURCE_REMOVE;
    }
    m = box->m_queue.front();
    box->m_queue.pop_front();
    target = box->m_target;
    // The next message gets its own turn before this one is handled, so that a handler that runs
    // a modal loop does not hold back the messages behind it (they keep their order).
    if (!box->m_queue.empty()) {
      auto* ref = new MailboxRef{box};
      g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&WindowMailbox::Deliver), ref,
                      [](gpointer p) { delete static_cast<MailboxRef*>(p); });
    } else {
      box->m_scheduled = false;
    }
  }
  target->HandleMessage(m.msg, m.wParam, m.lParam);
  return G_SOURCE_REMOVE;
}

// A null handle counts as a window that is gone and gives false.
bool PostMessage(const WindowHandle& window, unsigned msg, WPARAM wParam, LPARAM lParam) {
  return window != nullptr && window->Post(msg, wParam, lParam);
}

// ---------------------------------------------------------------- window

WindowImplBase::WindowImplBase() : m_mailbox(std::make_shared<WindowMailbox>()) {
  // The default click handler goes into the message map; AddNotifyHandler with "click" replaces
  // it.
  m_notifyMap["click"] = [this](TNotifyUI& msg) { OnClick(msg); };
}

// Teardown order: the paint manager is emptied and the back end dropped, then the mailbox is
// detached under its mutex so posts from other threads fail from here on, and the timers are
// removed so no GLib source still points at this object.
WindowImplBase::~WindowImplBase() {
  *m_alive = false;
  // The tree goes first, while the window it reports to is still whole.
  m_pm.Init(nullptr);
  m_pm.AttachDialog(nullptr);
  m_backend.reset();
  {
    std::lock_guard<std::mutex> lock(m_mailbox->m_mutex);
    m_mailbox->m_target = nullptr;
    m_mailbox->m_queue.clear();
  }
  KillAllTimers();
  m_pm.RemoveNotifier(this);
}

// A second handler for the same type replaces the first, so one handler runs per type.
void WindowImplBase::AddNotifyHandler(const std::string& type, std::function<void(TNotifyUI&)> handler) {
  m_notifyMap[type] = std::move(handler);
}

// Notification types with no entry in the map are ignored.
void WindowImplBase::Notify(TNotifyUI& msg) {
  auto it = m_notifyMap.find(msg.sType);
  if (it != m_notifyMap.end()) it->second(msg);
}

// Only the sender's name decides; any other name does nothing here.
void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const std::string& name = msg.pSender->GetName();
  if (name == "closebtn") Close(0);
  else if (name == "minbtn") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
}

void WindowImplBase::OnBackendScale(int scale) { m_pm.SetScale(scale); }

// Title and dialog flag are written into the tree on every request, so changes made since the last
// request are picked up.
AccessibleTree* WindowImplBase::OnBackendAccessibility() {
  AccessibleTree* tree = m_pm.GetAccessibility(true);
  tree->SetTitle(AccessibleTitle());
  tree->SetDialog(m_pOwner != nullptr);
  return tree;
}

// A second call on a created window returns true and changes nothing.
bool WindowImplBase::Create(WindowImplBase* owner, const std::string& title, int x, int y, int cx, int cy) {
  if (m_backend) return true;
  m_pOwner = owner;
  m_title = title;
  m_pm.Init(this);
  m_pm.AddNotifier(this);
  std::string skin = GetSkinFolder();
  // The layout path is the folder plus a separator when it lacks one: "skin" and "main.xml" give
  // "skin/main.xml", while "skin/" or "skin\" is kept as it is.
  if (!skin.empty() && skin.back() != '/' && skin.back() != '\\') skin += '/';
  skin += GetSkinFile();
  CDialogBuilder builder;
  CControlUI* root = builder.Create(skin, this, &m_pm);
  // On failure no back end exists, so a later Create runs the whole setup again.
  if (root == nullptr) {
    LOG(INFO) << " UI: window " << GetWindowClassName() << " has no layout (" << skin << ")";
    return false;
  }
  m_pm.AttachDialog(root);
  // Each positive axis of the layout size overrides the argument: a layout of 0 x 300 with cx 600,
  // cy 400 gives 600 x 300.
  const Size init = m_pm.GetInitSize();
  if (init.cx > 0) cx = init.cx;
  if (init.cy > 0) cy = init.cy;
  {
    // The mailbox gets its target before the back end exists, so messages posted from InitWindow
    // or during back-end creation are accepted.
    std::lock_guard<std::mutex> lock(m_mailbox->m_mutex);
    m_mailbox->m_target = this;
  }
  BackendWindowOptions options;
  options.title = title;
  // Rect holds left, top, right, bottom, built here from origin plus size.
  options.rect = {x, y, x + cx, y + cy};
  options.transparent = m_pm.IsLayered();
  options.shadow = m_pm.IsShadowShown();
  options.shadowSize = m_pm.GetShadowSize();
  options.shadowColor = m_pm.GetShadowColor();
  options.roundCorner = m_pm.GetRoundCorner();
  m_backend = CurrentBackend().CreateWindow(this, options);
  // Ownership is passed to the back end only when the owner already has one.
  if (owner != nullptr && owner->m_backend) m_backend->SetOwner(owner->m_backend.get());
  if (!m_accTitle.empty()) m_backend->SetAccessibleName(m_accTitle);
  m_pm.SetClientSize({cx, cy});
  InitWindow();
  // Assistive technology learns of the window: through the global listeners here, and through the
  // native window in a real back end.
  if (AccessibleTree::HasGlobalListeners() || m_pm.GetAccessibility() != nullptr) {
    AccessibleTree::AnnounceWindow(OnBackendAccessibility(), true);
  }
  return true;
}

void WindowImplBase::ShowWindow(bool show, bool takeFocus) {
  if (m_backend) m_backend->Show(show, takeFocus);
}

bool WindowImplBase::IsVisible() const { return m_backend && m_backend->IsShown(); }

void WindowImplBase::CenterWindow() {
  if (!m_backend) return;
  const Rect rc = m_backend->GetRect();
  Rect area{0, 0, 0, 0};
  const Size screen = CurrentBackend().ScreenSize();
  area = {0, 0, screen.cx, screen.cy};
  // A visible, non-minimised owner replaces the screen as the area to centre in.
  if (m_pOwner != nullptr && m_pOwner->IsVisible() && !m_pOwner->IsMinimized()) area = m_pOwner->GetWindowRect();
  // Example: an area at left 100 and 800 wide with a window 300 wide gives x = 100 + (800 - 300) /
  // 2 = 350.
  int x = area.left + (area.Width() - rc.Width()) / 2;
  int y = area.top + (area.Height() - rc.Height()) / 2;
  // Keep the window on the screen.
  x = std::clamp(x, 0, std::max(0, screen.cx - rc.Width()));
  // max(0, ...) keeps clamp's upper bound no lower than its lower bound; a window wider or taller
  // than the screen is pinned to 0 on that axis.
  y = std::clamp(y, 0, std::max(0, screen.cy - rc.Height()));
  m_backend->Move({x, y, x + rc.Width(), y + rc.Height()});
}

// Returns -1 without a back end. The ModalState is shared so its result outlives DestroyWindow and
// even the deletion of the window; DestroyWindow stores the result, sets done and quits the loop.
int WindowImplBase::ShowModal() {
  if (!m_backend) return -1;
  auto state = std::make_shared<ModalState>();
  m_modal = state;
  WindowImplBase* owner = m_pOwner;
  if (owner != nullptr) owner->EnableWindow(false);
  ShowWindow(true, true);
  // If the window was destroyed already while being shown, done is set and no loop is started.
  if (!state->done) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    state->loop = loop;
    // The nested loop uses the default context, so timers, mailbox deliveries and back-end events
    // keep running until DestroyWindow quits it.
    g_main_loop_run(loop);
    state->loop = nullptr;
    g_main_loop_unref(loop);
  }
  // `this` may be gone here (a window that deletes itself in OnFinalMessage).
  return state->result;
}

// While a close is pending only the first result is kept, yet each call posts another WM_CLOSE;
// after DestroyWindow the call does nothing.
void WindowImplBase::Close(int result) {
  if (m_bDestroyed) return;
  if (!m_bClosing) {
    m_bClosing = true;
    m_closeResult = result;
  }
  // Goes through the mailbox, so WM_CLOSE is handled on a later main-loop turn and never inside
  // the caller.
  PostMessage(WM_CLOSE, static_cast<WPARAM>(result), 0);
}

Rect WindowImplBase::GetWindowRect() const { return m_backend ? m_backend->GetRect() : Rect{}; }

void WindowImplBase::MoveWindow(int x, int y, int cx, int cy) {
  if (!m_backend) return;
  m_backend->Move({x, y, x + cx, y + cy});
  // The paint manager's client size is set to the same cx, cy given for the outer rectangle.
  m_pm.SetClientSize({cx, cy});
}

// Keeps the current top-left corner; without a back end MoveWindow returns at once.
void WindowImplBase::ResizeClient(int cx, int cy) {
  const Rect rc = GetWindowRect();
  MoveWindow(rc.left, rc.top, cx, cy);
}

void WindowImplBase::Minimize() { if (m_backend) m_backend->Minimize(); }
void WindowImplBase::Restore() { if (m_backend) m_backend->Restore(); }
bool WindowImplBase::IsMinimized() const { return m_backend && m_backend->IsMinimized(); }

void WindowImplBase::EnableWindow(bool enable) {
  // The flag is stored even without a back end, and the paint manager's input follows it.
  m_bEnabled = enable;
  m_pm.SetInputEnabled(enable);
  if (m_backend) m_backend->SetEnabled(enable);
}

void WindowImplBase::SetWindowTitle(const std::string& title) {
  m_title = title;
  if (m_backend) m_backend->SetTitle(title);
  if (AccessibleTree* tree = m_pm.GetAccessibility()) tree->SetTitle(AccessibleTitle());
}

void WindowImplBase::SetAccessibleTitle(const std::string& name) {
  // An empty name makes AccessibleTitle fall back to the window title again.
  m_accTitle = name;
  if (m_backend) m_backend->SetAccessibleName(AccessibleTitle());
  if (AccessibleTree* tree = m_pm.GetAccessibility()) tree->SetTitle(AccessibleTitle());
}

bool WindowImplBase::SetIcon(const std::string& imageName) {
  std::string bytes;
  // Short-circuits: with no back end or an unreadable resource false is returned before the icon
  // is touched.
  return m_backend && ReadResource(imageName, bytes) && m_backend->SetIcon(bytes);
}

LRESULT WindowImplBase::SendMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
  // Calls HandleMessage directly, so overrides see sent and posted messages through the same
  // method.
  return HandleMessage(msg, wParam, lParam);
}

bool WindowImplBase::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
  return m_mailbox->Post(msg, wParam, lParam);
}

// A WM_CLOSE from Close keeps the result Close stored; one posted directly takes its result from
// wParam. When OnClose sets handled the close is cancelled and m_bClosing cleared, so the next
// Close stores its own result.
LRESULT WindowImplBase::HandleMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  if (msg == WM_CLOSE) {
    if (!m_bClosing) {
      m_bClosing = true;
      m_closeResult = static_cast<int>(wParam);
    }
    LRESULT r = OnClose(msg, wParam, lParam, handled);
    if (!handled) DestroyWindow();
    else m_bClosing = false;  // the window refused; a later Close starts over
    return r;
  }
  if (msg == WM_SYSCOMMAND) {
    if (wParam == SC_MINIMIZE) Minimize();
    else if (wParam == SC_RESTORE) Restore();
    else if (wParam == SC_CLOSE) Close(0);
    return 0;
  }
  // WM_TIMER goes to HandleCustomMessage together with WM_USER and above; the handled flag is not
  // read here, and all other messages return 0.
  if (msg >= WM_USER || msg == WM_TIMER) return HandleCustomMessage(msg, wParam, lParam, handled);
  return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(unsigned, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnClose(unsigned, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

// Runs once, guarded by m_bDestroyed. The mailbox is detached and timers stopped first so no later
// callback reaches the window, the owner is re-enabled only for a modal run, the back end is
// hidden and dropped, the modal loop is released, and OnFinalMessage comes last because the window
// may delete itself there.
void WindowImplBase::DestroyWindow() {
  if (m_bDestroyed) return;
  m_bDestroyed = true;
  {
    std::lock_guard<std::mutex> lock(m_mailbox->m_mutex);
    m_mailbox->m_target = nullptr;
    m_mailbox->m_queue.clear();
  }
  KillAllTimers();
  m_pm.RemoveAllTimers();
  if (m_pOwner != nullptr && m_modal) m_pOwner->EnableWindow(true);
  if (AccessibleTree* tree = m_pm.GetAccessibility()) AccessibleTree::AnnounceWindow(tree, false);
  if (m_backend) m_backend->Show(false, false);
  m_backend.reset();
  if (m_modal) {
    m_modal->result = m_closeResult;
    m_modal->done = true;
    // The loop is quit only when it is running; if this ran before ShowModal started it, done
    // makes ShowModal skip the loop.
    if (m_modal->loop != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(m_modal->loop));
    m_modal.reset();
  }
  OnFinalMessage();
}

bool WindowImplBase::SetTimer(unsigned id, unsigned elapseMs) {
  // Setting an id again replaces the old timer, so ids stay unique in m_timers.
  KillTimer(id);
  auto t = std::make_unique<TimerEntry>();
  t->window = this;
  t->id = id;
  // Intervals under 10 ms are raised to 10 (0 gives 10). The TimerEntry's address is the callback
  // data, so the entry stays in m_timers until its source is removed.
  t->source = g_timeout_add(std::max(10u, elapseMs), reinterpret_cast<GSourceFunc>(&WindowImplBase::OnTimerTick), t.get());
  m_timers.push_back(std::move(t));
  return true;
}

// Returns false for an id with no timer; the GLib source is removed before its entry is erased.
bool WindowImplBase::KillTimer(unsigned id) {
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if ((*it)->id == id) {
      g_source_remove((*it)->source);
      m_timers.erase(it);
      return true;
    }
  }
  return false;
}

void WindowImplBase::KillAllTimers() {
  for (auto& t : m_timers) g_source_remove(t->source);
  m_timers.clear();
}

int WindowImplBase::OnTimerTick(void* data) {
  // Copy what is needed first: the handler may kill this timer or destroy the window.
  auto* t = static_cast<TimerEntry*>(data);
  WindowImplBase* window = t->window;
  const unsigned id = t->id;
  window->HandleMessage(WM_TIMER, id, 0);
  // The source repeats until KillTimer, KillAllTimers or DestroyWindow removes it.
  return G_SOURCE_CONTINUE;
}

// ---------------------------------------------------------------- PaintHost

void WindowImplBase::HostInvalidate(const Rect& rc) { if (m_backend) m_backend->Invalidate(rc); }
void WindowImplBase::HostNativeEdit(CEditUI* edit) { if (m_backend) m_backend->ShowNativeEdit(edit); }
void WindowImplBase::HostComboPopup(CComboUI* combo) { if (m_backend) m_backend->ShowComboPopup(combo); }
void WindowImplBase::HostBeginMoveDrag(Point client) { if (m_backend) m_backend->BeginMoveDrag(client); }
void WindowImplBase::HostToolTip(const std::string& text) { if (m_backend) m_backend->SetToolTip(text); }

// ---------------------------------------------------------------- BackendEvents

void WindowImplBase::OnBackendPaint(cairo_t* cr, const Rect& clip) {
  // The pending dirty rectangle is taken and discarded; the clip from the back end decides what is
  // painted.
  m_pm.TakeDirtyRect();
  m_pm.Paint(cr, clip);
}

void WindowImplBase::OnBackendResize(Size client) { m_pm.SetClientSize(client); }
void WindowImplBase::OnBackendMouseMove(Point pt) { m_pm.HandleMouseMove(pt); }
void WindowImplBase::OnBackendMouseDown(Point pt, unsigned button, bool dbl) { m_pm.HandleMouseDown(pt, button, dbl); }
void WindowImplBase::OnBackendMouseUp(Point pt, unsigned button) { m_pm.HandleMouseUp(pt, button); }
void WindowImplBase::OnBackendMouseLeave() { m_pm.HandleMouseLeave(); }
void WindowImplBase::OnBackendScroll(Point pt, int delta) { m_pm.HandleScroll(pt, delta); }
void WindowImplBase::OnBackendKeyDown(unsigned key, unsigned state) { m_pm.HandleKeyDown(key, state); }
void WindowImplBase::OnBackendChar(const std::string& text) { m_pm.HandleChar(text); }
// A close from the window system goes through SC_CLOSE, hence through Close(0) and a posted
// WM_CLOSE.
void WindowImplBase::OnBackendCloseRequest() { SendMessage(WM_SYSCOMMAND, SC_CLOSE); }

void WindowImplBase::OnBackendEditChanged(const std::string& text) {
  // Text from the native edit goes to the focused control only when that control is a CEditUI.
  if (auto* edit = dynamic_cast<CEditUI*>(m_pm.GetFocus())) edit->SetTextFromUser(text);
}

// Tab moves focus forward, or backward when state has MK_SHIFT; Escape clears focus; other keys
// take the normal key path.
void WindowImplBase::OnBackendEditKey(unsigned key, unsigned state) {
  if (key == VK_TAB) {
    m_pm.SetNextTabControl((state & MK_SHIFT) == 0);
  } else if (key == VK_ESCAPE) {
    m_pm.SetFocus(nullptr);
  } else {
    m_pm.HandleKeyDown(key, state);
  }
}

void WindowImplBase::OnBackendComboChosen(CComboUI* combo, int index) {
  // A negative index is ignored, and the combo is looked up among the current controls before it
  // is touched, so a combo no longer in the tree is left alone.
  if (index < 0 || m_pm.GetRoot() == nullptr) return;
  bool present = false;
  m_pm.GetRoot()->ForEach([&](CControlUI* c) {
    present = present || c == combo;
    // The callback returns !present, so it returns false from the moment the combo is found.
    return !present;
  });
  if (present) combo->SelectItem(index, false, true);
}

// ---------------------------------------------------------------- loop

namespace {
// g_mainLoop is the innermost loop run by RunMessageLoop; g_quitRequested records a
// PostQuitMessage made while none was running.
GMainLoop* g_mainLoop = nullptr;
bool g_quitRequested = false;
}  // namespace

void RunMessageLoop() {
  // A quit requested before the loop starts makes this return at once and uses up the request.
  // Nested calls save and restore the outer loop, so PostQuitMessage quits only the innermost one.
  if (g_quitRequested) {
    g_quitRequested = false;
    return;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GMainLoop* previous = g_mainLoop;
  g_mainLoop = loop;
  g_main_loop_run(loop);
  g_mainLoop = previous;
  g_main_loop_unref(loop);
  g_quitRequested = false;
}

// The exit code is ignored.
void PostQuitMessage(int) {
  if (g_mainLoop != nullptr) g_main_loop_quit(g_mainLoop);
  else g_quitRequested = true;
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  // A negative timeout counts as 0; done is then checked once, and false is returned if it is not
  // yet true.
  const std::uint64_t deadline = NowMilliseconds() + static_cast<std::uint64_t>(std::max(0, timeoutMs));
  bool timedOut = false;
  // A wake-up source bounds each blocking iteration, so the deadline is honoured without spinning.
  guint wake = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done()) {
    if (NowMilliseconds() >= deadline) {
      timedOut = true;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(wake);
  return !timedOut;
}

}  // namespace kv::ui
