#include "util/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "util/china_time.h"
#include "util/md5.h"
#include "util/url.h"

using namespace FuntionImpl;

TEST(Text, Utf8RoundTripAndInvalidInput) {
  const std::wstring wide = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(WideToUtf8(wide), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));  // embedded nulls stay
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

// The one replacement policy: every maximal ill-formed part reads as one U+FFFD, and whatever is
// not a scalar value is written as U+FFFD.
TEST(Text, Utf8ReplacementPolicy) {
  const std::wstring R = L"\uFFFD";
  const struct {
    const char* utf8;
    std::wstring wide;
  } decode[] = {
      {"\xC3\xA9\xE4\xB8\xAD", L"\u00e9\u4e2d"},          // valid two- and three-byte
      {"\xF0\x9F\x98\x80", L"\U0001F600"},                  // valid four-byte
      {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},                  // the last scalar value
      {"\xED\xA0\x80x", R + R + R + L"x"},                  // lone high surrogate, encoded
      {"\xED\xBF\xBF", R + R + R},                          // lone low surrogate, encoded
      {"a\xE4\xB8", L"a" + R},                              // truncated at the end
      {"\xC3", R},                                          // truncated two-byte
      {"\xF0\x9F\x98x", R + L"x"},                          // truncated before ASCII
      {"\xE4\xB8\xE4\xB8\xAD", R + L"\u4e2d"},              // truncated before a lead byte
      {"\xC0\xAF", R + R},                                  // overlong "/" (C0 never starts)
      {"\xE0\x80\xAF", R + R + R},                          // overlong three-byte
      {"\xF0\x80\x80\xAF", R + R + R + R},                  // overlong four-byte
      {"\xF4\x90\x80\x80", R + R + R + R},                  // beyond U+10FFFF
      {"\x80", R},                                          // stray continuation
      {"\xFF\xFE", R + R},                                  // bytes that never occur
  };
  for (const auto& c : decode) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;

  const struct {
    std::wstring wide;
    std::string utf8;
  } encode[] = {
      {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xEF\xBF\xBD"},   // lone high surrogate
      {std::wstring(1, static_cast<wchar_t>(0xDC00)) + L"x", "\xEF\xBF\xBDx"},  // lone low
      {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"},  // beyond U+10FFFF
      {L"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : encode) EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.utf8;
}

TEST(Text, CallerBuffersAreNeverOverrun) {
  char narrow[8];
  std::memset(narrow, 'Z', sizeof narrow);
  EXPECT_EQ(WideToAnsi(L"abc", nullptr, 10), nullptr);
  EXPECT_EQ(WideToAnsi(L"abc", narrow, 0), nullptr);
  EXPECT_STREQ(WideToAnsi(L"abc", narrow, 4), "abc");
  // "é" takes two bytes: with room for 4 bytes only "ab" and the terminator fit whole.
  std::memset(narrow, 'Z', sizeof narrow);
  EXPECT_STREQ(WideToAnsi(L"ab\u00e9d", narrow, 4), "ab");
  EXPECT_EQ(narrow[4], 'Z');
  EXPECT_STREQ(WideToAnsi(nullptr, narrow, 4), "");

  wchar_t wide[4];
  wide[3] = L'Z';
  EXPECT_EQ(AnsiToWide("abc", nullptr, 4), nullptr);
  EXPECT_STREQ(AnsiToWide("abcdef", wide, 3, kCodePageUtf8), L"ab");
  EXPECT_EQ(wide[3], L'Z');
  EXPECT_STREQ(AnsiToWide("\xC3\xA9", wide, 4), L"\u00e9");
}

TEST(Text, ReplaceAll) {
  struct Case {
    std::wstring text, what, with, result;
    int count;
  } cases[] = {
      {L"aaa", L"a", L"aa", L"aaaaaa", 3},
      {L"C:/a/b", L"/", L"\\", L"C:\\a\\b", 2},
      {L"", L"a", L"b", L"", 0},
      {L"abc", L"", L"x", L"abc", 0},
      {L"abab", L"ab", L"", L"", 2},
  };
  for (Case k : cases) {
    EXPECT_EQ(ReplaceAll(k.text, k.what, k.with), k.count);
    EXPECT_EQ(k.text, k.result);
  }
}

TEST(Text, StripTimePrefix) {
  EXPECT_EQ(StripTimePrefix(L"2026-12-14 09:30:10 x"), L"x");
  EXPECT_EQ(StripTimePrefix(std::wstring(20, L'2')), L"");
  EXPECT_EQ(StripTimePrefix(L"1026-12-14 09:30:10 x"), L"");
  EXPECT_EQ(StripTimePrefix(L""), L"");
}

TEST(Md5, KnownDigests) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex(std::string("\0\xff", 2)).size(), 32u);
}

TEST(Url, CdnStyle) {
  struct Case {
    const char* url;
    bool cdn;
  } cases[] = {
      {"https://dl.kestravian.com/a.exe", true},
      {"https://cdn.kestravian.com/a.exe", true},
      {"https://download.kestravian.com/a.exe", false},
      {"https://origin.kestravian.com/x//cdn.y/a.exe", true},
      {"https://CDN.kestravian.com/a.exe", false},
      {"https://cdnx.kestravian.com/a.exe", false},
      {"", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(IsCdnUrl(std::string(k.url)), k.cdn) << k.url;
    EXPECT_EQ(IsCdnUrl(Utf8ToWide(k.url)), k.cdn) << k.url;
  }
}

TEST(Url, DownloadHostIsTheLowerCasedTextAroundTheFirstDot) {
  const std::vector<std::pair<std::wstring, std::wstring>> table = {
      {L"https://DL.Kestravian.COM/pkg/vexel.exe", L"dl.kestravian.com"},
      {L"http://127.0.0.1:8080/pkg.exe", L"127.0.0.1:8080"},  // the port stays part of the host
      {L"https://cdn.kestravian.com", L""},                    // no "/" after the first "."
      {L"", L""},
      {L"no-dot/at/all", L""},
      {L"kestravian.com/pkg.exe", L""},                        // no "/" before the first "."
  };
  for (const auto& [url, host] : table) EXPECT_EQ(host, GetDownloadHost(url)) << WideToUtf8(url);
}

TEST(ChinaTime, FixedUtcPlusEight) {
  using namespace std::chrono;
  // 2026-12-31 16:30:05 UTC is already the next year in UTC+8.
  const auto t = sys_days(year(2026) / 12 / 31) + hours(16) + minutes(30) + seconds(5) + milliseconds(999);
  EXPECT_EQ(FormatChinaTime(t), "2027-01-01 00:30:05");
  // A summer date: no daylight saving shift.
  EXPECT_EQ(FormatChinaTime(sys_days(year(2026) / 7 / 1) + hours(3)), "2026-07-01 11:00:00");
  EXPECT_EQ(GetChinaTimeText().size(), 19u);
}
