/*
 * Decides whether an image file can be drawn, in two stages. A header read gives the format and
 * the dimensions, which are checked against the format allow-list and the size limits. Only then
 * is the whole file decoded, and the decoded pixbuf is released at once. Each refusal writes its
 * reason through SetWhy.
 */
#include "platform/image_probe.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace kv::platform {
namespace {

bool IsDrawableFormat(GdkPixbufFormat* format) {
  if (format == nullptr) return false;
  // The format name is a newly allocated copy, freed after the comparison whichever way it ends.
  gchar* name = gdk_pixbuf_format_get_name(format);
  bool ok = false;
  if (name != nullptr) {
    for (const char* allowed : {"png", "jpeg", "gif", "bmp"}) {
      if (std::strcmp(name, allowed) == 0) ok = true;
    }
  }
  g_free(name);
  return ok;
}

void SetWhy(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

}  // namespace

bool ImageFileDecodes(const std::string& path, std::string* why) {
  int width = 0;
  int height = 0;
  // Cheap header look first: the format and the dimensions, without decoding any pixels.
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  if (!IsDrawableFormat(format)) {
    SetWhy(why, "not a PNG, JPEG, GIF or BMP image");
    return false;
  }
  if (width <= 0 || height <= 0 || width > kMaxProbeImageSide || height > kMaxProbeImageSide ||
      static_cast<long long>(width) * height > kMaxProbeImagePixels) {
    SetWhy(why, "image size " + std::to_string(width) + "x" + std::to_string(height) + " refused (at most " +
                    std::to_string(kMaxProbeImageSide) + " a side and " + std::to_string(kMaxProbeImagePixels) +
                    " pixels)");
    return false;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    // A decode failure without a GError message still gets a reason. The error is freed only after
    // its message has been copied.
    SetWhy(why, error != nullptr && error->message != nullptr ? error->message : "decode failed");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  g_object_unref(pixbuf);
  return true;
}

}  // namespace kv::platform
