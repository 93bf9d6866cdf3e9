// UTF-8 <-> wide text for the platform layer. Wide strings hold one code point per wchar_t.
#pragma once

#include <string>

namespace kv::platform {

// Encodes every code point below 0x110000, lone surrogates included (so that any wide text
// round-trips through a file); a larger value becomes U+FFFD.
std::string ToUtf8(const std::wstring& text);

// Decodes UTF-8 (and the surrogate encodings ToUtf8 writes); a malformed byte becomes U+FFFD.
std::wstring FromUtf8(const std::string& text);

// Length in UTF-16 units, the measure Windows buffers use.
std::size_t Utf16Length(const std::wstring& text);

}  // namespace kv::platform
