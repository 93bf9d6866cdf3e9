// The installer's custom controls on image surfaces: the result marks, the settings chevron, the
// carousel dots, and the progress bar's travelling highlight driven by explicit timer ticks.
#include <gtest/gtest.h>

#include <cairo.h>

#include <memory>
#include <string>

#include "app/control_ex.h"
#include "app/option_ex.h"
#include "app/progress_ex.h"
#include "app/skin_page.h"
#include "ui/ui.h"

namespace {

using namespace kv::ui;
using kv::app::CControlExUI;
using kv::app::COptionExUI;
using kv::app::CProgressExUI;

// Opaque colour whose red channel 0x47 (71) is well below the Inked threshold of 190, while the
// white background reads 255.
constexpr Color kBlue = 0xFF4778FF;

// A white image surface that one control paints on.
class Canvas {
 public:
  // m_surface is declared before m_cr, so it is initialised first and cairo_create receives a
  // valid surface.
  Canvas(int w, int h) : m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), m_cr(cairo_create(m_surface)) {
    cairo_set_source_rgb(m_cr, 1, 1, 1);
    cairo_paint(m_cr);
  }
  // The context is destroyed before the surface it draws on.
  ~Canvas() {
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
  }
  void Paint(CControlUI& c) {
    // The 1000 by 1000 paint rectangle covers the whole canvas. The flush makes the drawing
    // visible to cairo_image_surface_get_data.
    c.DoPaint(m_cr, {0, 0, 1000, 1000}, nullptr);
    cairo_surface_flush(m_surface);
  }
  // The red channel: 255 on the white background, low where the blue pen covers the pixel.
  int Red(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    const int stride = cairo_image_surface_get_stride(m_surface);
    // ARGB32 stores each pixel as a native-endian 32-bit word with red in bits 16 to 23. Rows are
    // `stride` bytes apart, and stride can be larger than width times 4.
    return (*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) >> 16) & 0xFF;
  }
  // Values from 190 to 250 count as neither inked nor blank, so an antialiased edge fails both
  // checks; samples must lie clearly on or clearly off the pen.
  bool Inked(int x, int y) const { return Red(x, y) < 190; }
  bool Blank(int x, int y) const { return Red(x, y) > 250; }

 private:
  cairo_surface_t* m_surface;
  cairo_t* m_cr;
};

struct Sample {
  int x, y;
  bool inked;
  const char* why;
};

void ExpectSamples(const Canvas& canvas, const std::string& what, std::initializer_list<Sample> samples) {
  for (const Sample& s : samples) {
    if (s.inked) EXPECT_TRUE(canvas.Inked(s.x, s.y)) << what << ": " << s.why << " at " << s.x << "," << s.y << " red " << canvas.Red(s.x, s.y);
    else EXPECT_TRUE(canvas.Blank(s.x, s.y)) << what << ": " << s.why << " at " << s.x << "," << s.y << " red " << canvas.Red(s.x, s.y);
  }
}

// The marks of an 80-by-80 control placed at (10, 10), without a background, so only the pen shows.
TEST(ResultMarks, CheckMarkAndCrossInTheBorderColour) {
  struct Case {
    const char* name;
    std::initializer_list<Sample> samples;
  };
  const Case cases[] = {
      {"logo_install_ok",
       {{41, 57, true, "middle of the short leg (35,52)-(48,62.9)"},
        {57, 49, true, "middle of the long leg (66.5,36.5)-(48,62.9)"},
        {47, 62, true, "the foot where both legs meet"},
        {50, 45, false, "inside the hook, clear of both legs"},
        {30, 30, false, "upper left of the circle"},
        {60, 75, false, "right of the foot"}}},
      {"logo_install_fail",
       {{50, 50, true, "the centre where the strokes cross"},
        {40, 40, true, "on the falling stroke"},
        {60, 40, true, "on the rising stroke"},
        {50, 36, false, "between the arms at the top"},
        {36, 50, false, "between the arms at the left"},
        {15, 15, false, "corner of the control"}}},
      {"logo_other", {{50, 50, false, "another name draws nothing"}, {40, 40, false, "nothing"}}},
  };
  // Each case gets a fresh canvas and control, so no paint carries over from one mark to the next.
  for (const Case& c : cases) {
    Canvas canvas(100, 100);
    CControlExUI control;
    control.SetName(c.name);
    control.SetBorderColor(kBlue);
    // The marks fill the control's 80 by 80 rectangle, placed 10 pixels in from the canvas corner.
    control.SetPos({10, 10, 90, 90});
    canvas.Paint(control);
    ExpectSamples(canvas, c.name, c.samples);
  }
}

TEST(SettingsChevron, UpWhenSelectedDownOtherwise) {
  // The same samples are checked in both states, with the expected ink inverted, so each state
  // proves the other's chevron is absent.
  for (bool selected : {true, false}) {
    Canvas canvas(160, 30);
    COptionExUI option;
    option.SetName("install_setting");
    option.SetTextColor(kBlue);
    option.SetPos({0, 0, 142, 20});
    option.Selected(selected, false);
    canvas.Paint(option);
    // Right edge 142: the tip is at x 134, up at y 6 or down at y 11.
    ExpectSamples(canvas, selected ? "selected" : "unselected",
                  {{134, 6, selected, "tip of the upward chevron"},
                   {134, 10, !selected, "tip of the downward chevron"},
                   {129, 10, selected, "left end of the upward chevron"},
                   {129, 6, !selected, "left end of the downward chevron"},
                   {120, 8, false, "left of the chevron"}});
  }
  // Another option draws no chevron.
  Canvas canvas(160, 30);
  COptionExUI option;
  option.SetName("other");
  option.SetTextColor(kBlue);
  option.SetPos({0, 0, 142, 20});
  canvas.Paint(option);
  ExpectSamples(canvas, "other option", {{134, 6, false, "no chevron"}, {134, 10, false, "no chevron"}});
}

// The dot spans x 0 to 16. An unselected dot narrowed by 5 on each side spans 5 to 11, so x 3 and
// x 12 are inked only for the selected dot, while the centre at x 8 is inked for both.
TEST(CarouselDots, UnselectedDotIsFivePixelsNarrowerOnEachSide) {
  for (bool selected : {true, false}) {
    Canvas canvas(20, 10);
    COptionExUI dot;
    dot.SetAttribute("group", "image_play_option");
    dot.SetAttribute("bkcolor", "#FF4778FF");
    dot.SetAttribute("selectedbkcolor", "#FF4778FF");
    dot.SetAttribute("colorround", "3,3");
    dot.SetPos({0, 0, 16, 6});
    dot.Selected(selected, false);
    canvas.Paint(dot);
    ExpectSamples(canvas, selected ? "selected dot" : "unselected dot",
                  {{8, 3, true, "the dot's centre"},
                   {3, 3, selected, "left part: only the wide selected dot"},
                   {12, 3, selected, "right part: only the wide selected dot"}});
  }
}

// Paint renders the whole window through a headless snapshot and throws the picture away; painting
// is what starts the highlight. Tick delivers one shimmer timer event.
class HighlightTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kv::test::UseHeadlessSkinWithControls(); }
  void SetUp() override {
    ASSERT_TRUE(page.Create(nullptr, "controls test", 0, 0, 650, 360));
    // The window must be shown, because a hidden window keeps no shimmer timer.
    page.ShowWindow();
    bar = page.FindControl<CProgressExUI>("install_progress");
    ASSERT_NE(bar, nullptr);
  }
  void Paint() { cairo_surface_destroy(headless::Snapshot(page.GetBackendWindow())); }
  void Tick() {
    TEventUI event;
    event.Type = UIEVENT_TIMER;
    event.wParam = kv::app::TIMER_SHIMMER;
    bar->DoEvent(event);
  }
  // The running page with the installer's controls, headless.
  kv::test::SkinPage page{"KV_Controls_Test", "InstallRunning.xml"};
  CProgressExUI* bar = nullptr;
};

TEST_F(HighlightTest, StepsWithTheValueAndStopsAtTheEnd) {
  EXPECT_EQ(bar->GetMoveForeImage(), "skin\\bar.png");
  Paint();
  EXPECT_FALSE(bar->IsShimmering()) << "an empty bar has no highlight";

  bar->SetValue(50);  // filled 325 of 650 pixels; the picture is 96 wide
  Paint();
  ASSERT_TRUE(bar->IsShimmering());
  EXPECT_EQ(bar->MovingRect(), (Rect{0, 0, 96, 6}));
  Tick();  // 50 * 20 / 100 = 10 pixels per tick
  Paint();
  EXPECT_EQ(bar->MovingRect(), (Rect{10, 0, 106, 6}));

  // Clipped at the filled edge, then back to the start once less than half would show.
  for (int i = 0; i < 25; ++i) {  // left 260
    Tick();
    Paint();
  }
  EXPECT_EQ(bar->MovingRect(), (Rect{260, 0, 325, 6}));
  // Two more ticks put the left edge at 280. Only 325 - 280 = 45 pixels would show, fewer than
  // half the 96-pixel picture (48), so the highlight restarts at 0.
  for (int i = 0; i < 2; ++i) {  // left 280: 45 pixels < 48
    Tick();
    Paint();
  }
  EXPECT_EQ(bar->MovingRect().left, 0);

  // 1 * 20 / 100 rounds down to 0, and the step is raised to 1 pixel. One percent of 650 fills
  // only 6 pixels.
  bar->SetValue(1);  // near 0 %: 1 pixel per tick at least
  Paint();
  Tick();
  Paint();
  EXPECT_EQ(bar->MovingRect().left, 0) << "a 6-pixel fill shows less than half of the picture";

  // At 100 % the rectangle is empty and the timer stops.
  bar->SetValue(100);
  Paint();
  EXPECT_TRUE(bar->MovingRect().IsEmpty());
  EXPECT_FALSE(bar->IsShimmering()) << "the highlight ends at 100 %";
}

TEST_F(HighlightTest, TimerStopsWhileNobodyCanSeeTheBarAndRestartsWithThePaint) {
  bar->SetValue(40);
  Paint();
  ASSERT_TRUE(bar->IsShimmering());
  bar->SetVisible(false);
  // Hiding alone does not stop the timer; the next tick finds the bar hidden and stops it. The
  // paint after showing the bar again starts it anew.
  Tick();
  EXPECT_FALSE(bar->IsShimmering()) << "a hidden bar keeps no timer";
  bar->SetVisible(true);
  Paint();
  EXPECT_TRUE(bar->IsShimmering());
  page.ShowWindow(false);
  Tick();
  EXPECT_FALSE(bar->IsShimmering()) << "a hidden window keeps no timer";
}

TEST_F(HighlightTest, AMissingPictureDisablesTheHighlight) {
  bar->SetValue(50);
  Paint();
  ASSERT_TRUE(bar->IsShimmering());
  // The attribute change alone keeps the timer; the next paint finds the picture missing and stops
  // it.
  bar->SetAttribute("moveforeimage", "skin\\missing.png");
  Paint();
  EXPECT_FALSE(bar->IsShimmering());
}

}  // namespace
