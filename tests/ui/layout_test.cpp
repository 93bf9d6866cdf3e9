// Layout geometry of the test skin in the headless back end: fixed and stretching sizes, float
// positions, padding, inset, child padding, tab pages and visibility.
#include <gtest/gtest.h>

#include "ui/test_window.h"

namespace kv::ui {
namespace {

using test::TestWindow;

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHeadless();
    test::UseTestSkin();
    ASSERT_TRUE(w.Create(nullptr, "test", 0, 0));
    w.Layout();
  }
  Rect Pos(const std::string& name) {
    CControlUI* c = w.FindControl(name);
    EXPECT_NE(c, nullptr) << name;
    return c ? c->GetPos() : Rect{};
  }
  TestWindow w;
};

TEST_F(LayoutTest, BoxRulesPlaceEveryControlOfTheSkin) {
  // name, expected rectangle; the comment says which rule fixes it.
  const std::vector<std::pair<std::string, Rect>> cases = {
      {"root", {0, 0, 400, 300}},              // the layout's window size
      {"top", {10, 10, 390, 50}},              // inset 10, fixed height 40
      {"title", {10, 10, 110, 50}},            // fixed width, full cross size
      {"spacer", {114, 10, 342, 50}},          // stretch takes what fixed children and gaps leave
      {"minbtn", {346, 20, 366, 40}},          // child padding 4, top padding 10, fixed 20x20
      {"closebtn", {370, 20, 390, 40}},
      {"tabs", {10, 55, 390, 175}},            // after the 5-pixel child padding
      {"page0", {10, 55, 390, 175}},           // a page fills its tab layout
      {"linktext", {15, 60, 385, 90}},         // page inset 5
      {"opt1", {15, 93, 75, 113}},             // page child padding 3
      {"opt2", {81, 93, 141, 113}},            // row child padding 6
      {"edit", {15, 116, 165, 140}},
      {"combo", {171, 116, 291, 140}},
      {"floathost", {10, 180, 390, 240}},
      {"pad", {30, 190, 360, 235}},            // a stacked child inside its padding 20,10,30,5
      {"floater", {20, 185, 60, 205}},         // float: pos relative to the parent's corner
      {"circle", {350, 190, 390, 230}},
      {"bottom", {10, 245, 390, 290}},         // the stretching last row takes the rest
      {"okbtn", {10, 250, 90, 285}},           // row inset 0,5,0,5
      {"bmp", {100, 250, 120, 270}},           // fixed 20x20 sits at the start across the row
      {"included", {130, 250, 220, 285}},      // an Include inserted in place
      {"markuplabel", {230, 250, 330, 285}},   // stretching, held at its max width 100
  };
  for (const auto& [name, rc] : cases) {
    EXPECT_EQ(Pos(name), rc) << name;
  }
}

TEST_F(LayoutTest, UnknownTagIsSkippedAndUnknownAttributesIgnored) {
  EXPECT_EQ(w.FindControl("madeup"), nullptr);
  EXPECT_NE(w.FindControl("markuplabel"), nullptr);
}

TEST_F(LayoutTest, TabLayoutShowsOnePageAtATime) {
  auto* tabs = w.Find<CTabLayoutUI>("tabs");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_TRUE(w.FindControl("edit")->IsVisible());
  EXPECT_FALSE(w.FindControl("progress")->IsVisible());

  EXPECT_TRUE(tabs->SelectItem(1));
  w.Layout();
  EXPECT_FALSE(w.FindControl("edit")->IsVisible());
  EXPECT_TRUE(w.FindControl("progress")->IsVisible());
  EXPECT_EQ(Pos("progress"), (Rect{10, 55, 390, 61}));
  EXPECT_EQ(Pos("vprogress"), (Rect{10, 125, 20, 175}));
  // Controls of a hidden page are not hit.
  EXPECT_EQ(w.GetPaintManager().FindControl(Point{20, 120}), w.FindControl("rich"));

  EXPECT_FALSE(tabs->SelectItem(2));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_TRUE(tabs->SelectItem(0));
  EXPECT_TRUE(w.FindControl("edit")->IsVisible());
}

TEST_F(LayoutTest, HiddenControlsTakeNoSpace) {
  EXPECT_FALSE(w.FindControl("hidden")->IsVisible());
  w.FindControl("top")->SetVisible(false);
  w.Layout();
  EXPECT_EQ(Pos("tabs"), (Rect{10, 10, 390, 130}));
  EXPECT_EQ(Pos("bottom"), (Rect{10, 200, 390, 290}));  // gains 40 + 5
  // Children of a hidden container report themselves hidden too.
  EXPECT_FALSE(w.FindControl("minbtn")->IsVisible());
  w.FindControl("top")->SetVisible(true);
  w.Layout();
  EXPECT_EQ(Pos("tabs"), (Rect{10, 55, 390, 175}));
  EXPECT_TRUE(w.FindControl("minbtn")->IsVisible());
}

TEST_F(LayoutTest, FixedSizeChangesAndResizeRelayout) {
  w.FindControl("tabs")->SetFixedHeight(100);
  w.Layout();
  EXPECT_EQ(Pos("floathost"), (Rect{10, 160, 390, 220}));
  w.ResizeClient(500, 400);
  w.Layout();
  EXPECT_EQ(Pos("root"), (Rect{0, 0, 500, 400}));
  EXPECT_EQ(Pos("spacer"), (Rect{114, 10, 442, 50}));
  EXPECT_EQ(w.GetWindowRect().Width(), 500);
}

TEST_F(LayoutTest, ContainerEditingKeepsTheTreeConsistent) {
  auto* bottom = w.Find<CHorizontalLayoutUI>("bottom");
  ASSERT_NE(bottom, nullptr);
  auto* extra = new CButtonUI;
  extra->SetName("added");
  extra->SetFixedWidth(30);
  EXPECT_TRUE(bottom->AddAt(extra, 0));
  w.Layout();
  EXPECT_EQ(Pos("added"), (Rect{10, 250, 40, 285}));
  EXPECT_EQ(Pos("okbtn"), (Rect{50, 250, 130, 285}));
  EXPECT_EQ(w.FindControl("added")->GetManager(), &w.GetPaintManager());
  EXPECT_TRUE(bottom->Remove(extra));
  EXPECT_EQ(w.FindControl("added"), nullptr);
  w.Layout();
  EXPECT_EQ(Pos("okbtn"), (Rect{10, 250, 90, 285}));
}

TEST_F(LayoutTest, WindowAttributesComeFromTheLayout) {
  CPaintManagerUI& pm = w.GetPaintManager();
  EXPECT_EQ(pm.GetInitSize(), (Size{400, 300}));
  EXPECT_EQ(pm.GetCaptionRect(), (Rect{0, 0, 0, 50}));
  EXPECT_EQ(pm.GetSizeBox(), (Rect{4, 4, 6, 6}));
  EXPECT_TRUE(pm.IsShadowShown());
  EXPECT_EQ(pm.GetShadowSize(), 3);
  EXPECT_TRUE(pm.IsLayered());
  EXPECT_EQ(pm.GetDefaultLinkFontColor(), 0xFF28BF74u);
  EXPECT_EQ(pm.GetDefaultLinkHoverFontColor(), 0xFFE18407u);
  ASSERT_NE(pm.GetFont(1), nullptr);
  EXPECT_EQ(pm.GetFont(1)->size, 16);
  EXPECT_TRUE(pm.GetFont(1)->bold);
  EXPECT_TRUE(pm.GetFont(2)->italic);
  EXPECT_TRUE(pm.GetFont(2)->underline);
  EXPECT_EQ(pm.GetDefaultFontInfo().face, "DejaVu Sans");
  // The Default list for Button applied before the button's own attributes.
  EXPECT_EQ(w.Find<CButtonUI>("okbtn")->GetTextColor(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace kv::ui
