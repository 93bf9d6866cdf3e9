/*
 * Three percent-encoders sharing one escape routine: EncodeQueryValue for single values, and
 * EscapeGa4Value then EncodeGa4Query for GA4 queries, where the second keeps escapes that the
 * first or EncodeQueryValue already made.
 */
#include "util/percent_encode.h"

#include <cctype>

namespace kv::util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

// Compares ASCII ranges directly, so the result does not depend on the C locale as std::isalnum
// would.
bool IsAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string EncodeQueryValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Example: "a b/é" becomes "a%20b%2f%c3%a9", each UTF-8 byte escaped on its own.
    if (IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string EscapeGa4Value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    if (ch == '%' || ch == '&' || ch == '=') {
      AppendEscaped(out, static_cast<unsigned char>(ch));
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string EncodeGa4Query(std::string_view query) {
  static constexpr std::string_view kKept = "!&'()*-.=_~";
  std::string out;
  out.reserve(query.size() * 3);
  for (std::size_t i = 0; i < query.size(); ++i) {
    const auto c = static_cast<unsigned char>(query[i]);
    if (IsAsciiAlnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(query[i]);
    } else if (c == '%' && i + 2 < query.size() && IsHexDigit(query[i + 1]) && IsHexDigit(query[i + 2])) {
      out.push_back('%');
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace kv::util
