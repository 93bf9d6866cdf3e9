// CControlExUI (tag ControlEx): a plain control that draws the result marks of the finish page over
// its own painting. "logo_install_ok" gets a check mark, "logo_install_fail" a cross, both in the
// control's border colour; any other name paints like a plain control.
//
// Threading: UI thread, like every control.
#pragma once

#include "ui/control.h"

namespace kv::app {

class CControlExUI : public kv::ui::CControlUI {
 public:
  std::string GetClass() const override { return "ControlExUI"; }
  void* GetInterface(std::string_view name) override;
  bool DoPaint(cairo_t* cr, const kv::ui::Rect& rcPaint, kv::ui::CControlUI* pStopControl) override;
};

// The pen of the marks: 6 pixels wide, square caps, antialiased. Exposed for the preview renderer
// and the pixel tests; `rc` is the control rectangle.
void PaintCheckMark(cairo_t* cr, const kv::ui::Rect& rc, kv::ui::Color color);
void PaintCross(cairo_t* cr, const kv::ui::Rect& rc, kv::ui::Color color);

}  // namespace kv::app
