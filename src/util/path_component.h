// The check for a text from outside (a server reply, a service's JSON) that becomes one folder
// name, one file name or one registry key name.
#pragma once

#include <cstddef>
#include <string>

namespace kv::util {

// Names travel through buffers of 260 UTF-16 units with their terminator (here: characters).
inline constexpr std::size_t kMaxPathComponentChars = 259;

// Why `text` is not one plain path component, or nullptr when it is. A plain component can only
// ever name one entry inside the folder it is joined to: it is not empty and not ".", holds no
// "/", no "\", no "..", no control character (U+0000 to U+001F, U+007F to U+009F), does not end
// with a blank (install paths are trimmed before a launch, which would then look elsewhere) and
// has at most `maxChars` characters. The reason is a short English text for the log.
const char* PathComponentProblem(const std::wstring& text, std::size_t maxChars = kMaxPathComponentChars);

inline bool IsPlainPathComponent(const std::wstring& text, std::size_t maxChars = kMaxPathComponentChars) {
  return PathComponentProblem(text, maxChars) == nullptr;
}

}  // namespace kv::util
