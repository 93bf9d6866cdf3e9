// Text painting with pango: plain texts and the skin's markup (see markup.h).
#pragma once

#include <cairo.h>

#include <functional>
#include <string>

#include "ui/ui_types.h"

namespace kv::ui {

// One entry of a window's font table. Sizes are pixel heights, as the layouts give them.
struct FontInfo {
  std::string face = "Sans";
  int size = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

using FontLookup = std::function<const FontInfo*(int id)>;

struct TextStyle {
  FontInfo font;                // the control's own font
  Color color = 0xFF000000;
  unsigned format = DT_LEFT;    // DT_* bits
  bool markup = false;          // interpret {f}/{c}/{a}… (showhtml)
  Color linkColor = 0xFF0000FF;
  Color linkHoverColor = 0xFF0000FF;
  int hoverLink = -1;           // the link under the mouse, drawn in the hover colour
  FontLookup fonts;             // resolves {f n}; may be empty
};

// Draws `text` inside `rc` (clipped to it).
void DrawText(cairo_t* cr, const Rect& rc, const std::string& text, const TextStyle& style);

// The size the text needs; with DT_WORDBREAK lines wrap at `width`.
Size MeasureText(int width, const std::string& text, const TextStyle& style);

// The index of the markup link drawn at `pt` inside `rc`, or -1.
int HitTestLink(const Rect& rc, const std::string& text, const TextStyle& style, Point pt);

void SetSourceColor(cairo_t* cr, Color c);

// Discards cached font data after the fontconfig setup changed.
void ResetFontCaches();

}  // namespace kv::ui
