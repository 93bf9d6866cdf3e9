/*
 * Checks one name against the plain-component rules in a fixed order and returns the first rule it
 * breaks.
 */
#include "util/path_component.h"

namespace kv::util {

const char* PathComponentProblem(const std::wstring& text, std::size_t maxChars) {
  if (text.empty()) return "empty";
  if (text.size() > maxChars) return "too long";
  if (text == L".") return "\".\"";
  // Any occurrence counts, so "a..b" is rejected as well as "..".
  if (text.find(L"..") != std::wstring::npos) return "holds \"..\"";
  for (const wchar_t c : text) {
    if (c == L'/') return "holds \"/\"";
    if (c == L'\\') return "holds \"\\\"";
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return "holds a control character";
  }
  if (text.back() == L' ') return "ends with a blank";
  return nullptr;
}

}  // namespace kv::util
