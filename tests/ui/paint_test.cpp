// Painting on an image surface: colours where the layout puts them, image strips per state,
// nine-grid images, transparent-colour BMPs, progress fill, text, and merged dirty areas.
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/test_window.h"
#include "ui/text_render.h"

namespace kv::ui {
namespace {

using test::TestWindow;

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHeadless();
    test::UseTestSkin();
    ASSERT_TRUE(w.Create(nullptr, "test"));
    w.ShowWindow();
    Shoot();
  }
  void TearDown() override {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
  void Shoot() {
    if (surface != nullptr) cairo_surface_destroy(surface);
    surface = headless::Snapshot(w.GetBackendWindow());
    ASSERT_NE(surface, nullptr);
    cairo_surface_flush(surface);
  }
  // The pixel as 0xRRGGBB (opaque pixels only; alpha is checked separately).
  std::uint32_t Rgb(int x, int y) { return Argb(x, y) & 0xFFFFFF; }
  std::uint32_t Argb(int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  }
  TestWindow w;
  cairo_surface_t* surface = nullptr;
};

TEST_F(PaintTest, ColoursAndImagesWhereTheLayoutPutsThem) {
  struct Case {
    int x, y;
    std::uint32_t rgb;
    const char* why;
  };
  const Case cases[] = {
      {5, 5, 0x102030, "root bkcolor in its inset"},
      {200, 30, 0x00FF00, "top row bkcolor behind the stretching spacer"},
      {356, 30, 0x0000FF, "minbtn: normal image of the strip (source 0,0,20,20)"},
      {380, 30, 0xFF8000, "closebtn bkcolor"},
      {16, 94, 0x0000FF, "selected option: selectedbkcolor"},
      {82, 94, 0xCCCCCC, "unselected option: bkcolor"},
      {30, 195, 0xFF0000, "float control over its siblings"},
      {100, 220, 0x00FFFF, "stacked child inside its padding"},
      {12, 210, 0xFF0000, "nine-grid frame: the 5-pixel corner/edge keeps its colour"},
      {20, 215, 0xFFFFFF, "nine-grid frame: the stretched centre"},
      {105, 260, 0x102030, "BMP: the mask colour is transparent"},
      {115, 260, 0xFFFF00, "BMP: other pixels drawn"},
      {299, 118, 0x999999, "disabled button: disabledbkcolor"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rgb(c.x, c.y), c.rgb) << c.why << " at " << c.x << "," << c.y;
    EXPECT_EQ(Argb(c.x, c.y) >> 24, 0xFFu) << c.why;
  }
}

TEST_F(PaintTest, StripImageFollowsHoverAndPress) {
  CPaintManagerUI& pm = w.GetPaintManager();
  pm.HandleMouseMove(w.Centre("minbtn"));
  Shoot();
  EXPECT_EQ(Rgb(356, 30), 0x00FFFFu);  // hot image
  pm.HandleMouseDown(w.Centre("minbtn"), 1);
  Shoot();
  EXPECT_EQ(Rgb(356, 30), 0x000080u);  // pushed image
  pm.HandleMouseUp(w.Centre("minbtn"), 1);
  w.FindControl("minbtn")->SetEnabled(false);
  Shoot();
  EXPECT_EQ(Rgb(356, 30), 0x808080u);  // disabled image
  pm.HandleMouseMove(w.Centre("closebtn"));
  Shoot();
  EXPECT_EQ(Rgb(380, 30), 0xFFFF00u);  // hotbkcolor
}

TEST_F(PaintTest, ProgressFillsToItsValue) {
  w.Find<CTabLayoutUI>("tabs")->SelectItem(1);
  auto* progress = w.Find<CProgressUI>("progress");
  Shoot();
  EXPECT_EQ(Rgb(10 + 150, 58), 0x4778FFu);  // 40 % of 380 pixels is 152
  EXPECT_EQ(Rgb(10 + 154, 58), 0xDDDDDDu);
  progress->SetValue(100);
  Shoot();
  EXPECT_EQ(Rgb(388, 58), 0x4778FFu);
  progress->SetValue(0);
  Shoot();
  EXPECT_EQ(Rgb(12, 58), 0xDDDDDDu);
  // The vertical bar at 100 of 200 fills its lower half with the fore image (red border part).
  EXPECT_NE(Rgb(15, 170), 0xEEEEEEu);
  EXPECT_EQ(Rgb(15, 130), 0xEEEEEEu);
}

TEST_F(PaintTest, TextIsDrawnInItsColour) {
  // The title label is black bold text centred on the green row: some pixels must be dark.
  int dark = 0;
  const Rect rc = w.FindControl("title")->GetPos();
  for (int y = rc.top; y < rc.bottom; ++y) {
    for (int x = rc.left; x < rc.right; ++x) {
      const std::uint32_t p = Rgb(x, y);
      if (((p >> 8) & 0xFF) < 0x40) ++dark;
    }
  }
  EXPECT_GT(dark, 20);
  // An empty text leaves the row's colour alone.
  w.FindControl("title")->SetText("");
  Shoot();
  for (int x = rc.left; x < rc.right; x += 7) EXPECT_EQ(Rgb(x, 30), 0x00FF00u);
}

// Where the ink of a wrapped text lies in its box: the box's alignment holds for right-to-left
// text too (pango would otherwise mirror it).
TEST(TextAlignment, WrappedTextKeepsTheBoxAlignmentInEitherDirection) {
  InitHeadless();
  struct Case {
    const char* text;
    unsigned format;
    bool nearLeft;
  };
  const Case cases[] = {
      {"Install Setting", DT_LEFT | DT_WORDBREAK, true},
      {"Install Setting", DT_RIGHT | DT_WORDBREAK, false},
      {"\u0625\u0639\u062F\u0627\u062F\u0627\u062A \u0627\u0644\u062A\u062B\u0628\u064A\u062A", DT_LEFT | DT_WORDBREAK, true},
      {"\u0625\u0639\u062F\u0627\u062F\u0627\u062A \u0627\u0644\u062A\u062B\u0628\u064A\u062A", DT_RIGHT | DT_WORDBREAK, false},
      {"\u0625\u0639\u062F\u0627\u062F\u0627\u062A", DT_LEFT | DT_END_ELLIPSIS | DT_SINGLELINE, true},
  };
  for (const Case& c : cases) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 40);
    cairo_t* cr = cairo_create(s);
    TextStyle style;
    style.format = c.format;
    DrawText(cr, {0, 0, 400, 40}, c.text, style);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
    const int stride = cairo_image_surface_get_stride(s) / 4;
    int left = 400, right = -1;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 400; ++x) {
        if ((data[y * stride + x] >> 24) > 0x80) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    cairo_surface_destroy(s);
    ASSERT_GE(right, 0) << c.text;
    if (c.nearLeft) {
      EXPECT_LT(left, 10) << c.text << " format " << c.format;
    } else {
      EXPECT_GT(right, 390) << c.text << " format " << c.format;
    }
  }
}

// "bordersize" with four widths draws those sides only, each inside the control's rectangle.
TEST(BorderSides, OnlyTheNamedSidesArePainted) {
  CControlUI c;
  c.SetAttribute("bordercolor", "#FFFF0000");
  c.SetAttribute("bordersize", "0,2,0,1");
  c.SetPos({0, 0, 20, 10}, false);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
  cairo_t* cr = cairo_create(s);
  c.PaintBorder(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
  const int stride = cairo_image_surface_get_stride(s) / 4;
  auto at = [&](int x, int y) { return data[y * stride + x]; };
  for (int x : {0, 10, 19}) {
    EXPECT_EQ(at(x, 0), 0xFFFF0000u);
    EXPECT_EQ(at(x, 1), 0xFFFF0000u);
    EXPECT_EQ(at(x, 2), 0u);
    EXPECT_EQ(at(x, 8), 0u);
    EXPECT_EQ(at(x, 9), 0xFFFF0000u);
  }
  EXPECT_EQ(at(0, 5), 0u);   // no left side
  EXPECT_EQ(at(19, 5), 0u);  // no right side
  cairo_surface_destroy(s);
  // One width still means every side.
  c.SetAttribute("bordersize", "1");
  EXPECT_EQ(c.GetBorderSize(), 1);
}

TEST_F(PaintTest, DirtyRectanglesMergeIntoOneRepaint) {
  CPaintManagerUI& pm = w.GetPaintManager();
  pm.UpdateLayout();
  pm.TakeDirtyRect();
  w.FindControl("floater")->SetBkColor(0xFF00FF00);
  w.FindControl("okbtn")->SetText("Go");
  const Rect dirty = pm.TakeDirtyRect();
  EXPECT_EQ(dirty, (Rect{10, 185, 90, 285}));  // union of (20,185,60,205) and (10,250,90,285)
  EXPECT_TRUE(pm.TakeDirtyRect().IsEmpty());
  // Painting only a clip leaves everything outside it untouched.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300);
  cairo_t* cr = cairo_create(s);
  pm.Paint(cr, {20, 185, 60, 205});
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
  const int stride = cairo_image_surface_get_stride(s) / 4;
  EXPECT_EQ(data[195 * stride + 30] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(data[5 * stride + 5], 0u);  // outside the clip: never painted
  cairo_surface_destroy(s);
}

TEST_F(PaintTest, HeadlessWindowPaintsOnTheMainLoop) {
  const int before = w.GetPaintManager().GetPaintCount();
  w.FindControl("okbtn")->SetText("Again");
  ASSERT_TRUE(RunUntil([&] { return w.GetPaintManager().GetPaintCount() > before; }, 2000));
}

}  // namespace
}  // namespace kv::ui
