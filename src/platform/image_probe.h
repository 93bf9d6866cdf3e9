// Whether a file on disk is an image the installer's window can draw.
#pragma once

#include <string>

namespace kv::platform {

// Images larger than this in either direction are refused without decoding them: a hostile
// server could otherwise hand us a small file that expands to gigabytes of pixels.
inline constexpr int kMaxProbeImageSide = 16384;

// True when `path` (UTF-8) fully decodes as a PNG, JPEG, GIF or BMP image (the formats the banner
// carousel draws). On false, `why` (when not null) receives a short reason for the log.
bool ImageFileDecodes(const std::string& path, std::string* why = nullptr);

}  // namespace kv::platform
