#include "app/control_ex.h"

#include "app/mark_pen.h"

namespace kv::app {

using kv::ui::Color;
using kv::ui::Rect;

namespace {
constexpr double kMarkPenWidth = 6.0;
}  // namespace

void PaintCheckMark(cairo_t* cr, const Rect& rc, Color color) {
  const double left = rc.left, top = rc.top, right = rc.right, bottom = rc.bottom;
  cairo_save(cr);
  // A clipped miter: cairo's miter join with the usual limit keeps the tip of a sharp join.
  SetMarkPen(cr, color, kMarkPenWidth, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10.0);
  // Both strokes end in the foot of the mark; each is its own line, as the two legs are drawn.
  StrokeLine(cr, left + 25, top + 42, left + 38, bottom - 27.08);
  StrokeLine(cr, right - 23.5, top + 26.5, left + 38, bottom - 27.08);
  cairo_restore(cr);
}

void PaintCross(cairo_t* cr, const Rect& rc, Color color) {
  const double left = rc.left, top = rc.top, right = rc.right, bottom = rc.bottom;
  cairo_save(cr);
  SetMarkPen(cr, color, kMarkPenWidth, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_JOIN_MITER);
  StrokeLine(cr, left + 25.83, top + 25.83, right - 25.83, bottom - 25.83);
  StrokeLine(cr, right - 25.83, top + 25.83, left + 25.83, bottom - 25.83);
  cairo_restore(cr);
}

void* CControlExUI::GetInterface(std::string_view name) {
  if (name == "ControlEx") return this;
  return CControlUI::GetInterface(name);
}

bool CControlExUI::DoPaint(cairo_t* cr, const Rect& rcPaint, CControlUI* pStopControl) {
  CControlUI::DoPaint(cr, rcPaint, pStopControl);
  if (m_rcItem.Intersect(rcPaint).IsEmpty()) return true;
  const bool ok = GetName() == "logo_install_ok";
  const bool fail = GetName() == "logo_install_fail";
  if (!ok && !fail) return true;
  SaveAndClip(cr, m_rcItem);
  if (ok) PaintCheckMark(cr, m_rcItem, GetBorderColor());
  else PaintCross(cr, m_rcItem, GetBorderColor());
  cairo_restore(cr);
  return true;
}

}  // namespace kv::app
