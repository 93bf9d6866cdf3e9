/*
 * Draws the two extras of COptionExUI on top of what COptionUI paints. An "install_setting" option
 * gets a chevron, and an unselected carousel dot gets a narrowed rounded background.
 */
#include "app/option_ex.h"

#include "app/mark_pen.h"
#include "ui/text_render.h"

namespace kv::app {

using kv::ui::Color;
using kv::ui::Rect;

namespace {
// Pixels taken off each side of an unselected dot's background, so a 30-pixel item paints a
// 20-pixel dot.
constexpr int kDotNarrowing = 5;
}  // namespace

void PaintChevron(cairo_t* cr, const Rect& rc, Color color, bool up) {
  const double right = rc.right, top = rc.top;
  // The tip is 5 pixels above the ends when up (ˆ) and 5 below when down (ˇ). Both strokes meet at
  // right - 8, so the chevron spans 10 pixels.
  const double tipY = up ? top + 6 : top + 11;
  const double endY = up ? top + 11 : top + 6;
  cairo_save(cr);
  SetMarkPen(cr, color, 1.5, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND);
  // Two strokes from the outer points to the tip.
  StrokeLine(cr, right - 13, endY, right - 8, tipY);
  StrokeLine(cr, right - 3, endY, right - 8, tipY);
  cairo_restore(cr);
}

void* COptionExUI::GetInterface(std::string_view name) {
  if (name == "OptionEx") return this;
  return COptionUI::GetInterface(name);
}

bool COptionExUI::DoPaint(cairo_t* cr, const Rect& rcPaint, CControlUI* pStopControl) {
  COptionUI::DoPaint(cr, rcPaint, pStopControl);
  // The base option paints first so the chevron lies over it. Other options, and items outside the
  // dirty area, stop here.
  if (GetName() != "install_setting" || m_rcItem.Intersect(rcPaint).IsEmpty()) return true;
  SaveAndClip(cr, m_rcItem);
  PaintChevron(cr, m_rcItem, GetTextColor(), IsSelected());
  cairo_restore(cr);
  return true;
}

void COptionExUI::PaintBkColor(cairo_t* cr) {
  // Other groups, the selected dot and a background colour of 0 keep the base painting.
  if (m_sGroupName != kCarouselDotGroup || IsSelected() || m_dwBkColor == 0) {
    COptionUI::PaintBkColor(cr);
    return;
  }
  Rect rc = m_rcItem;
  rc.left += kDotNarrowing;
  rc.right -= kDotNarrowing;
  // An item 10 pixels wide or narrower leaves no dot to paint.
  if (rc.IsEmpty()) return;
  kv::ui::SetSourceColor(cr, m_dwBkColor);
  RoundRectPath(cr, rc, m_nColorRound, m_nColorRound);
  cairo_fill(cr);
}

}  // namespace kv::app
