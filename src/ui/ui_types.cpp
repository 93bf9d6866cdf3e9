/*
 * Implements Rect's geometry helpers and the parsers that read layout attribute values. Every
 * parser trims whitespace first and reports malformed text through its return value, not
 * exceptions.
 */
#include "ui/ui_types.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

namespace kv::ui {

Rect Rect::Intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  // Disjoint rectangles, such as {0,0,10,10} and {20,20,30,30}, give an all-zero rectangle instead
  // of one with crossed edges.
  if (r.IsEmpty()) return {};
  return r;
}

Rect Rect::Union(const Rect& o) const {
  if (IsEmpty()) return o;
  if (o.IsEmpty()) return *this;
  return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

Rect Rect::Deflate(const Rect& in) const {
  Rect r{left + in.left, top + in.top, right - in.right, bottom - in.bottom};
  // Clamping keeps Width and Height non-negative when the insets exceed the size: {0,0,10,10}
  // deflated by {6,0,6,0} gives left 6, right 6.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

std::string Trim(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int ParseInt(std::string_view text, int fallback) {
  std::string t = Trim(text);
  // from_chars rejects a leading '+', so it is stripped: "+5" gives 5. Text after the digits is
  // ignored ("12px" gives 12), while "abc" or an out-of-range number gives the fallback.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  int value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || ptr == t.data()) return fallback;
  return value;
}

bool ParseColor(std::string_view text, Color& out) {
  std::string t = Trim(text);
  std::size_t start = 0;
  if (!t.empty() && t[0] == '#') start = 1;
  else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) start = 2;
  else return false;
  const std::size_t digits = t.size() - start;
  // Only 6 or 8 hex digits are accepted; six digits get an opaque alpha, e.g. "#4778FF" becomes
  // 0xFF4778FF.
  if (digits != 6 && digits != 8) return false;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(t.data() + start, t.data() + t.size(), value, 16);
  // The rest must be hex in full, since from_chars alone would stop quietly at a stray character.
  if (ec != std::errc() || ptr != t.data() + t.size()) return false;
  out = digits == 6 ? (0xFF000000u | value) : value;
  return true;
}

namespace {
// Splits "a,b,c" into up to `n` integers; returns how many were present.
int ParseInts(std::string_view text, int* values, int n) {
  int count = 0;
  std::size_t pos = 0;
  while (count < n && pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string part = Trim(text.substr(pos, comma - pos));
    // An empty last field after at least one value ends the list, so "1,2," yields two values; an
    // empty middle field counts as 0.
    if (part.empty() && comma == text.size() && count > 0) break;
    values[count++] = ParseInt(part, 0);
    pos = comma + 1;
  }
  return count;
}
}  // namespace

bool ParseRect(std::string_view text, Rect& out) {
  int v[4] = {0, 0, 0, 0};
  if (Trim(text).empty()) return false;
  // The count is not checked, so missing members keep their zero: "5,6" gives {5,6,0,0}.
  ParseInts(text, v, 4);
  out = {v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseSize(std::string_view text, Size& out) {
  int v[2] = {0, 0};
  if (Trim(text).empty()) return false;
  ParseInts(text, v, 2);
  out = {v[0], v[1]};
  return true;
}

bool ParseBool(std::string_view text) {
  std::string t = ToLower(Trim(text));
  return t == "true" || t == "1";
}

std::uint64_t NowMilliseconds() {
  using namespace std::chrono;
  // steady_clock is monotonic, so timestamps keep their order when the wall clock changes; its
  // epoch is unspecified, so only differences mean anything.
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace kv::ui
