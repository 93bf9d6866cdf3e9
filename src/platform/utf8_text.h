// Measures of wide text for the platform layer. Wide strings hold one code point per wchar_t; the
// UTF-8 codec itself is FuntionImpl::WideToUtf8 / Utf8ToWide (util/text.h).
#pragma once

#include <cstddef>
#include <string>

namespace kv::platform {

// Length in UTF-16 units, the measure Windows buffers use.
std::size_t Utf16Length(const std::wstring& text);

}  // namespace kv::platform
