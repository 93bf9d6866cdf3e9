// Stroke helpers shared by the installer's drawn marks (the result marks and the settings chevron).
#pragma once

#include <cairo.h>

#include "ui/text_render.h"
#include "ui/ui_types.h"

namespace kv::app {

// A solid, antialiased pen of `width` with the given caps and joins.
inline void SetMarkPen(cairo_t* cr, kv::ui::Color color, double width, cairo_line_cap_t cap, cairo_line_join_t join) {
  kv::ui::SetSourceColor(cr, color);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, cap);
  cairo_set_line_join(cr, join);
  cairo_set_dash(cr, nullptr, 0, 0);
}

// One straight stroke with the current pen.
inline void StrokeLine(cairo_t* cr, double x1, double y1, double x2, double y2) {
  cairo_new_path(cr);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
}

// Limits the following drawing to `rc`; pair with cairo_restore.
inline void SaveAndClip(cairo_t* cr, const kv::ui::Rect& rc) {
  cairo_save(cr);
  cairo_rectangle(cr, rc.left, rc.top, rc.Width(), rc.Height());
  cairo_clip(cr);
}

}  // namespace kv::app
