#include "app/control_ex.h"

#include "ui/text_render.h"

namespace kv::app {

using kv::ui::Color;
using kv::ui::Rect;

namespace {

constexpr double kMarkPenWidth = 6.0;

// A solid, antialiased pen with square caps; the caller picks the join.
void SetMarkPen(cairo_t* cr, Color color, cairo_line_join_t join) {
  kv::ui::SetSourceColor(cr, color);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  cairo_set_line_width(cr, kMarkPenWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(cr, join);
  cairo_set_dash(cr, nullptr, 0, 0);
}

void Line(cairo_t* cr, double x1, double y1, double x2, double y2) {
  cairo_new_path(cr);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
}

}  // namespace

void PaintCheckMark(cairo_t* cr, const Rect& rc, Color color) {
  const double left = rc.left, top = rc.top, right = rc.right, bottom = rc.bottom;
  cairo_save(cr);
  // A clipped miter: cairo's miter join with the usual limit keeps the tip of a sharp join.
  SetMarkPen(cr, color, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10.0);
  // Both strokes end in the foot of the mark; each is its own line, as the two legs are drawn.
  Line(cr, left + 25, top + 42, left + 38, bottom - 27.08);
  Line(cr, right - 23.5, top + 26.5, left + 38, bottom - 27.08);
  cairo_restore(cr);
}

void PaintCross(cairo_t* cr, const Rect& rc, Color color) {
  const double left = rc.left, top = rc.top, right = rc.right, bottom = rc.bottom;
  cairo_save(cr);
  SetMarkPen(cr, color, CAIRO_LINE_JOIN_MITER);
  Line(cr, left + 25.83, top + 25.83, right - 25.83, bottom - 25.83);
  Line(cr, right - 25.83, top + 25.83, left + 25.83, bottom - 25.83);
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
  cairo_save(cr);
  cairo_rectangle(cr, m_rcItem.left, m_rcItem.top, m_rcItem.Width(), m_rcItem.Height());
  cairo_clip(cr);
  if (ok) PaintCheckMark(cr, m_rcItem, GetBorderColor());
  else PaintCross(cr, m_rcItem, GetBorderColor());
  cairo_restore(cr);
  return true;
}

}  // namespace kv::app
