// Whether a file on disk is an image the installer's window can draw.
#pragma once

#include <string>

namespace kv::platform {

// Images larger than this in either direction, or in area, are refused without decoding them: a
// hostile server could otherwise hand us a small file that expands to gigabytes of pixels. The
// carousel shows 650 x 300; 4096 a side and 4 Mpx (16 MiB of decoded pixels) leave room for a
// banner made for twice that scale, or several times larger, and nothing near a gigabyte.
inline constexpr int kMaxProbeImageSide = 4096;
inline constexpr long long kMaxProbeImagePixels = 4LL * 1024 * 1024;

// True when `path` (UTF-8) fully decodes as a PNG, JPEG, GIF or BMP image (the formats the banner
// carousel draws). On false, `why` (when not null) receives a short reason for the log.
bool ImageFileDecodes(const std::string& path, std::string* why = nullptr);

}  // namespace kv::platform
