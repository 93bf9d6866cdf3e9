/*
 * Turns a string and a TextStyle into a pango layout and uses that one path for drawing, measuring
 * and link hit-testing, so all three agree on where each character lies. MakeLayout sets the font
 * and converts markup runs from ParseMarkup into pango attributes. It also applies wrapping,
 * ellipsis and alignment from the DT_* bits, and Origin then places the laid-out block inside a
 * rectangle. Every layout comes from one lazily created pango context, which ResetFontCaches drops
 * together with the default font map so that the next call rebuilds both.
 */
#include "ui/text_render.h"

#include <pango/pangocairo.h>

#include <memory>

#include "ui/markup.h"

namespace kv::ui {

namespace {

// The slot is kept apart from SharedContext so that ResetFontCaches can release and clear the very
// pointer SharedContext fills.
PangoContext*& SharedContextSlot() {
  static PangoContext* context = nullptr;
  return context;
}

// One pango context for measuring and drawing, so that a measured size is the drawn size.
// Antialiasing is fixed to grey so that pictures do not depend on the screen's subpixel order.
PangoContext* SharedContext() {
  PangoContext*& ctx = SharedContextSlot();
  if (ctx == nullptr) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    ctx = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
  }
  return ctx;
}

PangoFontDescription* MakeFont(const FontInfo& f) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.face.c_str());
  // Sizes are absolute pixel heights, so size 14 gives 14 * PANGO_SCALE units whatever the screen
  // resolution; zero or less falls back to 12.
  pango_font_description_set_absolute_size(d, static_cast<double>(f.size > 0 ? f.size : 12) * PANGO_SCALE);
  pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

void AddColor(PangoAttrList* list, Color c, std::size_t start, std::size_t end) {
  // Multiplying by 257 maps 0..255 exactly onto pango's 0..65535 range: 0xFF * 257 = 0xFFFF.
  auto to16 = [](std::uint32_t v) { return static_cast<guint16>(v * 257); };
  PangoAttribute* a = pango_attr_foreground_new(to16((c >> 16) & 0xFF), to16((c >> 8) & 0xFF), to16(c & 0xFF));
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
  // Only translucent colours get an alpha attribute, e.g. 0x80FF0000 adds red with alpha 0x8080;
  // opaque colours need none.
  const std::uint32_t alpha = c >> 24;
  if (alpha != 0xFF) {
    PangoAttribute* al = pango_attr_foreground_alpha_new(to16(alpha));
    al->start_index = static_cast<guint>(start);
    al->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, al);
  }
}

void Insert(PangoAttrList* list, PangoAttribute* a, std::size_t start, std::size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
}

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// Builds the pango layout of a text for a box of `width` pixels (-1: unbounded).
LayoutPtr MakeLayout(const std::string& text, const TextStyle& style, int width) {
  LayoutPtr layout(pango_layout_new(SharedContext()));
  PangoFontDescription* font = MakeFont(style.font);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);

  PangoAttrList* attrs = pango_attr_list_new();
  std::string plain;
  if (!style.markup) {
    plain = text.substr(0, TextCutLength(text));
  } else {
    MarkupText m = ParseMarkup(text);
    plain = m.plain;
    for (const MarkupRun& r : m.runs) {
      // A run's font id goes through style.fonts; an unknown id or an empty lookup leaves the
      // control's own font in force for that run.
      if (r.fontId >= 0 && style.fonts) {
        if (const FontInfo* f = style.fonts(r.fontId)) {
          PangoFontDescription* d = MakeFont(*f);
          Insert(attrs, pango_attr_font_desc_new(d), r.start, r.end);
          pango_font_description_free(d);
          if (f->underline) Insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), r.start, r.end);
        }
      }
      Color c = r.color;
      // Precedence: the hovered link takes the hover colour, any other link without its own colour
      // takes linkColor, and otherwise the run's colour stays. A colour of 0 adds no attribute, so
      // the source colour set in DrawText shows.
      if (r.link >= 0 && r.link == style.hoverLink) c = style.linkHoverColor;
      else if (r.link >= 0 && !r.linkColored) c = style.linkColor;
      if (c != 0) AddColor(attrs, c, r.start, r.end);
      if (r.underline || (r.link >= 0 && r.link == style.hoverLink)) {
        Insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), r.start, r.end);
      }
      if (r.bold) Insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), r.start, r.end);
      if (r.italic) Insert(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), r.start, r.end);
      if (r.strike) Insert(attrs, pango_attr_strikethrough_new(TRUE), r.start, r.end);
    }
  }
  // The control-wide underline spans the whole plain text in bytes, the unit pango attribute
  // indices count in.
  if (style.font.underline) Insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, plain.size());
  pango_layout_set_text(layout.get(), plain.data(), static_cast<int>(plain.size()));
  pango_layout_set_attributes(layout.get(), attrs);
  pango_attr_list_unref(attrs);

  // DT_SINGLELINE overrides DT_WORDBREAK. Without a width, neither wrapping nor ellipsis applies
  // and the layout stays unbounded (width -1).
  const bool wrap = (style.format & DT_WORDBREAK) != 0 && (style.format & DT_SINGLELINE) == 0;
  if (width >= 0 && wrap) {
    pango_layout_set_width(layout.get(), width * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  } else if (width >= 0 && (style.format & DT_END_ELLIPSIS) != 0) {
    pango_layout_set_width(layout.get(), width * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  // Pango alignment only acts once the layout has a width; unbounded layouts are placed
  // horizontally by Origin instead.
  if (width >= 0 && (wrap || (style.format & DT_END_ELLIPSIS) != 0)) {
    // The box's alignment holds whatever the text's direction: pango reads left and right as
    // start and end of a right-to-left paragraph (Arabic), so such a paragraph is asked for the
    // mirror image.
    PangoLayoutLine* first = pango_layout_get_line_readonly(layout.get(), 0);
    const bool rtl = first != nullptr && first->resolved_dir == PANGO_DIRECTION_RTL;
    if (style.format & DT_CENTER) pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    else if (style.format & DT_RIGHT) pango_layout_set_alignment(layout.get(), rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT);
    else if (rtl) pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
  }
  return layout;
}

// Where the layout's top-left corner goes inside `rc` for the style's alignment.
Point Origin(PangoLayout* layout, const Rect& rc, const TextStyle& style) {
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  Point p{rc.left, rc.top};
  // Horizontal placement happens here only for unbounded layouts, e.g. a 40-pixel text centred in
  // a box from 10 to 110 starts at 10 + (100 - 40) / 2 = 40.
  if (pango_layout_get_width(layout) < 0) {
    if (style.format & DT_CENTER) p.x = rc.left + (rc.Width() - w) / 2;
    else if (style.format & DT_RIGHT) p.x = rc.right - w;
  }
  if (style.format & DT_VCENTER) p.y = rc.top + (rc.Height() - h) / 2;
  else if (style.format & DT_BOTTOM) p.y = rc.bottom - h;
  return p;
}

}  // namespace

void SetSourceColor(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        ((c >> 24) & 0xFF) / 255.0);
}

void DrawText(cairo_t* cr, const Rect& rc, const std::string& text, const TextStyle& style) {
  // An empty box is skipped, so MakeLayout always receives a positive width from here.
  if (text.empty() || rc.IsEmpty()) return;
  LayoutPtr layout = MakeLayout(text, style, rc.Width());
  Point o = Origin(layout.get(), rc, style);
  cairo_save(cr);
  // The clip keeps text larger than the box from painting outside it; cairo_restore undoes both
  // the clip and the source colour.
  cairo_rectangle(cr, rc.left, rc.top, rc.Width(), rc.Height());
  cairo_clip(cr);
  // This colour is used by every run that carries no foreground attribute.
  SetSourceColor(cr, style.color);
  cairo_move_to(cr, o.x, o.y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

Size MeasureText(int width, const std::string& text, const TextStyle& style) {
  // Empty text measures 0 x 0 rather than the height of one empty line.
  if (text.empty()) return {};
  LayoutPtr layout = MakeLayout(text, style, width);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  return {w, h};
}

int HitTestLink(const Rect& rc, const std::string& text, const TextStyle& style, Point pt) {
  // Only markup containing "{a" can hold a link, so any other text returns without building a
  // layout.
  if (!style.markup || text.find("{a") == std::string::npos) return -1;
  LayoutPtr layout = MakeLayout(text, style, rc.Width());
  Point o = Origin(layout.get(), rc, style);
  int index = 0;
  int trailing = 0;
  // The point is moved into layout coordinates and scaled to pango units; a point beyond the
  // laid-out text yields no link.
  if (!pango_layout_xy_to_index(layout.get(), (pt.x - o.x) * PANGO_SCALE, (pt.y - o.y) * PANGO_SCALE, &index,
                                &trailing)) {
    return -1;
  }
  // Markup is parsed again for the link ranges, and pango's byte index is checked against each
  // link's half-open start..end range.
  MarkupText m = ParseMarkup(text);
  for (std::size_t k = 0; k < m.links.size(); ++k) {
    if (static_cast<std::size_t>(index) >= m.links[k].start && static_cast<std::size_t>(index) < m.links[k].end) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

void ResetFontCaches() {
  PangoContext*& ctx = SharedContextSlot();
  if (ctx != nullptr) {
    g_object_unref(ctx);
    ctx = nullptr;
  }
  // Clearing the default map makes pango create a fresh one on next use, so SharedContext rebuilds
  // on the new fontconfig setup.
  pango_cairo_font_map_set_default(nullptr);
}

}  // namespace kv::ui
