#include "platform/utf8_text.h"

#include <gtest/gtest.h>

using namespace kv::platform;

// The codec itself is tested with util (Text.Utf8ReplacementPolicy).
TEST(Utf8Text, Utf16Length) {
  EXPECT_EQ(Utf16Length(L""), 0u);
  EXPECT_EQ(Utf16Length(L"a\u00E9\u4E2D"), 3u);
  EXPECT_EQ(Utf16Length(L"a\U0001F600"), 3u);  // beyond the basic plane: a surrogate pair
}
