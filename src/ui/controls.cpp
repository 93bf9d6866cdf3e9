/*
 * Implements the concrete controls on top of CControlUI: labels and link-aware text, push buttons,
 * options and check boxes, progress bars, a single-line edit, a read-only rich edit, list items
 * and a combo box. Each class answers its own GetInterface and SetAttribute names first and passes
 * the rest to its base, so one attribute list can mix base and derived names. DoEvent changes
 * state such as pushed, hot and selected and calls Invalidate; the paint overrides then read that
 * state back to pick colors and images by priority. Actions leave through the manager's
 * SendNotify, and the combo hands opening its popup to the manager's host.
 */
#include "ui/controls.h"

#include <algorithm>

#include "ui/markup.h"
#include "ui/paint_manager.h"
#include "util/log.h"

namespace kv::ui {

// ---------------------------------------------------------------- Label

void* CLabelUI::GetInterface(std::string_view name) {
  if (name == "Label") return this;
  return CControlUI::GetInterface(name);
}

// Every text-style attribute repaints at once; names the label does not know go on to CControlUI.
bool CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "font") {
    SetFont(ParseInt(value, -1));
  } else if (name == "textcolor") {
    ParseColor(value, m_dwTextColor);
    Invalidate();
  } else if (name == "disabledtextcolor") {
    ParseColor(value, m_dwDisabledTextColor);
    Invalidate();
  } else if (name == "align") {
    // Horizontal bits are cleared first, and "center" is tested before "right". A value containing
    // "vcenter" also sets vertical centering and clears bottom alignment.
    m_uTextStyle &= ~(DT_CENTER | DT_RIGHT);
    if (value.find("center") != std::string::npos) m_uTextStyle |= DT_CENTER;
    else if (value.find("right") != std::string::npos) m_uTextStyle |= DT_RIGHT;
    if (value.find("vcenter") != std::string::npos) { m_uTextStyle &= ~DT_BOTTOM; m_uTextStyle |= DT_VCENTER; }
    Invalidate();
  } else if (name == "valign") {
    // Vertical bits are cleared first, so any value without "center" or "bottom" means top
    // alignment.
    m_uTextStyle &= ~(DT_VCENTER | DT_BOTTOM);
    if (value.find("center") != std::string::npos) m_uTextStyle |= DT_VCENTER;
    else if (value.find("bottom") != std::string::npos) m_uTextStyle |= DT_BOTTOM;
    Invalidate();
  } else if (name == "wordbreak") {
    // Word break and single line are kept exclusive: turning one on turns the other off.
    if (ParseBool(value)) { m_uTextStyle &= ~DT_SINGLELINE; m_uTextStyle |= DT_WORDBREAK; }
    else { m_uTextStyle &= ~DT_WORDBREAK; m_uTextStyle |= DT_SINGLELINE; }
    Invalidate();
  } else if (name == "endellipsis") {
    if (ParseBool(value)) m_uTextStyle |= DT_END_ELLIPSIS;
    else m_uTextStyle &= ~DT_END_ELLIPSIS;
    Invalidate();
  } else if (name == "multiline") {
    // Only a true value changes the style; false leaves it as it was.
    if (ParseBool(value)) { m_uTextStyle &= ~DT_SINGLELINE; m_uTextStyle |= DT_WORDBREAK; }
  } else if (name == "textpadding") {
    Rect rc;
    ParseRect(value, rc);
    SetTextPadding(rc);
  } else if (name == "showhtml") {
    SetShowHtml(ParseBool(value));
  } else if (name == "autocalcwidth") {
    // The auto-size flags change what EstimateSize returns, so the parent has to lay out again.
    m_bAutoCalcWidth = ParseBool(value);
    NeedParentUpdate();
  } else if (name == "autocalcheight") {
    m_bAutoCalcHeight = ParseBool(value);
    NeedParentUpdate();
  } else {
    return CControlUI::SetAttribute(name, value);
  }
  return true;
}

// Zero means unset throughout. A disabled label uses its own disabled color, else the manager's
// default disabled color. Otherwise, or when disabled without a manager, it uses its own text
// color, else the manager's default, else opaque black.
Color CLabelUI::CurrentTextColor() const {
  if (!IsEnabled()) {
    if (m_dwDisabledTextColor != 0) return m_dwDisabledTextColor;
    if (m_pManager != nullptr) return m_pManager->GetDefaultDisabledColor();
  }
  if (m_dwTextColor != 0) return m_dwTextColor;
  return m_pManager != nullptr ? m_pManager->GetDefaultFontColor() : 0xFF000000;
}

// An unknown font index falls back to the manager's default font. Without a manager only color,
// format, markup and the hovered link are filled in.
TextStyle CLabelUI::MakeTextStyle() const {
  TextStyle st;
  if (m_pManager != nullptr) {
    const FontInfo* f = m_pManager->GetFont(m_iFont);
    st.font = f != nullptr ? *f : m_pManager->GetDefaultFontInfo();
    st.linkColor = m_pManager->GetDefaultLinkFontColor();
    st.linkHoverColor = m_pManager->GetDefaultLinkHoverFontColor();
    st.fonts = m_pManager->GetFontLookup();
  }
  st.color = CurrentTextColor();
  st.format = m_uTextStyle;
  st.markup = m_bShowHtml;
  st.hoverLink = m_hoverLink;
  return st;
}

// The extra relayout is needed because the size EstimateSize asks for depends on the text when
// auto-size is on.
void CLabelUI::SetText(const std::string& text) {
  if (text == m_sText) return;
  CControlUI::SetText(text);
  if (m_bAutoCalcWidth || m_bAutoCalcHeight) NeedParentUpdate();
}

// Only an axis with auto-size on and a fixed size of 0 is measured. A fixed width limits wrapping,
// otherwise the available width does. Text padding is taken off before measuring and added back
// afterwards: with 200 available and padding 4 and 4, text is measured at 192, and a result 120
// wide gives a width of 128.
Size CLabelUI::EstimateSize(Size available) {
  Size sz = m_cxyFixed;
  if ((m_bAutoCalcWidth && sz.cx == 0) || (m_bAutoCalcHeight && sz.cy == 0)) {
    const int width = sz.cx > 0 ? sz.cx : available.cx;
    const Size text = MeasureText(width - m_rcTextPadding.left - m_rcTextPadding.right, m_sText, MakeTextStyle());
    if (m_bAutoCalcWidth && sz.cx == 0) sz.cx = text.cx + m_rcTextPadding.left + m_rcTextPadding.right;
    if (m_bAutoCalcHeight && sz.cy == 0) sz.cy = text.cy + m_rcTextPadding.top + m_rcTextPadding.bottom;
  }
  return sz;
}

// Empty text draws nothing.
void CLabelUI::PaintText(cairo_t* cr) {
  const std::string text = GetText();
  if (text.empty()) return;
  DrawText(cr, GetTextRect(), text, MakeTextStyle());
}

// ---------------------------------------------------------------- Text

CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK; }

void* CTextUI::GetInterface(std::string_view name) {
  if (name == "Text") return this;
  return CLabelUI::GetInterface(name);
}

// -1 while markup is off. Otherwise the hit test uses the same rectangle and style as painting, so
// hit areas match the drawn links.
int CTextUI::LinkAt(Point pt) const {
  if (!m_bShowHtml) return -1;
  return HitTestLink(GetTextRect(), m_sText, MakeTextStyle(), pt);
}

// Parses the markup again on each call to count its links; 0 while markup is off.
int CTextUI::GetLinkCount() const { return m_bShowHtml ? static_cast<int>(ParseMarkup(m_sText).links.size()) : 0; }

// A link fires only when the press and the release land on the same link. The press stores the
// link (-1 when disabled) and the release compares and clears it. Moves track the hovered link for
// the link hover color and repaint only when it changes. A mouse leave clears it and also goes on
// to the base for the hot state.
void CTextUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_MOUSEMOVE: {
      const int link = LinkAt(event.ptMouse);
      if (link != m_hoverLink) {
        m_hoverLink = link;
        Invalidate();
      }
      return;
    }
    case UIEVENT_MOUSELEAVE:
      if (m_hoverLink != -1) {
        m_hoverLink = -1;
        Invalidate();
      }
      break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      m_pressedLink = IsEnabled() ? LinkAt(event.ptMouse) : -1;
      return;
    case UIEVENT_BUTTONUP: {
      const int link = LinkAt(event.ptMouse);
      const int pressed = m_pressedLink;
      m_pressedLink = -1;
      // Example: a press on link 2 and a release on link 3 send nothing; a release off any link
      // gives -1, which is also ignored.
      if (link >= 0 && link == pressed && m_pManager != nullptr) m_pManager->SendNotify(this, "link", link);
      return;
    }
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

// ---------------------------------------------------------------- Button

CButtonUI::CButtonUI() {
  // Buttons take keyboard focus and draw single-line text centered on both axes.
  m_bFocusable = true;
  m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

void* CButtonUI::GetInterface(std::string_view name) {
  if (name == "Button") return this;
  return CLabelUI::GetInterface(name);
}

// Every accepted button attribute repaints; other names go on to the label.
bool CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "normalimage") m_sNormalImage = value;
  else if (name == "hotimage") m_sHotImage = value;
  else if (name == "pushedimage") m_sPushedImage = value;
  else if (name == "focusedimage") m_sFocusedImage = value;
  else if (name == "disabledimage") m_sDisabledImage = value;
  else if (name == "foreimage") m_sForeImage = value;
  else if (name == "hotforeimage") m_sHotForeImage = value;
  else if (name == "hotbkcolor") ParseColor(value, m_dwHotBkColor);
  else if (name == "pushedbkcolor") ParseColor(value, m_dwPushedBkColor);
  else if (name == "disabledbkcolor") ParseColor(value, m_dwDisabledBkColor);
  else if (name == "hottextcolor") ParseColor(value, m_dwHotTextColor);
  else if (name == "pushedtextcolor") ParseColor(value, m_dwPushedTextColor);
  else if (name == "focusedtextcolor") ParseColor(value, m_dwFocusedTextColor);
  else return CLabelUI::SetAttribute(name, value);
  Invalidate();
  return true;
}

// While enabled, pushed beats hot and hot beats focused, each only when its color is set;
// everything else, including disabled, uses the label's chain.
Color CButtonUI::CurrentTextColor() const {
  if (IsEnabled()) {
    if (m_bPushed && m_dwPushedTextColor != 0) return m_dwPushedTextColor;
    if (m_bHot && m_dwHotTextColor != 0) return m_dwHotTextColor;
    if (m_bFocused && m_dwFocusedTextColor != 0) return m_dwFocusedTextColor;
  }
  return CLabelUI::CurrentTextColor();
}

// A press counts only inside the control. While this button holds the mouse capture, leaving the
// rectangle unpushes it and coming back pushes it again, so a release outside does nothing.
void CButtonUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (IsEnabled() && m_rcItem.Contains(event.ptMouse)) {
        m_bPushed = true;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSEMOVE:
      if (m_pManager != nullptr && m_pManager->GetCapture() == this) {
        const bool inside = m_rcItem.Contains(event.ptMouse);
        if (inside != m_bPushed) {
          m_bPushed = inside;
          Invalidate();
        }
      }
      return;
    case UIEVENT_BUTTONUP: {
      // Pushed state is cleared and repainted on every release; activation needs both a prior
      // press and a release inside.
      const bool wasPushed = m_bPushed;
      m_bPushed = false;
      Invalidate();
      if (wasPushed && m_rcItem.Contains(event.ptMouse)) Activate();
      return;
    }
    case UIEVENT_KEYDOWN:
      // Enter and Space activate; other keys go to the label and the base.
      if (event.chKey == VK_RETURN || event.chKey == VK_SPACE) {
        Activate();
        return;
      }
      break;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

// Sends no click while hidden or disabled, and then returns false.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager != nullptr) m_pManager->SendNotify(this, "click");
  return true;
}

// Swaps m_dwBkColor for the state color so the base fill draws it, then puts the stored color
// back. The priority is disabled, then pushed, then hot.
void CButtonUI::PaintBkColor(cairo_t* cr) {
  Color saved = m_dwBkColor;
  if (!IsEnabled() && m_dwDisabledBkColor != 0) m_dwBkColor = m_dwDisabledBkColor;
  else if (m_bPushed && m_dwPushedBkColor != 0) m_dwBkColor = m_dwPushedBkColor;
  else if (m_bHot && m_dwHotBkColor != 0) m_dwBkColor = m_dwHotBkColor;
  CLabelUI::PaintBkColor(cr);
  m_dwBkColor = saved;
}

void CButtonUI::PaintStatusImage(cairo_t* cr) {
  // The most specific image for the state wins; the normal image is the fallback.
  bool drawn = false;
  if (!IsEnabled()) drawn = !m_sDisabledImage.empty() && DrawImage(cr, m_sDisabledImage);
  else if (m_bPushed) drawn = !m_sPushedImage.empty() && DrawImage(cr, m_sPushedImage);
  else if (m_bHot) drawn = !m_sHotImage.empty() && DrawImage(cr, m_sHotImage);
  else if (m_bFocused) drawn = !m_sFocusedImage.empty() && DrawImage(cr, m_sFocusedImage);
  // A state image that is missing or fails to draw also counts as not drawn, so the normal image
  // shows instead.
  if (!drawn && !m_sNormalImage.empty()) DrawImage(cr, m_sNormalImage);
  // Fore images are drawn over the status image; while hot, a hot fore image replaces the plain
  // one.
  if (m_bHot && !m_sHotForeImage.empty()) DrawImage(cr, m_sHotForeImage);
  else if (!m_sForeImage.empty()) DrawImage(cr, m_sForeImage);
}

// ---------------------------------------------------------------- Option

COptionUI::~COptionUI() = default;

void* COptionUI::GetInterface(std::string_view name) {
  if (name == "Option") return this;
  return CButtonUI::GetInterface(name);
}

// "selected" from attributes sends no notification. Group peers are cleared only when a manager
// and a root exist at that moment.
bool COptionUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "group") SetGroup(value);
  else if (name == "selected") Selected(ParseBool(value), false);
  else if (name == "selectedimage") m_sSelectedImage = value;
  else if (name == "selectedhotimage") m_sSelectedHotImage = value;
  else if (name == "selectedpushedimage") m_sSelectedPushedImage = value;
  else if (name == "selectedforeimage" || name == "foreselectedimage") m_sSelectedForeImage = value;
  else if (name == "selectedbkcolor") ParseColor(value, m_dwSelectedBkColor);
  else if (name == "selectedtextcolor") ParseColor(value, m_dwSelectedTextColor);
  else return CButtonUI::SetAttribute(name, value);
  Invalidate();
  return true;
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  CButtonUI::SetManager(manager, parent, init);
}

// No-op when unchanged, which also ends the recursion below: unselecting a peer cannot select this
// one again. Without a manager only the flag and the repaint change. Peers are collected during
// the walk and changed after it, so the tree is not altered while ForEach visits it. Each peer
// sends its own selectchanged with 0 before this option sends 1.
void COptionUI::Selected(bool selected, bool triggerEvent) {
  if (m_bSelected == selected) return;
  m_bSelected = selected;
  Invalidate();
  if (m_pManager == nullptr) return;
  m_pManager->AccNotify(AccChange::State, this);
  if (selected && !m_sGroupName.empty() && m_pManager->GetRoot() != nullptr) {
    std::vector<COptionUI*> others;
    m_pManager->GetRoot()->ForEach([&](CControlUI* c) {
      // Check boxes match too, because CCheckBoxUI forwards "Option" to COptionUI.
      auto* o = static_cast<COptionUI*>(c->GetInterface("Option"));
      if (o != nullptr && o != this && o->m_sGroupName == m_sGroupName && o->m_bSelected) others.push_back(o);
      return true;
    });
    for (COptionUI* o : others) o->Selected(false, triggerEvent);
  }
  if (triggerEvent) m_pManager->SendNotify(this, "selectchanged", selected ? 1 : 0);
}

// After the click notification, a grouped option only ever selects, so clicking the selected one
// keeps it. An ungrouped option toggles.
bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  if (!m_sGroupName.empty()) Selected(true);
  else Selected(!m_bSelected);
  return true;
}

// The selected color beats every other state color, but only while enabled.
Color COptionUI::CurrentTextColor() const {
  if (m_bSelected && IsEnabled() && m_dwSelectedTextColor != 0) return m_dwSelectedTextColor;
  return CButtonUI::CurrentTextColor();
}

// Calls CControlUI directly so the button's hot and pushed colors do not show over a selected
// background.
void COptionUI::PaintBkColor(cairo_t* cr) {
  if (m_bSelected && m_dwSelectedBkColor != 0) {
    Color saved = m_dwBkColor;
    m_dwBkColor = m_dwSelectedBkColor;
    CControlUI::PaintBkColor(cr);
    m_dwBkColor = saved;
    return;
  }
  CButtonUI::PaintBkColor(cr);
}

// Selected images are tried as pushed, then hot, then plain selected, each falling back when
// missing or failing. The selected fore image is drawn whenever it is set. Only a selected image
// that drew stops the button's state images.
void COptionUI::PaintStatusImage(cairo_t* cr) {
  if (m_bSelected) {
    bool drawn = false;
    if (m_bPushed && !m_sSelectedPushedImage.empty()) drawn = DrawImage(cr, m_sSelectedPushedImage);
    if (!drawn && m_bHot && !m_sSelectedHotImage.empty()) drawn = DrawImage(cr, m_sSelectedHotImage);
    if (!drawn && !m_sSelectedImage.empty()) drawn = DrawImage(cr, m_sSelectedImage);
    if (!m_sSelectedForeImage.empty()) DrawImage(cr, m_sSelectedForeImage);
    if (drawn) return;
  }
  CButtonUI::PaintStatusImage(cr);
}

void COptionUI::PaintText(cairo_t* cr) { CButtonUI::PaintText(cr); }

// Answers "CheckBox" and then every name an option answers, so group and selection logic treat it
// as an option.
void* CCheckBoxUI::GetInterface(std::string_view name) {
  if (name == "CheckBox") return this;
  return COptionUI::GetInterface(name);
}

// ---------------------------------------------------------------- Progress

void* CProgressUI::GetInterface(std::string_view name) {
  if (name == "Progress") return this;
  return CLabelUI::GetInterface(name);
}

// Values are stored as given; painting handles an empty range and clamps the value.
// "isstretchfore" is accepted and ignored.
bool CProgressUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "min") m_nMin = ParseInt(value);
  else if (name == "max") m_nMax = ParseInt(value);
  else if (name == "value") m_nValue = ParseInt(value);
  else if (name == "horizontal" || name == "hor") m_bHorizontal = ParseBool(value);
  else if (name == "foreimage") m_sForeImage = value;
  else if (name == "forecolor") ParseColor(value, m_dwForeColor);
  else if (name == "isstretchfore") {}
  else return CLabelUI::SetAttribute(name, value);
  Invalidate();
  return true;
}

// Sends a value change to accessibility only when the value really changes.
void CProgressUI::SetValue(int v) {
  if (v == m_nValue) return;
  m_nValue = v;
  Invalidate();
  if (m_pManager != nullptr) m_pManager->AccNotify(AccChange::Value, this);
}

void CProgressUI::PaintStatusImage(cairo_t* cr) { PaintForeImage(cr); }

// Nothing is drawn for an empty range. Horizontal bars fill from the left and vertical bars from
// the bottom. Example: min 0, max 200, value 50 and width 120 give a fill width of 30. With height
// 80 the vertical fill runs from 60 to 80. Integer division truncates.
void CProgressUI::PaintForeImage(cairo_t* cr) {
  if (m_nMax <= m_nMin) return;
  const int value = std::clamp(m_nValue, m_nMin, m_nMax);
  const int w = m_rcItem.Width();
  const int h = m_rcItem.Height();
  Rect fill;  // relative to the control
  if (m_bHorizontal) fill = {0, 0, (value - m_nMin) * w / (m_nMax - m_nMin), h};
  else fill = {0, h * (m_nMax - value) / (m_nMax - m_nMin), w, h};
  // A value at the minimum leaves an empty fill and draws nothing.
  if (fill.IsEmpty()) return;
  if (m_dwForeColor != 0) {
    SetSourceColor(cr, m_dwForeColor);
    // The fill is kept relative for the image modifier and moved to window coordinates only for
    // the color fill.
    const Rect abs = fill.Offset(m_rcItem.left, m_rcItem.top);
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
      RoundRectPath(cr, abs, m_cxyBorderRound.cx / 2.0, m_cxyBorderRound.cy / 2.0);
    } else {
      cairo_rectangle(cr, abs.left, abs.top, abs.Width(), abs.Height());
    }
    cairo_fill(cr);
  }
  if (!m_sForeImage.empty()) {
    // Example: a fill of {0,0,30,20} builds "dest='0,0,30,20' source='0,0,30,20'", so dest and
    // source carry the same relative rectangle.
    char modify[160];
    std::snprintf(modify, sizeof modify, "dest='%d,%d,%d,%d' source='%d,%d,%d,%d'", fill.left, fill.top, fill.right,
                  fill.bottom, fill.left, fill.top, fill.right, fill.bottom);
    DrawImage(cr, m_sForeImage, modify);
  }
}

// ---------------------------------------------------------------- Edit

CEditUI::CEditUI() {
  // Single-line, vertically centered text with 4 pixels of padding on the left and right.
  m_bFocusable = true;
  m_uTextStyle = DT_SINGLELINE | DT_VCENTER;
  m_rcTextPadding = {4, 0, 4, 0};
}

void* CEditUI::GetInterface(std::string_view name) {
  if (name == "Edit") return this;
  return CLabelUI::GetInterface(name);
}

// Every accepted edit attribute repaints; other names go on to the label.
bool CEditUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "readonly") m_bReadOnly = ParseBool(value);
  else if (name == "password") m_bPasswordMode = ParseBool(value);
  else if (name == "maxchar") m_iMaxChar = ParseInt(value, 255);
  else if (name == "nativebkcolor") ParseColor(value, m_dwEditBkColor);
  else if (name == "normalimage") m_sNormalImage = value;
  else if (name == "hotimage") m_sHotImage = value;
  else if (name == "focusedimage") m_sFocusedImage = value;
  else if (name == "disabledimage") m_sDisabledImage = value;
  else return CLabelUI::SetAttribute(name, value);
  Invalidate();
  return true;
}

namespace {
// Counts characters by skipping continuation bytes (10xxxxxx), e.g. "aé", which is 3 bytes, counts
// 2.
std::size_t Utf8Length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}
}  // namespace

// Read-only or unchanged text returns without a notification. A maxchar of 0 or less means no
// limit. Longer text is cut at the byte where character maxchar+1 begins, so multibyte characters
// stay whole.
void CEditUI::SetTextFromUser(const std::string& text) {
  if (m_bReadOnly || text == m_sText) return;
  std::string t = text;
  // Keep at most maxchar characters (cut at a character boundary).
  if (m_iMaxChar > 0 && Utf8Length(t) > static_cast<std::size_t>(m_iMaxChar)) {
    std::size_t n = 0;
    std::size_t i = 0;
    for (; i < t.size(); ++i) {
      // Example: maxchar 2 and "abc" stops at i=2, where the third character starts, and keeps
      // "ab".
      if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && n++ == static_cast<std::size_t>(m_iMaxChar)) break;
    }
    t.resize(i);
  }
  CControlUI::SetText(t);
  // textchanged goes out after every call that gets past the early return, including one where the
  // text was cut.
  if (m_pManager != nullptr) m_pManager->SendNotify(this, "textchanged");
}

void CEditUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_CHAR:
      // Typed text is always appended at the end of the current text.
      if (IsEnabled() && !m_bReadOnly) SetTextFromUser(m_sText + event.text);
      return;
    case UIEVENT_KEYDOWN:
      // Removes one whole UTF-8 character: it pops the last byte, then any continuation bytes,
      // then the lead byte they belong to. For "aé" (61 C3 A9) it pops A9, stops at C3, which is
      // no continuation byte, then pops C3 as a lead (11xxxxxx) to leave "a". An ASCII last
      // character takes one pop.
      if (event.chKey == VK_BACK && IsEnabled() && !m_bReadOnly && !m_sText.empty()) {
        std::string t = m_sText;
        do {
          t.pop_back();
        } while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80);
        if (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0xC0) t.pop_back();
        SetTextFromUser(t);
        return;
      }
      // Enter sends a return notification and changes no text.
      if (event.chKey == VK_RETURN) {
        if (m_pManager != nullptr) m_pManager->SendNotify(this, "return");
        return;
      }
      break;
    case UIEVENT_BUTTONDOWN:
      return;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

// Priority is disabled, then focused, then hot, so unlike the button focus beats hover; the normal
// image is the fallback.
void CEditUI::PaintStatusImage(cairo_t* cr) {
  bool drawn = false;
  if (!IsEnabled()) drawn = !m_sDisabledImage.empty() && DrawImage(cr, m_sDisabledImage);
  else if (m_bFocused) drawn = !m_sFocusedImage.empty() && DrawImage(cr, m_sFocusedImage);
  else if (m_bHot) drawn = !m_sHotImage.empty() && DrawImage(cr, m_sHotImage);
  if (!drawn && !m_sNormalImage.empty()) DrawImage(cr, m_sNormalImage);
}

void CEditUI::PaintText(cairo_t* cr) {
  if (!m_bPasswordMode) {
    CLabelUI::PaintText(cr);
    return;
  }
  // One bullet per character, not per byte.
  std::string dots;
  for (std::size_t i = 0; i < Utf8Length(m_sText); ++i) dots += "\u2022";
  TextStyle st = MakeTextStyle();
  // Markup is turned off so the bullets are always drawn as plain text.
  st.markup = false;
  DrawText(cr, GetTextRect(), dots, st);
}

// ---------------------------------------------------------------- RichEdit

CRichEditUI::CRichEditUI() {
  // Wraps words by default.
  m_uTextStyle = DT_WORDBREAK;
  m_bMouseEnabled = true;
}

void* CRichEditUI::GetInterface(std::string_view name) {
  if (name == "RichEdit") return this;
  return CLabelUI::GetInterface(name);
}

bool CRichEditUI::SetAttribute(const std::string& name, const std::string& value) {
  // Editing switches of a rich edit box; the block is shown read-only, so they are accepted as is.
  if (name == "readonly" || name == "multiline" || name == "rich" || name == "wantreturn" ||
      name == "wantctrlreturn" || name == "transparent" || name == "vscrollbar" || name == "hscrollbar" ||
      name == "autovscroll" || name == "autohscroll") {
    // "multiline" false switches to single-line text; true keeps the current style.
    if (name == "multiline" && !ParseBool(value)) { m_uTextStyle &= ~DT_WORDBREAK; m_uTextStyle |= DT_SINGLELINE; }
    return true;
  }
  return CLabelUI::SetAttribute(name, value);
}

// ---------------------------------------------------------------- Combo

void* CListLabelElementUI::GetInterface(std::string_view name) {
  // Answers both names before the label's.
  if (name == "ListLabelElement" || name == "ListItem") return this;
  return CLabelUI::GetInterface(name);
}

// Combos take keyboard focus and have no layout, because their items are not placed inside the
// box.
CComboUI::CComboUI() {
  m_bFocusable = true;
  m_layout.reset();
}

void* CComboUI::GetInterface(std::string_view name) {
  if (name == "Combo") return this;
  return CContainerUI::GetInterface(name);
}

// The combo keeps its own text fields because it is a container rather than a label. "itemheight"
// is at least 1. The listed drop-down names are accepted and ignored. "selectedid" selects without
// focus or a notification, and it has no effect while that index is not an existing item yet.
bool CComboUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "font") m_iFont = ParseInt(value, -1);
  else if (name == "textcolor") ParseColor(value, m_dwTextColor);
  else if (name == "disabledtextcolor") ParseColor(value, m_dwDisabledTextColor);
  else if (name == "textpadding") ParseRect(value, m_rcTextPadding);
  else if (name == "align") {
    m_uTextStyle &= ~(DT_CENTER | DT_RIGHT);
    if (value.find("center") != std::string::npos) m_uTextStyle |= DT_CENTER;
    else if (value.find("right") != std::string::npos) m_uTextStyle |= DT_RIGHT;
  }
  else if (name == "itemfont") m_iItemFont = ParseInt(value, -1);
  else if (name == "itemtextcolor") ParseColor(value, m_dwItemTextColor);
  else if (name == "itemselectedbkcolor") ParseColor(value, m_dwItemSelectedBkColor);
  else if (name == "itemhotbkcolor") ParseColor(value, m_dwItemHotBkColor);
  else if (name == "itembkcolor" || name == "dropboxbkcolor") ParseColor(value, m_dwDropBoxBkColor);
  else if (name == "itemheight") m_iItemHeight = std::max(1, ParseInt(value, 24));
  else if (name == "normalimage") m_sNormalImage = value;
  else if (name == "hotimage") m_sHotImage = value;
  else if (name == "pushedimage") m_sPushedImage = value;
  else if (name == "focusedimage") m_sFocusedImage = value;
  else if (name == "disabledimage") m_sDisabledImage = value;
  else if (name == "arrowimage") m_sArrowImage = value;
  else if (name == "selectedid") SelectItem(ParseInt(value, -1), false, false);
  else if (name == "dropboxsize" || name == "itemalign" || name == "itemtextpadding" || name == "dropbox" ||
           name == "itemshowhtml" || name == "itemendellipsis") {}
  else return CContainerUI::SetAttribute(name, value);
  Invalidate();
  return true;
}

// Gives each list element its current position and skips children of other types; it runs after
// every insertion and removal so indices stay dense.
void CComboUI::Renumber() {
  for (int i = 0; i < GetCount(); ++i) {
    if (auto* item = static_cast<CListLabelElementUI*>(GetItemAt(i)->GetInterface("ListLabelElement"))) {
      item->SetIndex(i);
    }
  }
}

bool CComboUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  // An insertion at or before the selected item moves the selection up by one. Selected 2 with an
  // insertion at 1 becomes 3, an insertion at 3 leaves it at 2, and no selection (-1) stays -1.
  if (m_iCurSel >= index && m_iCurSel >= 0) ++m_iCurSel;
  Renumber();
  return true;
}

bool CComboUI::Remove(CControlUI* control) {
  // The index must be read before the child leaves the list.
  const int index = GetItemIndex(control);
  if (!CContainerUI::Remove(control)) return false;
  // Removing the selected item clears the selection, and removing an earlier one moves it down by
  // one; neither sends itemselect.
  if (index == m_iCurSel) m_iCurSel = -1;
  else if (index < m_iCurSel) --m_iCurSel;
  Renumber();
  Invalidate();
  return true;
}

// Clears the selection along with the items.
void CComboUI::RemoveAll() {
  CContainerUI::RemoveAll();
  m_iCurSel = -1;
  Invalidate();
}

// -1 is valid and means no selection. An out-of-range index returns false before any focus change.
// Focus is taken even when the index is already selected. The notification carries the new index
// and the old one.
bool CComboUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
  if (index < -1 || index >= GetCount()) return false;
  if (takeFocus) SetFocus();
  if (index == m_iCurSel) return true;
  const int old = m_iCurSel;
  m_iCurSel = index;
  Invalidate();
  if (m_pManager != nullptr) m_pManager->AccNotify(AccChange::Text, this);
  if (triggerEvent && m_pManager != nullptr) m_pManager->SendNotify(this, "itemselect", static_cast<WPARAM>(index), old);
  return true;
}

// Shows the selected item's text; empty when there is no item at m_iCurSel.
std::string CComboUI::GetText() const {
  CControlUI* item = GetItemAt(m_iCurSel);
  return item != nullptr ? item->GetText() : std::string();
}

std::vector<std::string> CComboUI::ItemTexts() const {
  std::vector<std::string> out;
  for (CControlUI* c : m_items) out.push_back(c->GetText());
  return out;
}

// Hit testing stops at the box, so its children are never hit.
CControlUI* CComboUI::FindControlAt(Point pt) {
  return (IsVisible() && m_rcItem.Contains(pt)) ? this : nullptr;
}

void CComboUI::SetPos(Rect rc, bool needInvalidate) {
  // The items live in the popup list, not inside the box.
  CControlUI::SetPos(rc, needInvalidate);
}

// Opening the popup is left to the manager's host; without a host the activation still returns
// true and nothing opens.
bool CComboUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager != nullptr && m_pManager->GetHost() != nullptr) m_pManager->GetHost()->HostComboPopup(this);
  return true;
}

// Unlike the button, a press pushes without checking the rectangle, and moves are swallowed, so
// dragging out does not unpush; a release inside opens the popup.
void CComboUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (IsEnabled()) {
        m_bPushed = true;
        Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP: {
      const bool was = m_bPushed;
      m_bPushed = false;
      Invalidate();
      if (was && m_rcItem.Contains(event.ptMouse)) Activate();
      return;
    }
    case UIEVENT_KEYDOWN:
      if (event.chKey == VK_RETURN || event.chKey == VK_SPACE) {
        Activate();
        return;
      }
      // Up and Down step the selection and stop at the ends. With no selection, Up does nothing
      // and Down selects item 0.
      if (event.chKey == VK_UP && m_iCurSel > 0) {
        SelectItem(m_iCurSel - 1);
        return;
      }
      if (event.chKey == VK_DOWN && m_iCurSel + 1 < GetCount()) {
        SelectItem(m_iCurSel + 1);
        return;
      }
      break;
    case UIEVENT_MOUSEMOVE:
      return;
    default:
      break;
  }
  CContainerUI::DoEvent(event);
}

// Paints like CControlUI::DoPaint, but with a square clip, its own state images and arrow, and the
// selected item's text. The items themselves are not painted, and the border is drawn last.
bool CComboUI::DoPaint(cairo_t* cr, const Rect& rcPaint, CControlUI* pStopControl) {
  if (m_rcItem.Intersect(rcPaint).IsEmpty()) return true;
  cairo_save(cr);
  cairo_rectangle(cr, m_rcItem.left, m_rcItem.top, m_rcItem.Width(), m_rcItem.Height());
  cairo_clip(cr);
  PaintBkColor(cr);
  PaintBkImage(cr);
  bool drawn = false;
  if (!IsEnabled()) drawn = !m_sDisabledImage.empty() && DrawImage(cr, m_sDisabledImage);
  else if (m_bPushed) drawn = !m_sPushedImage.empty() && DrawImage(cr, m_sPushedImage);
  else if (m_bHot) drawn = !m_sHotImage.empty() && DrawImage(cr, m_sHotImage);
  else if (m_bFocused) drawn = !m_sFocusedImage.empty() && DrawImage(cr, m_sFocusedImage);
  if (!drawn && !m_sNormalImage.empty()) DrawImage(cr, m_sNormalImage);
  if (!m_sArrowImage.empty()) {
    DrawImage(cr, m_sArrowImage);
  } else {
    // A plain chevron when the skin draws no arrow of its own.
    const double x = m_rcItem.right - 14;
    // The chevron sits 14 pixels left of the right edge, centered vertically: a V 8 pixels wide
    // and 4 pixels tall.
    const double y = m_rcItem.top + m_rcItem.Height() / 2.0;
    SetSourceColor(cr, IsEnabled() ? 0xFF666666 : 0xFFAAAAAA);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, x - 4, y - 2);
    cairo_line_to(cr, x, y + 2);
    cairo_line_to(cr, x + 4, y - 2);
    cairo_stroke(cr);
  }
  const std::string text = GetText();
  if (!text.empty()) {
    TextStyle st;
    if (m_pManager != nullptr) {
      const FontInfo* f = m_pManager->GetFont(m_iFont);
      st.font = f != nullptr ? *f : m_pManager->GetDefaultFontInfo();
      // A disabled combo uses its disabled color, else the manager's default disabled color,
      // whatever the normal text color is.
      st.color = m_dwTextColor != 0 ? m_dwTextColor : m_pManager->GetDefaultFontColor();
      if (!IsEnabled()) st.color = m_dwDisabledTextColor != 0 ? m_dwDisabledTextColor : m_pManager->GetDefaultDisabledColor();
    }
    // End ellipsis is always added, so long item text is cut to fit the box.
    st.format = m_uTextStyle | DT_END_ELLIPSIS;
    Rect rc = m_rcItem.Deflate(m_rcTextPadding);
    // Reserves 20 pixels on the right for the arrow.
    rc.right -= 20;
    DrawText(cr, rc, text, st);
  }
  PaintBorder(cr);
  cairo_restore(cr);
  return this != pStopControl;
}

}  // namespace kv::ui
