// The window base: a borderless popup built from a layout, with a message queue, window timers,
// modal runs and the message map of notifications.
//
// Threading contract: a window lives on the UI thread. The only call allowed from other threads
// is PostMessage (on the window or through its WindowHandle); posted messages are delivered on
// the UI thread, one per main-loop turn, in the order they were posted, also while a modal box
// runs its nested loop. Posting to a window that is gone returns false and drops the message.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/backend.h"
#include "ui/builder.h"
#include "ui/control.h"
#include "ui/paint_manager.h"

namespace kv::ui {

class WindowImplBase;

// The thread-safe mailbox of a window; worker threads keep one to post messages.
class WindowMailbox {
 public:
  bool Post(unsigned msg, WPARAM wParam, LPARAM lParam);

 private:
  friend class WindowImplBase;
  struct Message {
    unsigned msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  static int Deliver(void* data);
  std::mutex m_mutex;
  WindowImplBase* m_target = nullptr;  // null once the window is destroyed
  std::deque<Message> m_queue;
  bool m_scheduled = false;
};
using WindowHandle = std::shared_ptr<WindowMailbox>;

// Posts to a window from any thread. False when the window no longer exists.
bool PostMessage(const WindowHandle& window, unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);

class WindowImplBase : public INotifyUI, public IDialogBuilderCallback, protected PaintHost, protected BackendEvents {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  // What a window class provides.
  virtual std::string GetWindowClassName() const = 0;
  virtual std::string GetSkinFile() = 0;
  virtual std::string GetSkinFolder() { return std::string(); }
  // Runs inside Create once the layout is attached and sized.
  virtual void InitWindow() {}
  // The window is gone (after its last message); a window that deletes itself does it here.
  virtual void OnFinalMessage() {}
  // Every message passes here; the base handles WM_CLOSE, WM_SYSCOMMAND and hands WM_USER and up
  // to HandleCustomMessage.
  virtual LRESULT HandleMessage(unsigned msg, WPARAM wParam, LPARAM lParam);
  virtual LRESULT HandleCustomMessage(unsigned msg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // WM_CLOSE; leave bHandled false to let the window be destroyed.
  virtual LRESULT OnClose(unsigned msg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // Notifications of the window's controls; the base dispatches through the message map.
  void Notify(TNotifyUI& msg) override;
  // Default "click": "closebtn" closes (result 1... the box kinds decide themselves), "minbtn" minimises.
  virtual void OnClick(TNotifyUI& msg);
  // Custom tags the registry does not know; null declines.
  CControlUI* CreateControl(const std::string& className) override { return nullptr; }

  // The message map: notification type -> handler. "click" -> OnClick is there from the start.
  void AddNotifyHandler(const std::string& type, std::function<void(TNotifyUI&)> handler);

  // Creates the window: builds GetSkinFile() into the paint manager, creates the native (or
  // headless) window at (x, y) with the layout's size (cx, cy when the layout names none) and
  // runs InitWindow. False when the layout cannot be built.
  bool Create(WindowImplBase* owner, const std::string& title, int x = 0, int y = 0, int cx = 600, int cy = 400);
  bool IsCreated() const { return m_backend != nullptr; }
  void ShowWindow(bool show = true, bool takeFocus = true);
  bool IsVisible() const;
  // Centres over the owner when it is shown, else on the screen.
  void CenterWindow();
  // Runs a nested loop until the window closes; the owner ignores input meanwhile. Returns the
  // result of the first Close.
  int ShowModal();
  // Asks the window to close with `result` (posts WM_CLOSE; only the first result counts).
  void Close(int result = 1);
  // Outer rectangle in screen coordinates, and moving/resizing it.
  Rect GetWindowRect() const;
  void MoveWindow(int x, int y, int cx, int cy);
  void ResizeClient(int cx, int cy);
  void Minimize();
  void Restore();
  bool IsMinimized() const;
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const { return m_bEnabled; }
  void SetWindowTitle(const std::string& title);
  // The name assistive technology gives the window and its canvas: the title, unless a name is set
  // here (a window whose title is an internal name takes one people can read).
  void SetAccessibleTitle(const std::string& name);
  const std::string& AccessibleTitle() const { return m_accTitle.empty() ? m_title : m_accTitle; }
  // Sets the window icon from an image of the skin (looked up like layout images).
  bool SetIcon(const std::string& imageName);

  // Messages: SendMessage handles now (UI thread); PostMessage queues (any thread).
  LRESULT SendMessage(unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);
  WindowHandle GetHWND() const { return m_mailbox; }

  // Window timers: WM_TIMER with wParam = id every `elapseMs` (at least 10 ms) until killed.
  bool SetTimer(unsigned id, unsigned elapseMs);
  bool KillTimer(unsigned id);

  CPaintManagerUI& GetPaintManager() { return m_pm; }
  CControlUI* FindControl(const std::string& name) const { return m_pm.FindControl(name); }
  template <typename T>
  T* FindControl(const std::string& name) const {
    return dynamic_cast<T*>(m_pm.FindControl(name));
  }
  WindowImplBase* GetOwner() const { return m_pOwner; }
  BackendWindow* GetBackendWindow() const { return m_backend.get(); }

 protected:
  // Destroys the native window now and calls OnFinalMessage (after which `this` may be gone).
  void DestroyWindow();

  // PaintHost
  void HostInvalidate(const Rect& rc) override;
  void HostNativeEdit(CEditUI* edit) override;
  void HostComboPopup(CComboUI* combo) override;
  void HostBeginMoveDrag(Point client) override;
  void HostToolTip(const std::string& text) override;
  bool HostIsShowing() const override { return IsVisible() && !IsMinimized(); }
  // BackendEvents
  void OnBackendPaint(cairo_t* cr, const Rect& clip) override;
  void OnBackendResize(Size client) override;
  void OnBackendMouseMove(Point pt) override;
  void OnBackendMouseDown(Point pt, unsigned button, bool doubleClick) override;
  void OnBackendMouseUp(Point pt, unsigned button) override;
  void OnBackendMouseLeave() override;
  void OnBackendScroll(Point pt, int delta) override;
  void OnBackendKeyDown(unsigned key, unsigned state) override;
  void OnBackendChar(const std::string& text) override;
  void OnBackendCloseRequest() override;
  void OnBackendEditChanged(const std::string& text) override;
  void OnBackendEditKey(unsigned key, unsigned state) override;
  void OnBackendComboChosen(CComboUI* combo, int index) override;
  AccessibleTree* OnBackendAccessibility() override;
  void OnBackendScale(int scale) override;

  CPaintManagerUI m_pm;

 private:
  friend class WindowMailbox;
  struct ModalState {
    int result = 0;
    bool done = false;
    void* loop = nullptr;  // GMainLoop*
  };
  struct TimerEntry {
    WindowImplBase* window;
    unsigned id;
    unsigned source;
  };
  static int OnTimerTick(void* data);
  void KillAllTimers();

  std::unique_ptr<BackendWindow> m_backend;
  WindowImplBase* m_pOwner = nullptr;
  std::string m_title;
  std::string m_accTitle;
  WindowHandle m_mailbox;
  std::map<std::string, std::function<void(TNotifyUI&)>> m_notifyMap;
  std::vector<std::unique_ptr<TimerEntry>> m_timers;
  std::shared_ptr<ModalState> m_modal;
  bool m_bClosing = false;
  int m_closeResult = 0;
  bool m_bEnabled = true;
  bool m_bDestroyed = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The application's main loop: runs until PostQuitMessage. Nested modal loops run inside it.
void RunMessageLoop();
void PostQuitMessage(int code = 0);
// Runs the main loop until `done` is true or `timeoutMs` passed; true when `done` became true.
// For tests and tools; the wait is bounded and sleeps in the loop (no busy waiting).
bool RunUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace kv::ui
