// COptionExUI (tag OptionEx): an option with two extras of the installer's look.
// - "install_setting" draws a chevron at its right edge in its text colour: up while selected
//   (settings shown), down otherwise.
// - An unselected option of the group "image_play_option" (the carousel dots) paints its
//   background as a rounded rectangle 5 pixels narrower on each side, so the current dot is the
//   wide one.
//
// Threading: UI thread, like every control.
#pragma once

#include "ui/controls.h"

namespace kv::app {

// The group of the carousel dots.
inline constexpr char kCarouselDotGroup[] = "image_play_option";

class COptionExUI : public kv::ui::COptionUI {
 public:
  std::string GetClass() const override { return "OptionExUI"; }
  void* GetInterface(std::string_view name) override;
  bool DoPaint(cairo_t* cr, const kv::ui::Rect& rcPaint, kv::ui::CControlUI* pStopControl) override;
  void PaintBkColor(cairo_t* cr) override;
};

// The chevron of "install_setting": 1.5-pixel round-capped strokes at the right of `rc`.
void PaintChevron(cairo_t* cr, const kv::ui::Rect& rc, kv::ui::Color color, bool up);

}  // namespace kv::app
