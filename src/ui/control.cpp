/*
 * Implements the behavior every control shares: stored geometry, state flags, the common attribute
 * names, repaint requests and default painting. Attribute strings arrive through
 * ApplyAttributeList, which splits them into pairs for SetAttribute; SetAttribute maps each name
 * to a setter, and the setters call Invalidate for a repaint or NeedParentUpdate for a relayout.
 * Every call into the paint manager is skipped while m_pManager is null, so a control can be
 * configured before SetManager attaches it. DoPaint clips to the control's rounded or square
 * rectangle and then runs the Paint* steps in a fixed order, so derived controls can override
 * single steps and keep the rest.
 */
#include "ui/control.h"

#include <algorithm>
#include <cmath>

#include "ui/accessibility.h"
#include "ui/image.h"
#include "ui/paint_manager.h"
#include "util/log.h"

namespace kv::ui {

CControlUI::CControlUI() = default;

// Reports the control to its manager only while a manager pointer is set; a control that was never
// attached to a window has nothing to report.
CControlUI::~CControlUI() {
  if (m_pManager != nullptr) m_pManager->ReapControl(this);
}

void* CControlUI::GetInterface(std::string_view name) {
  if (name == "Control") return this;
  return nullptr;
}

// Manager and parent are overwritten on every call, even with null. DoInit runs at most once per
// object because m_bInited is never cleared, so detaching and attaching again does not initialize
// a second time.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  m_pManager = manager;
  m_pParent = parent;
  if (init && manager != nullptr && !m_bInited) {
    m_bInited = true;
    DoInit();
  }
}

// Leaf version: a control without children can only match itself, and only when the search name is
// non-empty and equal to its own name.
CControlUI* CControlUI::FindSubControl(const std::string& name) {
  return (!name.empty() && m_sName == name) ? this : nullptr;
}

// Leaf version: visits only this control and passes back the visitor's result, so a false from
// here tells a walking container to stop.
bool CControlUI::ForEach(const std::function<bool(CControlUI*)>& visit) { return visit(this); }

// Uses the combined visibility, so a control hidden by its own flag or by its parent's intern
// visibility is never hit.
CControlUI* CControlUI::FindControlAt(Point pt) {
  if (!IsVisible() || !m_rcItem.Contains(pt)) return nullptr;
  return this;
}

// Equal text is a no-op, so no repaint and no accessibility event fire for it.
void CControlUI::SetText(const std::string& text) {
  if (m_sText == text) return;
  m_sText = text;
  Invalidate();
  if (m_pManager != nullptr) m_pManager->AccNotify(AccChange::Text, this);
}

// Only accessibility is told about the change; there is no Invalidate here.
void CControlUI::SetAccessibleName(const std::string& name) {
  if (m_sAccName == name) return;
  m_sAccName = name;
  if (m_pManager != nullptr) m_pManager->AccNotify(AccChange::Text, this);
}

// Inverted edges are collapsed to zero size at the left or top edge, e.g. {10,10,5,20} becomes
// {10,10,10,20}. When invalidation is wanted and the rectangle changed, both the old and the new
// area are repainted so nothing is left behind at the old place; otherwise the rectangle is stored
// without any repaint.
void CControlUI::SetPos(Rect rc, bool needInvalidate) {
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  if (needInvalidate && !(rc == m_rcItem)) {
    Rect old = m_rcItem;
    m_rcItem = rc;
    if (m_pManager != nullptr) {
      m_pManager->Invalidate(old);
      m_pManager->Invalidate(rc);
    }
    return;
  }
  m_rcItem = rc;
}

void CControlUI::SetPadding(Rect rc) {
  m_rcPadding = rc;
  NeedParentUpdate();
}

// Moves the float position and keeps its current size, e.g. pos {0,0,30,20} with p=(5,5) becomes
// {5,5,35,25}.
void CControlUI::SetFixedXY(Point p) {
  const int w = m_rcPos.Width();
  const int h = m_rcPos.Height();
  m_rcPos = {p.x, p.y, p.x + w, p.y + h};
  NeedParentUpdate();
}

// Negative widths are ignored, while 0 is accepted and means stretch. The float rectangle's right
// edge follows, so "pos" and the fixed width stay in agreement.
void CControlUI::SetFixedWidth(int cx) {
  if (cx < 0) return;
  m_cxyFixed.cx = cx;
  m_rcPos.right = m_rcPos.left + cx;
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  m_cxyFixed.cy = cy;
  m_rcPos.bottom = m_rcPos.top + cy;
  NeedParentUpdate();
}

// Negative values are ignored; these setters only store limits for the parent's layout and ask for
// a relayout.
void CControlUI::SetMinWidth(int cx) { if (cx >= 0) { m_cxyMin.cx = cx; NeedParentUpdate(); } }
void CControlUI::SetMaxWidth(int cx) { if (cx >= 0) { m_cxyMax.cx = cx; NeedParentUpdate(); } }
void CControlUI::SetMinHeight(int cy) { if (cy >= 0) { m_cxyMin.cy = cy; NeedParentUpdate(); } }
void CControlUI::SetMaxHeight(int cy) { if (cy >= 0) { m_cxyMax.cy = cy; NeedParentUpdate(); } }

void CControlUI::SetFloat(bool f) {
  if (m_bFloat == f) return;
  m_bFloat = f;
  NeedParentUpdate();
}

// The default wish is the fixed size, so a control with no width or height set asks to stretch on
// both axes.
Size CControlUI::EstimateSize(Size) { return m_cxyFixed; }

// wasVisible is the combined visibility, so a relayout and an accessibility event happen only when
// the effective state flips. A control already hidden by its parent changes just its own flag
// silently. Focus is still dropped when a focused control is hidden.
void CControlUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  const bool wasVisible = IsVisible();
  m_bVisible = visible;
  if (m_bFocused && !visible && m_pManager != nullptr) m_pManager->SetFocus(nullptr);
  if (IsVisible() != wasVisible) {
    NeedParentUpdate();
    if (m_pManager != nullptr) m_pManager->AccNotify(AccChange::Visibility, this);
  }
}

// Stores the flag with no relayout, repaint or accessibility event; hiding a focused control
// clears the window's focus.
void CControlUI::SetInternVisible(bool visible) {
  m_bInternVisible = visible;
  if (!visible && m_bFocused && m_pManager != nullptr) m_pManager->SetFocus(nullptr);
}

// Disabling a focused control clears the window's focus before the repaint and the state
// notification.
void CControlUI::SetEnabled(bool enabled) {
  if (m_bEnabled == enabled) return;
  m_bEnabled = enabled;
  if (!enabled && m_bFocused && m_pManager != nullptr) m_pManager->SetFocus(nullptr);
  Invalidate();
  if (m_pManager != nullptr) m_pManager->AccNotify(AccChange::State, this);
}

void CControlUI::SetFocus() {
  if (m_pManager != nullptr) m_pManager->SetFocus(this);
}

// Uses IsEnabled, so a derived override of enabled state is reflected. Pushed and selected states
// are not part of this bit set.
unsigned CControlUI::GetState() const {
  unsigned s = 0;
  if (m_bFocused) s |= UISTATE_FOCUSED;
  if (!IsEnabled()) s |= UISTATE_DISABLED;
  if (m_bHot) s |= UISTATE_HOT;
  return s;
}

void CControlUI::SetBkColor(Color c) { if (m_dwBkColor != c) { m_dwBkColor = c; Invalidate(); } }
void CControlUI::SetBkImage(const std::string& image) { if (m_sBkImage != image) { m_sBkImage = image; Invalidate(); } }
// Unlike the background setters, the border setters repaint even when the value has not changed.
void CControlUI::SetBorderColor(Color c) { m_dwBorderColor = c; Invalidate(); }
void CControlUI::SetBorderSize(int size) { m_nBorderSize = size; Invalidate(); }

// Negative widths are clamped to 0, e.g. {-2,1,0,3} becomes {0,1,0,3}.
void CControlUI::SetBorderSides(Rect sides) {
  m_rcBorderSides = {std::max(0, sides.left), std::max(0, sides.top), std::max(0, sides.right), std::max(0, sides.bottom)};
  Invalidate();
}
void CControlUI::SetBorderRound(Size s) { m_cxyBorderRound = s; Invalidate(); }

// Without a manager, or while the control is not visible, there is nothing to repaint.
void CControlUI::Invalidate() {
  if (m_pManager == nullptr || !IsVisible()) return;
  Rect rc = m_rcItem;
  // A control is clipped by its ancestors, so only the visible part needs repainting.
  for (CControlUI* p = m_pParent; p != nullptr; p = p->m_pParent) rc = rc.Intersect(p->m_rcItem);
  // Example: a child at {0,0,200,50} inside a parent at {0,0,100,100} requests only {0,0,100,50}.
  // A child lying wholly outside an ancestor leaves an empty rectangle and requests nothing.
  if (!rc.IsEmpty()) m_pManager->Invalidate(rc);
}

void CControlUI::NeedUpdate() {
  if (m_pManager != nullptr) m_pManager->NeedUpdate();
}

// A size change can move siblings, so the parent's whole area is repainted along with the relayout
// request; a control without a parent repaints itself.
void CControlUI::NeedParentUpdate() {
  if (m_pManager != nullptr) {
    m_pManager->NeedUpdate();
    if (m_pParent != nullptr) m_pParent->Invalidate();
    else Invalidate();
  }
}

// The hot and focused flags set here feed GetState, PaintBorder and the state colors of derived
// controls. Focus changes and timers are also forwarded as notifications, the timer with its two
// parameters; every other event is ignored.
void CControlUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_MOUSEENTER:
      m_bHot = true;
      Invalidate();
      break;
    case UIEVENT_MOUSELEAVE:
      m_bHot = false;
      Invalidate();
      break;
    case UIEVENT_SETFOCUS:
      m_bFocused = true;
      Invalidate();
      if (m_pManager) m_pManager->SendNotify(this, "setfocus");
      break;
    case UIEVENT_KILLFOCUS:
      m_bFocused = false;
      Invalidate();
      if (m_pManager) m_pManager->SendNotify(this, "killfocus");
      break;
    case UIEVENT_TIMER:
      if (m_pManager) m_pManager->SendNotify(this, "timer", event.wParam, event.lParam);
      break;
    default:
      break;
  }
}

// Only checks that the control is available; derived controls call this first and act only when it
// returns true.
bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

// Unknown names return false, so a derived class's chain of fallbacks ends here and the caller can
// report the name.
bool CControlUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "name") {
    SetName(value);
  } else if (name == "pos") {
    Rect rc;
    ParseRect(value, rc);
    m_rcPos = rc;
    m_cxyFixed = {rc.Width(), rc.Height()};
    NeedParentUpdate();
  } else if (name == "float") {
    SetFloat(ParseBool(value));
  } else if (name == "width") {
    SetFixedWidth(ParseInt(value));
  } else if (name == "height") {
    SetFixedHeight(ParseInt(value));
  } else if (name == "minwidth") {
    SetMinWidth(ParseInt(value));
  } else if (name == "maxwidth") {
    SetMaxWidth(ParseInt(value));
  } else if (name == "minheight") {
    SetMinHeight(ParseInt(value));
  } else if (name == "maxheight") {
    SetMaxHeight(ParseInt(value));
  } else if (name == "padding") {
    Rect rc;
    ParseRect(value, rc);
    SetPadding(rc);
  } else if (name == "visible") {
    SetVisible(ParseBool(value));
  } else if (name == "enabled") {
    SetEnabled(ParseBool(value));
  } else if (name == "mouse") {
    SetMouseEnabled(ParseBool(value));
  } else if (name == "keyboard") {
    // Stored directly; it only affects IsFocusable, so no repaint is needed.
    m_bKeyboardEnabled = ParseBool(value);
  } else if (name == "bkcolor" || name == "bkcolor1") {
    // A color that fails to parse leaves the old one in place; "bkcolor1" is accepted as another
    // name for the same color.
    Color c = 0;
    if (ParseColor(value, c)) SetBkColor(c);
  } else if (name == "bkimage") {
    SetBkImage(value);
  } else if (name == "bordercolor") {
    Color c = 0;
    if (ParseColor(value, c)) SetBorderColor(c);
  } else if (name == "focusbordercolor") {
    // Parsed straight into the field with no Invalidate; the next focus change repaints with it.
    ParseColor(value, m_dwFocusBorderColor);
  } else if (name == "bordersize") {
    // One width for all sides, or four: "left,top,right,bottom".
    Rect sides;
    // The list form zeroes the uniform size, because PaintBorder uses the per-side widths only
    // when the uniform size is 0 or less.
    if (value.find(',') != std::string::npos && ParseRect(value, sides)) {
      SetBorderSize(0);
      SetBorderSides(sides);
    } else {
      SetBorderSize(ParseInt(value));
    }
  } else if (name == "borderround") {
    Size s;
    ParseSize(value, s);
    SetBorderRound(s);
  } else if (name == "colorround") {
    // Rounds only the background fill in PaintBkColor, and takes a radius as written;
    // "borderround" instead rounds the clip and the border.
    m_nColorRound = ParseInt(value);
    Invalidate();
  } else if (name == "text") {
    SetText(value);
  } else if (name == "tooltip") {
    SetToolTip(value);
  } else if (name == "accname") {
    SetAccessibleName(value);
  } else if (name == "userdata") {
    SetUserData(value);
  } else {
    return false;
  }
  return true;
}

// Reads key="value" pairs from left to right. Keys are trimmed, only spaces may follow '=', and a
// value may use either quote and runs to the next quote of the same kind. For example, text='say
// "hi"' width="40" sets text to say "hi" and width to 40. The first malformed pair (no '=', no
// opening quote, or no closing quote) ends parsing silently, and the pairs before it stay applied.
void CControlUI::ApplyAttributeList(const std::string& list) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    const std::size_t eq = list.find('=', i);
    if (eq == std::string::npos) break;
    const std::string key = Trim(list.substr(i, eq - i));
    std::size_t q = eq + 1;
    while (q < list.size() && list[q] == ' ') ++q;
    if (q >= list.size() || (list[q] != '"' && list[q] != '\'')) break;
    const char quote = list[q];
    const std::size_t end = list.find(quote, q + 1);
    if (end == std::string::npos) break;
    // An unknown name is logged and skipped, and parsing goes on with the next pair.
    if (!SetAttribute(key, list.substr(q + 1, end - q - 1))) {
      LOG(INFO) << " UI: unknown attribute " << key << " on " << GetClass() << " ignored";
    }
    i = end + 1;
  }
}

// Radii are clamped to half of each side, so an oversized radius gives a pill or ellipse shape
// instead of overlapping arcs; e.g. on a 40x20 rect, ry=30 becomes 10. A radius of zero on either
// axis gives a plain rectangle. Each corner is a unit-circle arc scaled to an ellipse, going
// clockwise from the top-right corner.
void CControlUI::RoundRectPath(cairo_t* cr, const Rect& rc, double rx, double ry) {
  const double x = rc.left;
  const double y = rc.top;
  const double w = rc.Width();
  const double h = rc.Height();
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Starts a new sub-path so the first arc is not joined by a line to an earlier point; the later
  // arcs are joined by the straight edges.
  cairo_new_sub_path(cr);
  // The scale must not carry over to the next corner, hence a save and restore around each arc;
  // the path already added keeps its device coordinates.
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
  cairo_restore(cr);
  cairo_close_path(cr);
}

// Controls outside the dirty area are skipped. With "borderround" set, the clip is the rounded
// shape, so every later step is cut to it; the stored size is a diameter, hence the halving. The
// return is false only when this is pStopControl and it was painted.
bool CControlUI::DoPaint(cairo_t* cr, const Rect& rcPaint, CControlUI* pStopControl) {
  if (m_rcItem.Intersect(rcPaint).IsEmpty()) return true;
  cairo_save(cr);
  if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
    RoundRectPath(cr, m_rcItem, m_cxyBorderRound.cx / 2.0, m_cxyBorderRound.cy / 2.0);
  } else {
    cairo_rectangle(cr, m_rcItem.left, m_rcItem.top, m_rcItem.Width(), m_rcItem.Height());
  }
  cairo_clip(cr);
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  PaintBorder(cr);
  cairo_restore(cr);
  return this != pStopControl;
}

// A color of 0 means no background.
void CControlUI::PaintBkColor(cairo_t* cr) {
  if (m_dwBkColor == 0) return;
  SetSourceColor(cr, m_dwBkColor);
  if (m_nColorRound > 0) {
    RoundRectPath(cr, m_rcItem, m_nColorRound, m_nColorRound);
  } else {
    cairo_rectangle(cr, m_rcItem.left, m_rcItem.top, m_rcItem.Width(), m_rcItem.Height());
  }
  cairo_fill(cr);
}

void CControlUI::PaintBkImage(cairo_t* cr) {
  if (!m_sBkImage.empty()) DrawImage(cr, m_sBkImage);
}

void CControlUI::PaintStatusImage(cairo_t*) {}
void CControlUI::PaintText(cairo_t*) {}

// The focus color replaces the normal one only while focused and only when it is set; a resulting
// color of 0 draws no border.
void CControlUI::PaintBorder(cairo_t* cr) {
  Color color = (m_bFocused && m_dwFocusBorderColor != 0) ? m_dwFocusBorderColor : m_dwBorderColor;
  if (color == 0) return;
  if (m_nBorderSize <= 0) {
    // Some sides only: each one a band inside the control's rectangle.
    const Rect& w = m_rcBorderSides;
    // No uniform size and no side widths means nothing to draw.
    if (w.left <= 0 && w.top <= 0 && w.right <= 0 && w.bottom <= 0) return;
    const Rect& rc = m_rcItem;
    SetSourceColor(cr, color);
    cairo_new_path(cr);
    // Each band is capped at the control's size, so a large side width cannot draw outside it. All
    // bands go into one path and one fill, so the corners where bands overlap are filled only
    // once.
    if (w.left > 0) cairo_rectangle(cr, rc.left, rc.top, std::min(w.left, rc.Width()), rc.Height());
    if (w.top > 0) cairo_rectangle(cr, rc.left, rc.top, rc.Width(), std::min(w.top, rc.Height()));
    if (w.right > 0) {
      const int width = std::min(w.right, rc.Width());
      cairo_rectangle(cr, rc.right - width, rc.top, width, rc.Height());
    }
    if (w.bottom > 0) {
      const int height = std::min(w.bottom, rc.Height());
      cairo_rectangle(cr, rc.left, rc.bottom - height, rc.Width(), height);
    }
    cairo_fill(cr);
    return;
  }
  SetSourceColor(cr, color);
  // A stroke is centered on its path, so the rectangle is inset by half the width to keep the line
  // inside the control: size 2 on {0,0,100,50} strokes a 98x48 rect at (1,1), covering 0..100 by
  // 0..50.
  cairo_set_line_width(cr, m_nBorderSize);
  const double half = m_nBorderSize / 2.0;
  Rect inner = m_rcItem;
  cairo_new_path(cr);
  if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
    cairo_save(cr);
    // Same half-width inset as the square case, done by shifting the path and shrinking its right
    // and bottom edges by the full size.
    cairo_translate(cr, half, half);
    RoundRectPath(cr, {inner.left, inner.top, inner.right - m_nBorderSize, inner.bottom - m_nBorderSize},
                  m_cxyBorderRound.cx / 2.0, m_cxyBorderRound.cy / 2.0);
    cairo_restore(cr);
  } else {
    cairo_rectangle(cr, inner.left + half, inner.top + half, inner.Width() - m_nBorderSize,
                    inner.Height() - m_nBorderSize);
  }
  cairo_stroke(cr);
}

// Images come from the manager, so without one nothing is drawn. The parsed spec is applied to the
// control's rectangle; the result is false when the spec does not parse or the manager returns no
// image data.
bool CControlUI::DrawImage(cairo_t* cr, const std::string& image, const std::string& modify) {
  if (m_pManager == nullptr) return false;
  ImageSpec spec;
  if (!ParseImageSpec(image, spec)) return false;
  if (!modify.empty()) {
    // The modifier adds to the image string's own attributes (for a bare name, it wraps it).
    ImageSpec extra;
    // For example, "a.png" with "dest='0,0,10,6'" is parsed as "file='a.png' dest='0,0,10,6'"; a
    // string that already contains '=' just gets the modifier appended after a space.
    std::string merged = (image.find('=') == std::string::npos ? "file='" + image + "' " : image + " ") + modify;
    if (!ParseImageSpec(merged, extra)) return false;
    // The first parse must still succeed, so a base string that does not parse fails even when a
    // modifier is given.
    spec = extra;
  }
  auto data = m_pManager->GetImage(spec.file, spec.hasMask, spec.mask);
  if (!data) return false;
  kv::ui::DrawImage(cr, *data, m_rcItem, spec);
  return true;
}

}  // namespace kv::ui
