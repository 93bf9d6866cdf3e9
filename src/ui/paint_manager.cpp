/*
 * One window's manager owns the root control and delivers the host's input to controls' DoEvent.
 * It tracks the focus, hover and press pointers, runs control timers as GLib sources, and defers
 * async notifications and control deletion to idle sources. Dirty areas are merged into one
 * rectangle and reported to the PaintHost, and the tree is laid out and painted on demand. The
 * three raw control pointers must be cleared through ClearPointersTo or ReapControl before their
 * control is freed. The shared m_alive flag lets delivery loops stop when a handler destroys the
 * manager.
 */
#include "ui/paint_manager.h"

#include <glib.h>

#include <algorithm>

#include "ui/control.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/resource.h"
#include "ui/steady_timer.h"
#include "util/log.h"

namespace kv::ui {

CPaintManagerUI::CPaintManagerUI() = default;

// The flag is cleared first so that notification loops further up the stack stop. Timers and idle
// sources go before the tree, so no callback reaches a freed control.
CPaintManagerUI::~CPaintManagerUI() {
  *m_alive = false;
  m_a11y.reset();  // its nodes answer as defunct from here on
  RemoveAllTimers();
  if (m_asyncSource != 0) g_source_remove(m_asyncSource);
  if (m_deleteSource != 0) g_source_remove(m_deleteSource);
  m_pFocus = m_pEventHover = m_pEventClick = nullptr;
  CControlUI* root = m_pRoot;
  // Any call back into this manager while the tree is destroyed finds no root.
  m_pRoot = nullptr;
  delete root;
  // Controls still queued for DelayedDelete lost their idle source above and are freed here.
  for (CControlUI* c : m_delayedDeletes) delete c;
  m_delayedDeletes.clear();
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  // The pointers and root are cleared before the old tree is deleted, so nothing points into it
  // during the delete.
  if (m_pRoot != nullptr) {
    CControlUI* old = m_pRoot;
    m_pRoot = nullptr;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    delete old;
  }
  m_pRoot = root;
  if (root != nullptr) root->SetManager(this, nullptr, true);
  // NeedUpdate only invalidates when its flag was clear, so the explicit Invalidate makes the
  // repaint certain. A null root returns false and leaves the window empty.
  NeedUpdate();
  Invalidate();
  return root != nullptr;
}

CControlUI* CPaintManagerUI::FindControl(const std::string& name) const {
  return m_pRoot != nullptr ? m_pRoot->FindSubControl(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(Point pt) const {
  return m_pRoot != nullptr ? m_pRoot->FindControlAt(pt) : nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const std::string& name) {
  return parent != nullptr ? parent->FindSubControl(name) : nullptr;
}

// ---------------------------------------------------------------- fonts, defaults, images

void CPaintManagerUI::AddFont(int id, const FontInfo& font, bool isDefault) {
  // A repeated id replaces the earlier font. The first font added becomes the default unless a
  // font with isDefault comes later: AddFont(0, a, false) then AddFont(1, b, true) makes b the
  // default.
  m_fonts[id] = font;
  if (isDefault || m_defaultFontId < 0) {
    m_defaultFontId = id;
    m_defaultFont = font;
  }
}

const FontInfo* CPaintManagerUI::GetFont(int id) const {
  auto it = m_fonts.find(id);
  return it == m_fonts.end() ? nullptr : &it->second;
}

const FontInfo& CPaintManagerUI::GetDefaultFontInfo() const { return m_defaultFont; }

int CPaintManagerUI::FindFontId(const std::string& face, int size, bool bold, bool underline, bool italic) const {
  // std::map iterates in ascending id order, so the lowest id matching all five fields wins.
  for (const auto& [id, f] : m_fonts) {
    if (f.face == face && f.size == size && f.bold == bold && f.underline == underline && f.italic == italic) return id;
  }
  return -1;
}

FontLookup CPaintManagerUI::GetFontLookup() const {
  // The lambda holds this, so it is valid only while the manager lives.
  return [this](int id) -> const FontInfo* { return GetFont(id); };
}

void CPaintManagerUI::AddDefaultAttributeList(const std::string& tag, const std::string& list) {
  m_defaultAttrs[tag] = list;
}

const std::string* CPaintManagerUI::GetDefaultAttributeList(const std::string& tag) const {
  auto it = m_defaultAttrs.find(tag);
  return it == m_defaultAttrs.end() ? nullptr : &it->second;
}

std::shared_ptr<ImageData> CPaintManagerUI::GetImage(const std::string& name, bool hasMask, Color mask) {
  // The cache receives the current scale; SetScale clears it when the scale changes.
  return m_images.Get(name, hasMask, mask, m_scale);
}

// ---------------------------------------------------------------- notifications

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  // Duplicates are ignored, so a notifier is called once per message.
  if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) m_notifiers.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), notifier), m_notifiers.end());
}

void CPaintManagerUI::SendNotify(CControlUI* sender, const std::string& type, WPARAM wParam, LPARAM lParam,
                                 bool async) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = sender;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg, async);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
  // The timestamp is taken when the message is sent, even when it is delivered later.
  msg.dwTimestamp = NowMilliseconds();
  if (async) {
    // Queued messages share one idle source until it runs.
    m_asyncNotify.push_back({msg});
    if (m_asyncSource == 0) {
      m_asyncSource = g_idle_add(
          [](gpointer data) -> gboolean {
            auto* self = static_cast<CPaintManagerUI*>(data);
            // The source id is reset before delivery, so an async send from a handler schedules a
            // new source.
            self->m_asyncSource = 0;
            self->DeliverAsyncNotifications();
            return G_SOURCE_REMOVE;
          },
          this);
    }
    return;
  }
  // A handler may close the window (and so destroy this manager); stop delivering if it did.
  std::shared_ptr<bool> alive = m_alive;
  // Handlers run on a copy of the list. A notifier removed during delivery is skipped, and one
  // added during delivery first hears the next message.
  std::vector<INotifyUI*> notifiers = m_notifiers;
  for (INotifyUI* n : notifiers) {
    if (!*alive) return;
    if (std::find(m_notifiers.begin(), m_notifiers.end(), n) == m_notifiers.end()) continue;
    n->Notify(msg);
  }
}

void CPaintManagerUI::DeliverAsyncNotifications() {
  std::vector<AsyncNotify> pending;
  // The swap sends anything queued during delivery to the next batch and leaves the vector being
  // walked unchanged.
  pending.swap(m_asyncNotify);
  std::shared_ptr<bool> alive = m_alive;
  for (AsyncNotify& p : pending) {
    if (!*alive) return;
    SendNotify(p.msg, false);
  }
}

// ---------------------------------------------------------------- timers

int CPaintManagerUI::OnTimerTick(void* data) {
  auto* t = static_cast<Timer*>(data);
  TEventUI ev;
  ev.Type = UIEVENT_TIMER;
  ev.pSender = t->control;
  ev.dwTimestamp = NowMilliseconds();
  ev.wParam = t->id;
  // The control may kill this timer (or be removed) inside DoEvent; the source stays valid until
  // g_source_remove, which KillTimer calls, so returning CONTINUE afterwards is harmless.
  t->control->DoEvent(ev);
  return G_SOURCE_CONTINUE;
}

bool CPaintManagerUI::SetTimer(CControlUI* control, unsigned id, unsigned elapseMs) {
  if (control == nullptr) return false;
  // Setting an existing control and id pair again replaces that timer.
  KillTimer(control, id);
  auto t = std::make_unique<Timer>();
  t->control = control;
  t->id = id;
  t->manager = this;
  // Control timers drive animations: they keep their schedule (steady_timer.h).
  t->source = AddSteadyTimeout(std::max(10u, elapseMs), reinterpret_cast<GSourceFunc>(&CPaintManagerUI::OnTimerTick), t.get());
  m_timers.push_back(std::move(t));
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, unsigned id) {
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if ((*it)->control == control && (*it)->id == id) {
      // The source is removed before the Timer is freed, so no later tick sees freed data.
      g_source_remove((*it)->source);
      m_timers.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    if ((*it)->control == control) {
      g_source_remove((*it)->source);
      it = m_timers.erase(it);
    } else {
      ++it;
    }
  }
}

void CPaintManagerUI::RemoveAllTimers() {
  for (auto& t : m_timers) g_source_remove(t->source);
  m_timers.clear();
}

bool CPaintManagerUI::HasTimer(CControlUI* control, unsigned id) const {
  return std::any_of(m_timers.begin(), m_timers.end(),
                     [&](const auto& t) { return t->control == control && t->id == id; });
}

// ---------------------------------------------------------------- focus

void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (control == m_pFocus) return;
  // Null is allowed and clears the focus. Any other control must belong to this manager and be
  // visible and enabled.
  if (control != nullptr && (control->GetManager() != this || !control->IsVisible() || !control->IsEnabled())) return;
  CControlUI* old = m_pFocus;
  // The focus is empty while KILLFOCUS runs.
  m_pFocus = nullptr;
  if (old != nullptr) {
    TEventUI ev;
    ev.Type = UIEVENT_KILLFOCUS;
    ev.pSender = control;
    ev.dwTimestamp = NowMilliseconds();
    old->DoEvent(ev);
  }
  if (m_pHost != nullptr && old != nullptr && old->GetInterface("Edit") != nullptr) m_pHost->HostNativeEdit(nullptr);
  m_pFocus = control;
  if (control != nullptr) {
    TEventUI ev;
    ev.Type = UIEVENT_SETFOCUS;
    ev.pSender = control;
    ev.dwTimestamp = NowMilliseconds();
    control->DoEvent(ev);
    // The SETFOCUS handler may have moved the focus, so the native entry is placed only if the
    // control still holds it. Read-only edits never get one.
    if (m_pHost != nullptr && m_pFocus == control) {
      if (auto* edit = static_cast<CEditUI*>(control->GetInterface("Edit"))) {
        if (!edit->IsReadOnly()) m_pHost->HostNativeEdit(edit);
      }
    }
  }
  AccNotify(AccChange::Focus, m_pFocus);
}

bool CPaintManagerUI::SetNextTabControl(bool forward) {
  if (m_pRoot == nullptr) return false;
  // Controls outside the window (the settings below a collapsed window) are not in the order: the
  // focus would vanish from sight.
  UpdateLayout();
  const Rect client{0, 0, m_szClient.cx, m_szClient.cy};
  std::vector<CControlUI*> order;
  m_pRoot->ForEach([&](CControlUI* c) {
    if (c->IsVisible() && c->IsEnabled() && c->IsFocusable() &&
        (client.IsEmpty() || !c->GetPos().Intersect(client).IsEmpty())) {
      order.push_back(c);
    }
    return true;
  });
  if (order.empty()) return false;
  auto it = std::find(order.begin(), order.end(), m_pFocus);
  CControlUI* next = nullptr;
  // With [A, B, C]: forward from C gives A, backward from A gives C, and with no focus in the
  // order it starts at A (forward) or C (backward).
  if (it == order.end()) {
    next = forward ? order.front() : order.back();
  } else if (forward) {
    next = (it + 1 == order.end()) ? order.front() : *(it + 1);
  } else {
    next = (it == order.begin()) ? order.back() : *(it - 1);
  }
  SetFocus(next);
  return true;
}

// ---------------------------------------------------------------- input

namespace {
TEventUI MakeEvent(int type, CControlUI* sender, Point pt, unsigned state = 0) {
  TEventUI ev;
  ev.Type = type;
  ev.pSender = sender;
  ev.ptMouse = pt;
  ev.wKeyState = state;
  ev.dwTimestamp = NowMilliseconds();
  return ev;
}

CControlUI* EnabledAncestorOrSelf(CControlUI* c) {
  // A press on a disabled child (a label inside a button row) goes to nobody, not its parent.
  return (c != nullptr && c->IsEnabled()) ? c : nullptr;
}
}  // namespace

void CPaintManagerUI::SetInputEnabled(bool enabled) {
  m_bInputEnabled = enabled;
  if (!enabled) {
    // This leave is skipped while a control holds the press; the press is then ended with a
    // BUTTONUP at (-1, -1).
    HandleMouseLeave();
    if (m_pEventClick != nullptr) {
      CControlUI* c = m_pEventClick;
      m_pEventClick = nullptr;
      TEventUI ev = MakeEvent(UIEVENT_BUTTONUP, c, {-1, -1});
      c->DoEvent(ev);
    }
  }
}

bool CPaintManagerUI::HandleMouseMove(Point pt) {
  if (!m_bInputEnabled || m_pRoot == nullptr) return false;
  if (m_pEventClick != nullptr) {
    // While pressed, the control that took the press keeps the mouse.
    TEventUI ev = MakeEvent(UIEVENT_MOUSEMOVE, m_pEventClick, pt);
    m_pEventClick->DoEvent(ev);
    return true;
  }
  CControlUI* hit = FindControl(pt);
  if (hit != m_pEventHover) {
    if (m_pEventHover != nullptr) {
      TEventUI ev = MakeEvent(UIEVENT_MOUSELEAVE, m_pEventHover, pt);
      m_pEventHover->DoEvent(ev);
    }
    m_pEventHover = hit;
    // The tooltip follows each hover change, a disabled control's included, although that control
    // gets no enter or move events.
    if (m_pHost != nullptr) m_pHost->HostToolTip(hit != nullptr ? hit->GetToolTip() : std::string());
    if (hit != nullptr && hit->IsEnabled()) {
      TEventUI ev = MakeEvent(UIEVENT_MOUSEENTER, hit, pt);
      hit->DoEvent(ev);
    }
  }
  if (m_pEventHover != nullptr && m_pEventHover->IsEnabled()) {
    TEventUI ev = MakeEvent(UIEVENT_MOUSEMOVE, m_pEventHover, pt);
    m_pEventHover->DoEvent(ev);
  }
  return m_pEventHover != nullptr;
}

void CPaintManagerUI::HandleMouseLeave() {
  if (m_pEventHover != nullptr && m_pEventClick == nullptr) {
    CControlUI* c = m_pEventHover;
    m_pEventHover = nullptr;
    TEventUI ev = MakeEvent(UIEVENT_MOUSELEAVE, c, {-1, -1});
    c->DoEvent(ev);
  }
}

bool CPaintManagerUI::HandleMouseDown(Point pt, unsigned button, bool doubleClick) {
  if (!m_bInputEnabled || m_pRoot == nullptr || button != 1) return false;
  CControlUI* hit = FindControl(pt);
  // A caption right of 0 reaches the right edge. Otherwise it is the margin from that edge: width
  // 400 with right 100 needs pt.x < 300.
  const bool inCaption = pt.y >= m_rcCaption.top && pt.y < m_rcCaption.bottom && pt.x >= m_rcCaption.left &&
                         (m_rcCaption.right == 0 || pt.x < m_szClient.cx - m_rcCaption.right);
  // A caption press drags the window unless an enabled control there wants the mouse.
  if (inCaption && (hit == nullptr || !hit->IsEnabled() || !hit->WantsMouse(pt))) {
    if (m_pHost != nullptr) m_pHost->HostBeginMoveDrag(pt);
    return true;
  }
  CControlUI* target = EnabledAncestorOrSelf(hit);
  if (target == nullptr) return false;
  if (target->IsFocusable()) SetFocus(target);
  else if (m_pFocus != nullptr && m_pFocus->GetInterface("Edit") != nullptr) SetFocus(nullptr);
  if (target->GetManager() != this) return true;  // the focus change removed it
  m_pEventClick = target;
  // A double click sends DBLCLICK in place of BUTTONDOWN.
  TEventUI ev = MakeEvent(doubleClick ? UIEVENT_DBLCLICK : UIEVENT_BUTTONDOWN, target, pt);
  target->DoEvent(ev);
  return true;
}

bool CPaintManagerUI::HandleMouseUp(Point pt, unsigned button) {
  if (button != 1 || m_pEventClick == nullptr) return false;
  CControlUI* c = m_pEventClick;
  m_pEventClick = nullptr;
  TEventUI ev = MakeEvent(UIEVENT_BUTTONUP, c, pt);
  c->DoEvent(ev);
  // Hit testing runs again, so the hover moves to whatever is under the pointer now.
  HandleMouseMove(pt);
  return true;
}

bool CPaintManagerUI::HandleScroll(Point pt, int delta) {
  if (!m_bInputEnabled) return false;
  // Wheel events go to the control under the pointer, not to the focus, with the delta in wParam.
  CControlUI* hit = FindControl(pt);
  if (hit == nullptr) return false;
  TEventUI ev = MakeEvent(UIEVENT_SCROLLWHEEL, hit, pt);
  ev.wParam = static_cast<WPARAM>(delta);
  hit->DoEvent(ev);
  return true;
}

bool CPaintManagerUI::HandleKeyDown(unsigned key, unsigned state) {
  if (!m_bInputEnabled) return false;
  if (key == VK_TAB) {
    // Tab never reaches a control; Shift reverses the order.
    return SetNextTabControl((state & MK_SHIFT) == 0);
  }
  if (m_pFocus == nullptr) return false;
  TEventUI ev = MakeEvent(UIEVENT_KEYDOWN, m_pFocus, {}, state);
  ev.chKey = key;
  m_pFocus->DoEvent(ev);
  return true;
}

bool CPaintManagerUI::HandleChar(const std::string& text) {
  if (!m_bInputEnabled || m_pFocus == nullptr || text.empty()) return false;
  TEventUI ev = MakeEvent(UIEVENT_CHAR, m_pFocus, {});
  ev.text = text;
  m_pFocus->DoEvent(ev);
  return true;
}

// ---------------------------------------------------------------- layout and painting

void CPaintManagerUI::SetScale(int scale) {
  // Scales below 1 are clamped to 1.
  scale = std::max(1, scale);
  if (scale == m_scale) return;
  m_scale = scale;
  m_images.Clear();
  Invalidate();
}

void CPaintManagerUI::SetClientSize(Size size) {
  if (size == m_szClient) return;
  m_szClient = size;
  NeedUpdate();
  Invalidate();
  // Controls may come into the window or leave it.
  if (m_pRoot != nullptr) AccNotify(AccChange::Structure, m_pRoot);
}

void CPaintManagerUI::Invalidate(const Rect& rc) {
  // Everything is clipped to the client, so nothing is dirtied while the client size is 0.
  const Rect clipped = rc.Intersect({0, 0, m_szClient.cx, m_szClient.cy});
  if (clipped.IsEmpty()) return;
  const bool wasClean = m_rcDirty.IsEmpty();
  m_rcDirty = m_rcDirty.Union(clipped);
  // The first dirty area of a frame is reported whole, later ones only as their own piece:
  // (0,0,10,10) then (20,20,30,30) reports each, while m_rcDirty holds their union.
  if (wasClean && m_pHost != nullptr) m_pHost->HostInvalidate(m_rcDirty);
  else if (m_pHost != nullptr) m_pHost->HostInvalidate(clipped);
}

void CPaintManagerUI::Invalidate() { Invalidate({0, 0, m_szClient.cx, m_szClient.cy}); }

void CPaintManagerUI::NeedUpdate() {
  // Only the first request in a pass invalidates; UpdateLayout clears the flag.
  if (m_bUpdateNeeded) return;
  m_bUpdateNeeded = true;
  Invalidate();
}

void CPaintManagerUI::UpdateLayout() {
  if (!m_bUpdateNeeded || m_pRoot == nullptr) return;
  m_bUpdateNeeded = false;
  m_pRoot->SetPos({0, 0, m_szClient.cx, m_szClient.cy}, false);
  // Laying out never asks for another layout pass by itself; a control that changes its wishes
  // during SetPos sets the flag again and is handled in the next frame.
}

Rect CPaintManagerUI::TakeDirtyRect() {
  Rect r = m_rcDirty;
  m_rcDirty = {};
  return r;
}

void CPaintManagerUI::Paint(cairo_t* cr, const Rect& clip) {
  UpdateLayout();
  if (m_pRoot == nullptr) return;
  // Frames are counted only when there is a root.
  ++m_nPaintCount;
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
  cairo_clip(cr);
  m_pRoot->DoPaint(cr, clip, nullptr);
  cairo_restore(cr);
  // Controls removed by events live until the frame is drawn.
  FlushDelayedDeletes();
}

// ---------------------------------------------------------------- control removal

void CPaintManagerUI::ClearPointersTo(CControlUI* control) {
  if (m_pFocus == control) {
    m_pFocus = nullptr;
    // An edit leaving the focus also loses its native entry.
    if (m_pHost != nullptr && control->GetInterface("Edit") != nullptr) m_pHost->HostNativeEdit(nullptr);
  }
  if (m_pEventHover == control) m_pEventHover = nullptr;
  if (m_pEventClick == control) m_pEventClick = nullptr;
}

void CPaintManagerUI::ReapControl(CControlUI* control) {
  // The control is not freed here; DelayedDelete does that.
  ClearPointersTo(control);
  KillTimer(control);
  AccNotify(AccChange::Removed, control);
}

AccessibleTree* CPaintManagerUI::GetAccessibility(bool create) {
  if (!m_a11y && create) m_a11y = std::make_unique<AccessibleTree>(*this);
  return m_a11y.get();
}

void CPaintManagerUI::DelayedDelete(CControlUI* control) {
  m_delayedDeletes.push_back(control);
  if (m_deleteSource == 0) {
    // One idle source serves the whole queue; Paint may flush it first.
    m_deleteSource = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<CPaintManagerUI*>(data);
          self->m_deleteSource = 0;
          self->FlushDelayedDeletes();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void CPaintManagerUI::FlushDelayedDeletes() {
  std::vector<CControlUI*> list;
  // Deletes made while freeing land in the member vector for a later flush, not in the list being
  // walked.
  list.swap(m_delayedDeletes);
  for (CControlUI* c : list) delete c;
}

// ---------------------------------------------------------------- process-wide resources

void CPaintManagerUI::SetResourceZip(const void* data, std::size_t size) {
  auto zip = std::make_shared<ZipResourceProvider>();
  // The provider is installed even when the archive fails to open; only a log line marks the
  // failure.
  if (!zip->Open(data, size)) {
    LOG(INFO) << " UI: the skin archive could not be opened";
  }
  SetResourceProvider(zip);
}

void CPaintManagerUI::SetResourcePath(const std::string& folder) {
  SetResourceProvider(std::make_shared<FolderResourceProvider>(folder));
}

bool CPaintManagerUI::LoadFontConfig(const std::string& resourceName) {
  std::string text;
  // The font config is parsed only if the resource could be read.
  return ReadResource(resourceName, text) && LoadSkinFontConfig(text);
}

}  // namespace kv::ui
