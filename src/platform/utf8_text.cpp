/*
 * Counts the UTF-16 units of wide text: two for each code point from 0x10000 up, one otherwise.
 */
#include "platform/utf8_text.h"

#include <cstdint>

namespace kv::platform {

std::size_t Utf16Length(const std::wstring& text) {
  std::size_t units = 0;
  for (const wchar_t wc : text) units += static_cast<std::uint32_t>(wc) >= 0x10000 ? 2 : 1;
  return units;
}

}  // namespace kv::platform
