#include "platform/utf8_text.h"

#include <gtest/gtest.h>

using namespace kv::platform;

TEST(Utf8Text, EncodesDecodesAndReplacesMalformedBytes) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  const std::vector<Case> roundTrips = {
      {"", L""},
      {"abc", L"abc"},
      {"\xC3\xA9", L"\u00E9"},
      {"\xE4\xB8\xAD", L"\u4E2D"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : roundTrips) {
    EXPECT_EQ(ToUtf8(c.wide), c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8), c.wide);
  }
  const std::vector<Case> malformed = {
      {"\xFF", L"\uFFFD"},                    // never a UTF-8 byte
      {"\xC3", L"\uFFFD"},                    // cut short at the end
      {"\xE4\xB8x", L"\uFFFD\uFFFDx"},        // cut short before another character
      {"\xC0\xAF", L"\uFFFD\uFFFD"},          // overlong "/"
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const Case& c : malformed) EXPECT_EQ(FromUtf8(c.utf8), c.wide) << c.utf8;
  // A lone surrogate survives the round trip; a value beyond Unicode does not.
  const std::wstring lone(1, static_cast<wchar_t>(0xDC00));
  EXPECT_EQ(FromUtf8(ToUtf8(lone)), lone);
  EXPECT_EQ(ToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16Length(L"a\U0001F600"), 3u);
}
