/*
 * Parses image strings into ImageSpec values and decodes image bytes with a gdk-pixbuf loader into
 * premultiplied ARGB32 cairo surfaces. ImageCache keeps those surfaces per name, mask and scale.
 * Get tries 2x art first at scale 2 or more, then the resource, then an absolute path on disk, and
 * hands the bytes to DecodeImage. DrawImage cuts the source to the picture, places dest inside the
 * control and sends one part, or nine nine-grid cells, to Blit, which clips to the destination and
 * scales through cairo.
 */
#include "ui/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <climits>

#include "ui/resource.h"
#include "util/log.h"

namespace kv::ui {

// The surface reference belongs to this object alone, which is why copying is deleted.
ImageData::~ImageData() {
  if (surface != nullptr) cairo_surface_destroy(surface);
}

// `out` is reset first, so fields from an earlier parse never survive. Values are either quoted
// with ' or ", ending at the matching quote, or bare, ending at the next space. Unknown keys are
// skipped, and a later key overrides an earlier one.
bool ParseImageSpec(const std::string& text, ImageSpec& out) {
  out = ImageSpec();
  const std::string t = Trim(text);
  if (t.empty()) return false;
  if (t.find('=') == std::string::npos) {
    out.file = t;
    return true;
  }
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    const std::size_t eq = t.find('=', i);
    if (eq == std::string::npos) break;
    const std::string key = Trim(t.substr(i, eq - i));
    std::size_t q = eq + 1;
    while (q < t.size() && t[q] == ' ') ++q;
    // A trailing `key=` with nothing after it ends parsing.
    if (q >= t.size()) break;
    const char quote = t[q];
    std::string value;
    if (quote == '\'' || quote == '"') {
      const std::size_t end = t.find(quote, q + 1);
      // An unclosed quote drops this pair and everything after it.
      if (end == std::string::npos) break;
      value = t.substr(q + 1, end - q - 1);
      i = end + 1;
    } else {
      std::size_t end = t.find(' ', q);
      if (end == std::string::npos) end = t.size();
      value = t.substr(q, end - q);
      i = end;
    }
    if (key == "file" || key == "res") out.file = value;
    else if (key == "source") ParseRect(value, out.source);
    else if (key == "corner") ParseRect(value, out.corner);
    else if (key == "dest") out.hasDest = ParseRect(value, out.dest);
    else if (key == "mask") out.hasMask = ParseColor(value, out.mask);
    else if (key == "fade") out.fade = std::clamp(ParseInt(value, 255), 0, 255);
    else if (key == "hole") out.hole = ParseBool(value);
    else if (key == "xtiled") out.xtiled = ParseBool(value);
    else if (key == "ytiled") out.ytiled = ParseBool(value);
  }
  // The pair form succeeds only when a file or res key was given; the other fields stay filled
  // either way.
  return !out.file.empty();
}

namespace {

// The area is multiplied in 64 bits because two sides of 32767 would overflow int. Example:
// 4096x4096 is 16777216 pixels, exactly the limit, so it is still allowed.
bool ImageSizeAllowed(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         static_cast<long long>(width) * height <= kMaxImagePixels;
}

// Filled by the size-prepared handler and read after the loader is closed; the sizes feed the
// refusal log line.
struct SizeCheck {
  int width = 0;
  int height = 0;
  bool refused = false;
};

// Runs once the header is read, before the loader allocates any pixels.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  if (!ImageSizeAllowed(width, height)) {
    check->refused = true;
    // A requested size of 0 x 0 makes the loaders stop before allocating (as gdk's own header probe does).
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

void LogRefusedSize(int width, int height) {
  LOG(INFO) << " UI: image of " << width << "x" << height << " pixels refused (at most " << kMaxImageSide
            << " a side and " << kMaxImagePixels << " pixels)";
}

}  // namespace

// All bytes go in one write, then the loader is closed. Both calls must succeed and the size check
// must pass before the pixbuf is taken. The pixbuf belongs to the loader, so one unref of the
// loader on each path releases both.
std::shared_ptr<ImageData> DecodeImage(const std::string& bytes, bool hasMask, Color mask) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &check);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // Freed and reset to null, because glib requires an empty GError slot before it is passed to
  // close.
  if (error != nullptr) {
    g_error_free(error);
    error = nullptr;
  }
  // Close runs even after a failed write, so the loader is always finished; `&& ok` keeps the
  // write failure.
  ok = gdk_pixbuf_loader_close(loader, &error) && ok;
  if (error != nullptr) g_error_free(error);
  GdkPixbuf* pixbuf = ok && !check.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    if (check.refused) LogRefusedSize(check.width, check.height);
    g_object_unref(loader);
    return nullptr;
  }
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // Checked again on the decoded pixbuf in case the size-prepared check did not run. The loop
  // below reads at least three bytes of RGB per pixel.
  if (!ImageSizeAllowed(w, h) || channels < 3) {
    LogRefusedSize(w, h);
    g_object_unref(loader);
    return nullptr;
  }
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  // Wrapping the surface at once lets every later early return release it through ImageData's
  // destructor.
  auto image = std::make_shared<ImageData>();
  image->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  image->width = w;
  image->height = h;
  // Out of memory (or a size cairo refuses) gives an error surface without pixels, never null.
  if (cairo_surface_status(image->surface) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_data(image->surface) == nullptr) {
    LOG(INFO) << " UI: image of " << w << "x" << h << " pixels refused: no drawing surface ("
              << cairo_status_to_string(cairo_surface_status(image->surface)) << ")";
    g_object_unref(loader);
    return nullptr;
  }
  // Direct pixel access needs a flush before writing and mark_dirty after it.
  cairo_surface_flush(image->surface);
  unsigned char* dst = cairo_image_surface_get_data(image->surface);
  const int dstStride = cairo_image_surface_get_stride(image->surface);
  // Only the RGB bits of `mask` are compared; its alpha byte is ignored.
  const std::uint32_t maskRgb = mask & 0x00FFFFFF;
  for (int y = 0; y < h; ++y) {
    const guchar* s = src + static_cast<std::ptrdiff_t>(y) * stride;
    auto* d = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * dstStride);
    for (int x = 0; x < w; ++x, s += channels) {
      // Cairo wants premultiplied colour in native 32-bit words. Example: r = 200 at a = 128
      // becomes 200 * 128 / 255 = 100.
      std::uint32_t r = s[0], g = s[1], b = s[2];
      std::uint32_t a = channels == 4 ? s[3] : 255;
      // A masked pixel gets alpha 0 and so ends up all zero.
      if (hasMask && ((r << 16) | (g << 8) | b) == maskRgb) a = 0;
      r = r * a / 255;
      g = g * a / 255;
      b = b * a / 255;
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(image->surface);
  g_object_unref(loader);
  return image;
}

// The tag goes before the last dot of the file part; with no dot there it is appended. Example:
// "a.d/btn" with scale 2 gives "a.d/btn@2x".
std::string ScaledImageName(const std::string& name, int scale) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  const std::string tag = "@" + std::to_string(scale) + "x";
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

// The key folds case and backslashes, so "Skin\Btn.PNG" and "skin/btn.png" share an entry; every
// scale of 2 or more shares the "|@2" key. A hit returns at once, including a remembered null.
std::shared_ptr<ImageData> ImageCache::Get(const std::string& name, bool hasMask, Color mask, int scale) {
  std::string key = ToLower(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  if (hasMask) key += "|" + std::to_string(mask);
  if (scale >= 2) key += "|@2";
  auto it = m_images.find(key);
  if (it != m_images.end()) return it->second;
  std::string bytes;
  // 2x art is looked up only for names that do not start with '/'. A picture under 2x2 would halve
  // to nothing, so it falls back to the 1x one.
  if (scale >= 2 && !name.empty() && name[0] != '/' && ReadResource(ScaledImageName(name, 2), bytes)) {
    std::shared_ptr<ImageData> image = DecodeImage(bytes, hasMask, mask);
    if (image && image->width >= 2 && image->height >= 2) {
      // Example: a 96x64 picture becomes 48x32 logical, and cairo draws its pixels at that size.
      cairo_surface_set_device_scale(image->surface, 2, 2);
      image->width /= 2;
      image->height /= 2;
      image->scale = 2;
      m_images[key] = image;
      return image;
    }
    LOG(INFO) << " UI: 2x image not loaded: " << ScaledImageName(name, 2);
    bytes.clear();
  }
  bool found = ReadResource(name, bytes);
  // An absolute path the resources lack is read from disk, capped at kMaxResourceFileBytes.
  if (!found && !name.empty() && name[0] == '/') {
    std::string why;
    found = ReadRegularFile(name, kMaxResourceFileBytes, bytes, &why);
    if (!found) LOG(INFO) << " UI: image file " << name << " refused: " << why;
  }
  std::shared_ptr<ImageData> image = found ? DecodeImage(bytes, hasMask, mask) : nullptr;
  if (!image) {
    LOG(INFO) << " UI: image not loaded: " << name;
  }
  // Missing images are remembered too, so a broken layout does not retry on every paint.
  m_images[key] = image;
  return image;
}

// Uses Get's key folding and drops the plain entry plus every mask and 2x variant, since all of
// them start with the key followed by '|'.
void ImageCache::Remove(const std::string& name) {
  std::string key = ToLower(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  for (auto it = m_images.begin(); it != m_images.end();) {
    if (it->first == key || it->first.rfind(key + "|", 0) == 0) it = m_images.erase(it);
    else ++it;
  }
}

namespace {

// Copies the picture part `src` into the window part `dst`, stretched (or tiled).
void Blit(cairo_t* cr, cairo_surface_t* surface, const Rect& src, const Rect& dst, double alpha, bool xt, bool yt) {
  // Empty rectangles draw nothing; the clip keeps tiling and smoothing inside dst.
  if (src.IsEmpty() || dst.IsEmpty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, dst.left, dst.top, dst.Width(), dst.Height());
  cairo_clip(cr);
  if (xt || yt) {
    cairo_surface_t* part = cairo_surface_create_for_rectangle(surface, src.left, src.top, src.Width(), src.Height());
    if (cairo_surface_status(part) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(part);
      cairo_restore(cr);
      return;
    }
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(part);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t m;
    // Tiled directions repeat at 1:1, and the others stretch. The matrix maps window to pattern
    // space. Example: a 10-wide part over a 40-wide dst gives sx = 0.25, so x = dst.left + 40
    // lands on 10.
    const double sx = xt ? 1.0 : static_cast<double>(src.Width()) / dst.Width();
    const double sy = yt ? 1.0 : static_cast<double>(src.Height()) / dst.Height();
    cairo_matrix_init_scale(&m, sx, sy);
    cairo_matrix_translate(&m, -dst.left, -dst.top);
    cairo_pattern_set_matrix(pat, &m);
    cairo_set_source(cr, pat);
    cairo_paint_with_alpha(cr, alpha);
    cairo_pattern_destroy(pat);
    cairo_surface_destroy(part);
  } else {
    // A sub-surface keeps the smoothing of a stretched part from bleeding in its neighbours
    // (the red frame of a nine-grid must not tint its white centre).
    cairo_surface_t* part = cairo_surface_create_for_rectangle(surface, src.left, src.top, src.Width(), src.Height());
    if (cairo_surface_status(part) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(part);
      cairo_restore(cr);
      return;
    }
    cairo_translate(cr, dst.left, dst.top);
    cairo_scale(cr, static_cast<double>(dst.Width()) / src.Width(), static_cast<double>(dst.Height()) / src.Height());
    cairo_set_source_surface(cr, part, 0, 0);
    // Pixel art (button strips) must stay crisp when drawn 1:1; scaled parts are smoothed.
    if (dst.Width() == src.Width() && dst.Height() == src.Height()) {
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    } else {
      // PAD extends the part's edge pixels, so smoothing at its border samples the part rather
      // than transparency.
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    }
    cairo_paint_with_alpha(cr, alpha);
    cairo_surface_destroy(part);
  }
  cairo_restore(cr);
}

}  // namespace

namespace {

int ClampToInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// Splits `length` pixels into a leading and a trailing corner: each at least 0, together at most
// `length`. `fit` shrinks both in proportion (a destination smaller than its corners); otherwise
// the trailing one gives way (a picture smaller than the corners asked for).
void FitCorners(int length, int& lead, int& trail, bool fit) {
  lead = std::max(0, lead);
  trail = std::max(0, trail);
  if (static_cast<long long>(lead) + trail <= length) return;
  if (fit) {
    const long long sum = static_cast<long long>(lead) + trail;
    // Example: length 10 with lead 8 and trail 12 gives lead 10 * 8 / 20 = 4 and trail 6; the
    // trailing side takes the rounding remainder.
    lead = static_cast<int>(static_cast<long long>(length) * lead / sum);
    trail = length - lead;
  } else {
    // Example: length 10 with lead 8 and trail 12 keeps lead 8 and cuts trail to 2.
    lead = std::min(lead, length);
    trail = length - lead;
  }
}

}  // namespace

void DrawImage(cairo_t* cr, const ImageData& image, const Rect& rc, const ImageSpec& spec) {
  if (image.surface == nullptr) return;
  Rect src = spec.source;
  // An empty source means the whole picture; a source outside the picture draws nothing.
  if (src.IsEmpty()) src = {0, 0, image.width, image.height};
  src = src.Intersect({0, 0, image.width, image.height});
  if (src.IsEmpty()) return;
  Rect dst = rc;
  if (spec.hasDest) {
    // In 64 bits: a layout's dest is not trusted to stay clear of int overflow.
    dst = {ClampToInt(static_cast<long long>(rc.left) + spec.dest.left),
           ClampToInt(static_cast<long long>(rc.top) + spec.dest.top),
           ClampToInt(static_cast<long long>(rc.left) + spec.dest.right),
           ClampToInt(static_cast<long long>(rc.top) + spec.dest.bottom)};
    // dest can only shrink the control's rectangle, never reach outside it.
    dst = dst.Intersect(rc);
  }
  if (dst.IsEmpty()) return;
  const double alpha = spec.fade / 255.0;
  const Rect& c = spec.corner;
  if (c.left <= 0 && c.top <= 0 && c.right <= 0 && c.bottom <= 0) {
    Blit(cr, image.surface, src, dst, alpha, spec.xtiled, spec.ytiled);
    return;
  }
  // Nine-grid: corners keep their size, edges stretch along one axis, the centre along both.
  // Corners are first cut to the picture part, then shrunk to fit the destination.
  int sl = c.left, sr = c.right, st = c.top, sb = c.bottom;
  // Example: corners 4 and 4 over a 6-wide destination become 3 and 3.
  FitCorners(src.Width(), sl, sr, false);
  FitCorners(src.Height(), st, sb, false);
  int dl = sl, dr = sr, dt = st, db = sb;
  FitCorners(dst.Width(), dl, dr, true);
  FitCorners(dst.Height(), dt, db, true);
  // Four boundaries per axis give three cells: leading corner, stretched edge or centre, trailing
  // corner.
  const int sx[4] = {src.left, src.left + sl, src.right - sr, src.right};
  const int sy[4] = {src.top, src.top + st, src.bottom - sb, src.bottom};
  const int dx[4] = {dst.left, dst.left + dl, dst.right - dr, dst.right};
  const int dy[4] = {dst.top, dst.top + dt, dst.bottom - db, dst.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Only the centre cell honours hole and the tiling flags.
      if (row == 1 && col == 1 && spec.hole) continue;
      Blit(cr, image.surface, {sx[col], sy[row], sx[col + 1], sy[row + 1]},
           {dx[col], dy[row], dx[col + 1], dy[row + 1]}, alpha, spec.xtiled && row == 1 && col == 1,
           spec.ytiled && row == 1 && col == 1);
    }
  }
}

}  // namespace kv::ui
