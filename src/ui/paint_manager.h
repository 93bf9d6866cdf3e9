// The per-window paint manager: the control tree of one window, its fonts, default attributes and
// images, control timers, focus/hover/capture, notifications, invalidation and painting.
//
// Threading: everything here runs on the UI thread (the thread of the GLib main loop). Other
// threads reach a window only through WindowImplBase::PostMessage.
#pragma once

#include <cairo.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/accessibility.h"
#include "ui/image.h"
#include "ui/text_render.h"
#include "ui/ui_types.h"

namespace kv::ui {

class CControlUI;
class CEditUI;
class CComboUI;

// What a paint manager needs from the window that owns it.
class PaintHost {
 public:
  virtual ~PaintHost() = default;
  // Asks for a repaint of `rc` (client coordinates) soon, on the UI thread.
  virtual void HostInvalidate(const Rect& rc) = 0;
  // Places the native text entry over `edit` (null: remove it).
  virtual void HostNativeEdit(CEditUI* edit) = 0;
  // Opens the item list of `combo` below it.
  virtual void HostComboPopup(CComboUI* combo) = 0;
  // Starts moving the window with the mouse (a press in the caption area).
  virtual void HostBeginMoveDrag(Point client) = 0;
  // The tooltip of the control under the mouse changed ("" for none).
  virtual void HostToolTip(const std::string& text) {}
  // Whether the window can be seen (shown and not minimised); animations pause while it cannot.
  virtual bool HostIsShowing() const { return true; }
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  void Init(PaintHost* host) { m_pHost = host; }
  PaintHost* GetHost() const { return m_pHost; }
  // Whether the window can be seen; true without a host (a tree painted off-screen).
  bool IsHostShowing() const { return m_pHost == nullptr || m_pHost->HostIsShowing(); }

  // The control tree. AttachDialog takes ownership of `root` (the previous root is deleted).
  bool AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return m_pRoot; }
  CControlUI* FindControl(const std::string& name) const;
  CControlUI* FindControl(Point pt) const;
  static CControlUI* FindSubControlByName(CControlUI* parent, const std::string& name);

  // Window attributes read from the layout's Window element.
  Size GetInitSize() const { return m_szInitWindowSize; }
  void SetInitSize(int cx, int cy) { m_szInitWindowSize = {cx, cy}; }
  Rect GetCaptionRect() const { return m_rcCaption; }
  void SetCaptionRect(const Rect& rc) { m_rcCaption = rc; }
  Rect GetSizeBox() const { return m_rcSizeBox; }
  void SetSizeBox(const Rect& rc) { m_rcSizeBox = rc; }
  Size GetRoundCorner() const { return m_szRoundCorner; }
  void SetRoundCorner(Size s) { m_szRoundCorner = s; }
  Size GetMinInfo() const { return m_szMinWindow; }
  void SetMinInfo(Size s) { m_szMinWindow = s; }
  Size GetMaxInfo() const { return m_szMaxWindow; }
  void SetMaxInfo(Size s) { m_szMaxWindow = s; }
  bool IsShadowShown() const { return m_bShowShadow; }
  void SetShadow(bool show, int size, Color color) { m_bShowShadow = show; m_nShadowSize = size; m_dwShadowColor = color; }
  int GetShadowSize() const { return m_nShadowSize; }
  Color GetShadowColor() const { return m_dwShadowColor; }
  bool IsLayered() const { return m_bTransparent; }
  void SetLayered(bool transparent) { m_bTransparent = transparent; }
  Color GetDefaultFontColor() const { return m_dwDefaultFontColor; }
  void SetDefaultFontColor(Color c) { m_dwDefaultFontColor = c; }
  Color GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
  void SetDefaultDisabledColor(Color c, bool shared = false) { m_dwDefaultDisabledColor = c; (void)shared; }
  Color GetDefaultLinkFontColor() const { return m_dwDefaultLinkFontColor; }
  void SetDefaultLinkFontColor(Color c) { m_dwDefaultLinkFontColor = c; }
  Color GetDefaultLinkHoverFontColor() const { return m_dwDefaultLinkHoverFontColor; }
  void SetDefaultLinkHoverFontColor(Color c) { m_dwDefaultLinkHoverFontColor = c; }
  Color GetDefaultSelectedBkColor() const { return m_dwDefaultSelectedBkColor; }
  void SetDefaultSelectedBkColor(Color c) { m_dwDefaultSelectedBkColor = c; }

  // Fonts by id (the "font" attribute and the {f n} markup). -1 or an unknown id is the default.
  void AddFont(int id, const FontInfo& font, bool isDefault);
  const FontInfo* GetFont(int id) const;
  const FontInfo& GetDefaultFontInfo() const;
  // The first declared font with this face (any size), or null; -1 when no such id.
  int FindFontId(const std::string& face, int size, bool bold, bool underline, bool italic) const;
  FontLookup GetFontLookup() const;

  // Default attributes per tag ("Default name='Button' value='…'"), applied before a control's own.
  void AddDefaultAttributeList(const std::string& tag, const std::string& list);
  const std::string* GetDefaultAttributeList(const std::string& tag) const;

  // Images through the window's cache.
  std::shared_ptr<ImageData> GetImage(const std::string& name, bool hasMask = false, Color mask = 0);
  // The window's scale factor (device pixels per logical pixel). A change drops the cached images
  // (the 2x art replaces the 1x pictures or the reverse) and repaints; layouts stay logical.
  int GetScale() const { return m_scale; }
  void SetScale(int scale);
  void RemoveImage(const std::string& name) { m_images.Remove(name); }

  // Notifications: every notifier sees every notification, in the order they were added.
  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* sender, const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool async = false);
  void SendNotify(TNotifyUI& msg, bool async = false);

  // Control timers: UIEVENT_TIMER with wParam = id goes to the control's DoEvent every
  // `elapseMs` (at least 10 ms) until killed or the control leaves the window.
  bool SetTimer(CControlUI* control, unsigned id, unsigned elapseMs);
  bool KillTimer(CControlUI* control, unsigned id);
  void KillTimer(CControlUI* control);
  void RemoveAllTimers();
  bool HasTimer(CControlUI* control, unsigned id) const;

  // Keyboard focus, Tab order (tree order of visible, enabled, focusable controls).
  CControlUI* GetFocus() const { return m_pFocus; }
  void SetFocus(CControlUI* control);
  bool SetNextTabControl(bool forward = true);
  CControlUI* GetHot() const { return m_pEventHover; }
  CControlUI* GetCapture() const { return m_pEventClick; }

  // Input from the window, in client coordinates. Returns true when a control used the event.
  // `button` is 1 for the left button.
  bool HandleMouseMove(Point pt);
  bool HandleMouseDown(Point pt, unsigned button, bool doubleClick = false);
  bool HandleMouseUp(Point pt, unsigned button);
  void HandleMouseLeave();
  bool HandleScroll(Point pt, int delta);
  bool HandleKeyDown(unsigned key, unsigned state);
  bool HandleChar(const std::string& text);
  // While disabled (a modal box is open over this window) input is ignored.
  void SetInputEnabled(bool enabled);
  bool IsInputEnabled() const { return m_bInputEnabled; }

  // Layout and painting. Invalidate merges dirty rectangles into one deferred repaint.
  void SetClientSize(Size size);
  Size GetClientSize() const { return m_szClient; }
  void Invalidate(const Rect& rc);
  void Invalidate();
  void NeedUpdate();
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  // Lays the tree out now if anything asked for it (paint does this by itself).
  void UpdateLayout();
  // Paints the dirty area (or `clip`) of the tree onto `cr`, whose origin is the client's.
  void Paint(cairo_t* cr, const Rect& clip);
  // Takes the merged dirty rectangle and clears it.
  Rect TakeDirtyRect();
  int GetPaintCount() const { return m_nPaintCount; }

  // The window's accessibility tree; made on the first call with `create` (until then null, and the
  // toolkit's change hooks cost nothing).
  AccessibleTree* GetAccessibility(bool create = false);
  void AccNotify(AccChange change, CControlUI* control) {
    if (m_a11y) m_a11y->OnChange(change, control);
  }

  // Called by containers when a control leaves the tree: forgets pointers to it and its timers,
  // and deletes it later (not inside the event that removed it).
  void ReapControl(CControlUI* control);
  void DelayedDelete(CControlUI* control);
  void FlushDelayedDeletes();

  // Process-wide helpers kept here for the application's start-up code.
  static void SetResourceZip(const void* data, std::size_t size);
  static void SetResourcePath(const std::string& folder);
  // Loads a fontconfig file of the skin (by resource name, e.g. "fonts.conf"). False when the
  // skin has no such file or fontconfig refuses it.
  static bool LoadFontConfig(const std::string& resourceName);

 private:
  void ClearPointersTo(CControlUI* control);
  void DeliverAsyncNotifications();

  PaintHost* m_pHost = nullptr;
  CControlUI* m_pRoot = nullptr;
  Size m_szClient;
  Size m_szInitWindowSize;
  Rect m_rcCaption;
  Rect m_rcSizeBox;
  Size m_szRoundCorner;
  Size m_szMinWindow;
  Size m_szMaxWindow;
  bool m_bShowShadow = false;
  int m_nShadowSize = 0;
  Color m_dwShadowColor = 0x50000000;
  bool m_bTransparent = false;
  Color m_dwDefaultFontColor = 0xFF000000;
  Color m_dwDefaultDisabledColor = 0xFFA7A6AA;
  Color m_dwDefaultLinkFontColor = 0xFF0000FF;
  Color m_dwDefaultLinkHoverFontColor = 0xFFD3215F;
  Color m_dwDefaultSelectedBkColor = 0xFFBAE4FF;

  std::map<int, FontInfo> m_fonts;
  int m_defaultFontId = -1;
  FontInfo m_defaultFont;
  std::map<std::string, std::string> m_defaultAttrs;
  ImageCache m_images;
  int m_scale = 1;

  std::vector<INotifyUI*> m_notifiers;
  struct AsyncNotify {
    TNotifyUI msg;
  };
  std::vector<AsyncNotify> m_asyncNotify;
  unsigned m_asyncSource = 0;

  struct Timer {
    CControlUI* control;
    unsigned id;
    unsigned source;
    CPaintManagerUI* manager;
  };
  std::vector<std::unique_ptr<Timer>> m_timers;
  static int OnTimerTick(void* data);

  CControlUI* m_pFocus = nullptr;
  CControlUI* m_pEventHover = nullptr;
  CControlUI* m_pEventClick = nullptr;
  bool m_bInputEnabled = true;

  Rect m_rcDirty;
  bool m_bUpdateNeeded = true;
  int m_nPaintCount = 0;
  std::vector<CControlUI*> m_delayedDeletes;
  std::unique_ptr<AccessibleTree> m_a11y;
  unsigned m_deleteSource = 0;
  // Set while a notification is delivered, so that one window's destruction in a handler is safe.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kv::ui
