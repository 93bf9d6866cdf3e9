// The text markup of the language files, and links found by index where they are drawn.
#include <gtest/gtest.h>

#include "ui/test_window.h"

namespace kv::ui {
namespace {

TEST(MarkupTest, ParsesTagsIntoPlainTextRunsAndLinks) {
  struct Case {
    const char* text;
    const char* plain;
    std::size_t links;
  };
  // Each row: input, the text shown, how many links.
  const Case cases[] = {
      {"plain", "plain", 0},
      {"{f 1}You have{/c}{/f}", "You have", 0},               // a closer without opener is ignored
      {"a{n}b", "a\nb", 0},                                     // line break
      {"a{n}{/n}b", "a\nb", 0},                                 // {/n} accepted and ignored
      {"x{p}para{/p}y", "x\npara\ny", 0},                       // paragraph starts and ends a line
      {"{p}first{/p}", "first\n", 0},                           // no empty line at the very start
      {"I agree {a}Privacy{/a} and {a}Terms{/a}.", "I agree Privacy and Terms.", 2},
      {"{a http://x.invalid/}go{/a}", "go", 1},
      {"{c #FF4778FF}40%{/c}", "40%", 0},
      {"{unknown}kept", "{unknown}kept", 0},                    // not a tag: shown as written
      {"open {brace", "open {brace", 0},
      {"{u}{b}{i}{s}all{/s}{/i}{/b}{/u}", "all", 0},
  };
  for (const Case& c : cases) {
    MarkupText m = ParseMarkup(c.text);
    EXPECT_EQ(m.plain, c.plain) << c.text;
    EXPECT_EQ(m.links.size(), c.links) << c.text;
    std::size_t covered = 0;
    for (const MarkupRun& r : m.runs) {
      EXPECT_EQ(r.start, covered) << c.text;
      covered = r.end;
    }
    EXPECT_EQ(covered, m.plain.size()) << c.text;
  }
}

TEST(MarkupTest, RunsCarryFontColourUnderlineAndLinkIndex) {
  MarkupText m = ParseMarkup("{f 2}{c #FF112233}A{/c}{u}B{/u}{/f}{a t}C{/a}");
  ASSERT_EQ(m.plain, "ABC");
  ASSERT_EQ(m.runs.size(), 3u);
  EXPECT_EQ(m.runs[0].fontId, 2);
  EXPECT_EQ(m.runs[0].color, 0xFF112233u);
  EXPECT_TRUE(m.runs[1].underline);
  EXPECT_EQ(m.runs[1].color, 0u);
  EXPECT_EQ(m.runs[2].fontId, -1);
  EXPECT_EQ(m.runs[2].link, 0);
  ASSERT_EQ(m.links.size(), 1u);
  EXPECT_EQ(m.links[0].target, "t");
  EXPECT_EQ(m.links[0].start, 2u);
  EXPECT_EQ(m.links[0].end, 3u);
  EXPECT_FALSE(m.runs[2].linkColored);
  // A colour opened inside a link is the link's own colour; one opened outside is not.
  MarkupText inside = ParseMarkup("{a}{c #FF4778FF}P{/c}{/a}");
  ASSERT_EQ(inside.runs.size(), 1u);
  EXPECT_TRUE(inside.runs[0].linkColored);
  MarkupText outside = ParseMarkup("{c #FF666666}{a}P{/a}{/c}");
  ASSERT_EQ(outside.runs.size(), 1u);
  EXPECT_FALSE(outside.runs[0].linkColored);
}

TEST(MarkupTest, LinksAreHitByIndexWhereTheyAreDrawn) {
  TextStyle st;
  st.font = {"DejaVu Sans", 14, false, false, false};
  st.markup = true;
  st.format = DT_LEFT | DT_SINGLELINE;
  const std::string text = "Read {a}Privacy{/a} and {a}Terms{/a}.";
  const Rect rc{0, 0, 400, 30};
  TextStyle plain;
  plain.font = st.font;
  // Measure where each word lies by measuring the text before it.
  const int readW = MeasureText(-1, "Read ", plain).cx;
  const int privacyW = MeasureText(-1, "Privacy", plain).cx;
  const int andW = MeasureText(-1, " and ", plain).cx;
  const int y = MeasureText(-1, "Read", plain).cy / 2;
  EXPECT_EQ(HitTestLink(rc, text, st, {2, y}), -1);                                  // "Read"
  EXPECT_EQ(HitTestLink(rc, text, st, {readW + privacyW / 2, y}), 0);                // "Privacy"
  EXPECT_EQ(HitTestLink(rc, text, st, {readW + privacyW + andW / 2, y}), -1);        // " and "
  EXPECT_EQ(HitTestLink(rc, text, st, {readW + privacyW + andW + 5, y}), 1);         // "Terms"
  EXPECT_EQ(HitTestLink(rc, text, st, {350, y}), -1);                                // past the end
  st.markup = false;
  EXPECT_EQ(HitTestLink(rc, text, st, {readW + privacyW / 2, y}), -1);               // without showhtml
}

TEST(MarkupTest, WrappedTextIsTallerThanOneLine) {
  TextStyle st;
  st.font = {"DejaVu Sans", 12, false, false, false};
  st.format = DT_WORDBREAK;
  const Size one = MeasureText(1000, "one two three four five six", st);
  const Size wrapped = MeasureText(60, "one two three four five six", st);
  EXPECT_GT(wrapped.cy, one.cy * 2);
  EXPECT_LE(wrapped.cx, 60);
}

}  // namespace
}  // namespace kv::ui
