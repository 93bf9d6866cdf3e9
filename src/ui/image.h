// Images: decoding (PNG, BMP and whatever gdk-pixbuf reads), the per-window cache, and drawing of
// the layouts' image strings:
//   "skin\btn.png"  or  "file='skin\btn.png' source='0,0,96,32' corner='4,4,4,4' dest='0,0,20,20'
//                        mask='#FFFF00FF' fade='255' hole='false' xtiled='false' ytiled='false'"
// source: the part of the picture to use; corner: nine-grid margins that keep their size; dest:
// where to draw inside the control (relative to its top-left; the whole control when absent);
// mask: a colour made transparent (for BMPs without alpha); fade: 0-255 opacity; hole: leave the
// centre of a nine-grid empty.
#pragma once

#include <cairo.h>

#include <map>
#include <memory>
#include <string>

#include "ui/ui_types.h"

namespace kv::ui {

// A decoded picture. width and height are logical pixels: a 2x picture ("name@2x.png") has twice as
// many pixels a side and a cairo device scale of 2, so layouts address it as they do the 1x one.
struct ImageData {
  cairo_surface_t* surface = nullptr;  // ARGB32, premultiplied
  int width = 0;
  int height = 0;
  int scale = 1;
  ImageData() = default;
  ImageData(const ImageData&) = delete;
  ImageData& operator=(const ImageData&) = delete;
  ~ImageData();
};

struct ImageSpec {
  std::string file;
  Rect source;          // empty: whole picture
  Rect corner;
  Rect dest;            // empty: whole control
  bool hasDest = false;
  Color mask = 0;
  bool hasMask = false;
  int fade = 255;
  bool hole = false;
  bool xtiled = false;
  bool ytiled = false;
};

// Parses an image string (a bare name or a list of key='value' pairs). False when no file is named.
bool ParseImageSpec(const std::string& text, ImageSpec& out);

// The largest picture the toolkit decodes: cairo's own limit for a side, and an area whose pixels
// (4 bytes each) stay at 64 MiB, far above any skin image, even at twice the scale.
inline constexpr int kMaxImageSide = 32767;
inline constexpr long long kMaxImagePixels = 16LL * 1024 * 1024;

// Decodes image bytes; `mask` (when hasMask) becomes fully transparent. Null on undecodable data,
// and (with a log line) on a picture above the bounds, refused before its pixels are allocated.
std::shared_ptr<ImageData> DecodeImage(const std::string& bytes, bool hasMask, Color mask);

// "skin\\btn.png" -> "skin\\btn@2x.png" (the name of a picture's 2x art).
std::string ScaledImageName(const std::string& name, int scale);

// Loads images by name through the resource provider (or from disk for an absolute path, such as
// a downloaded banner: a regular file of at most kMaxResourceFileBytes), once per name, mask and
// scale. At a scale of 2 or more the skin's 2x art is used where it exists, else the 1x picture.
class ImageCache {
 public:
  std::shared_ptr<ImageData> Get(const std::string& name, bool hasMask = false, Color mask = 0, int scale = 1);
  void Remove(const std::string& name);
  void Clear() { m_images.clear(); }

 private:
  std::map<std::string, std::shared_ptr<ImageData>> m_images;  // key: normalised name + mask
};

// Draws `spec` for a control occupying `rc` (window coordinates). Nine-grid corners are clamped to
// the picture part and shrink evenly when the destination is smaller than the two corners.
void DrawImage(cairo_t* cr, const ImageData& image, const Rect& rc, const ImageSpec& spec);

}  // namespace kv::ui
