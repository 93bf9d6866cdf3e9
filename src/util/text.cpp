#include "util/text.h"

#include <cstdint>

namespace FuntionImpl {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Appends the UTF-8 form of one wide character (U+FFFD for a value that is not a scalar value).
void AppendUtf8(std::string& out, wchar_t wc) {
  std::uint32_t cp = static_cast<std::uint32_t>(wc);
  if (!IsScalarValue(cp)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one character starting at `s[i]` (i < n) and advances `i`. Every ill-formed part becomes
// one U+FFFD: a byte that cannot start a character, or the longest start of a character that
// breaks off (the next byte is not a continuation allowed there, or the text ends) is replaced as
// a whole and decoding resumes at the byte that broke it off. The allowed second-byte ranges rule
// out overlong forms, surrogates and values past U+10FFFF. This is the replacement practice of
// Unicode's conformance chapter and of the WHATWG Encoding Standard, so every decoder that follows
// them agrees with ours on the number of U+FFFD.
wchar_t DecodeOne(const unsigned char* s, std::size_t n, std::size_t& i) {
  const unsigned char b0 = s[i++];
  if (b0 < 0x80) return static_cast<wchar_t>(b0);
  int needed = 0;
  std::uint32_t cp = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;  // below: overlong
    if (b0 == 0xED) upper = 0x9F;  // above: surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;  // below: overlong
    if (b0 == 0xF4) upper = 0x8F;  // above: past U+10FFFF
  } else {
    return static_cast<wchar_t>(kReplacement);
  }
  for (int k = 0; k < needed; ++k) {
    if (i >= n || s[i] < lower || s[i] > upper) return static_cast<wchar_t>(kReplacement);
    cp = (cp << 6) | (s[i++] & 0x3F);
    lower = 0x80, upper = 0xBF;
  }
  return static_cast<wchar_t>(cp);
}

}  // namespace

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) AppendUtf8(out, wc);
  return out;
}

std::wstring Utf8ToWide(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t i = 0;
  while (i < utf8.size()) out += DecodeOne(s, utf8.size(), i);
  return out;
}

char* WideToAnsi(const wchar_t* wide, char* buffer, std::size_t bufferSize) {
  if (buffer == nullptr || bufferSize == 0) return nullptr;
  std::size_t used = 0;
  if (wide != nullptr) {
    std::string one;
    for (const wchar_t* p = wide; *p != L'\0'; ++p) {
      one.clear();
      AppendUtf8(one, *p);
      if (used + one.size() + 1 > bufferSize) break;  // keep room for the terminator
      one.copy(buffer + used, one.size());
      used += one.size();
    }
  }
  buffer[used] = '\0';
  return buffer;
}

wchar_t* AnsiToWide(const char* narrow, wchar_t* buffer, std::size_t bufferCount, unsigned /*codePage*/) {
  if (buffer == nullptr || bufferCount == 0) return nullptr;
  std::size_t used = 0;
  if (narrow != nullptr) {
    const auto* s = reinterpret_cast<const unsigned char*>(narrow);
    const std::size_t n = std::char_traits<char>::length(narrow);
    std::size_t i = 0;
    while (i < n && used + 1 < bufferCount) buffer[used++] = DecodeOne(s, n, i);
  }
  buffer[used] = L'\0';
  return buffer;
}

int ReplaceAll(std::wstring& text, const std::wstring& what, const std::wstring& with) {
  if (text.empty() || what.empty()) return 0;
  int count = 0;
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::wstring::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
    ++count;
  }
  return count;
}

std::wstring StripTimePrefix(const std::wstring& text) {
  if (text.size() > 20 && text[0] == L'2') return text.substr(20);
  return std::wstring();
}

}  // namespace FuntionImpl
