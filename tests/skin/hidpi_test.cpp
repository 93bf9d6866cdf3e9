// The main window at a scale factor of 2, headless: the skin's 2x art is drawn pixel for pixel
// (the background and a carousel slide match their @2x pictures), a 1-pixel border covers exactly
// two device rows, and hit testing and accessible extents stay in logical pixels. The window starts
// at scale 1 and is switched while it runs, as a moved window or a changed setting would do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/skin_resource.h"
#include "ui/accessibility.h"
#include "ui/ui.h"

namespace {

using namespace kv::ui;

class MainLayout : public WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "KV_HiDPI_Test"; }
  std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
  // The installer's own tags, by their toolkit bases.
  CControlUI* CreateControl(const std::string& tag) override {
    if (tag == "ControlEx") return new CControlUI;
    if (tag == "OptionEx") return new COptionUI;
    if (tag == "ProgressEx") return new CProgressUI;
    return nullptr;
  }
};

// One ARGB pixel of an image surface (device pixels).
std::uint32_t Pixel(cairo_surface_t* s, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x];
}

int Diff(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  }
  return d;
}

struct Compare {
  int largest = 0;
  int off = 0;  // pixels more than 2 levels apart
};

// Compares the logical rectangle `rc` of a scale-2 snapshot with the @2x picture from (sx, sy).
Compare CompareWith2x(cairo_surface_t* shot, const ImageData& art, Rect rc, Point src) {
  Compare c;
  cairo_surface_t* pic = art.surface;
  cairo_surface_flush(pic);
  for (int y = rc.top * 2; y < rc.bottom * 2; ++y) {
    for (int x = rc.left * 2; x < rc.right * 2; ++x) {
      const int d = Diff(Pixel(shot, x, y), Pixel(pic, src.x * 2 + x - rc.left * 2, src.y * 2 + y - rc.top * 2));
      c.largest = std::max(c.largest, d);
      c.off += d > 2 ? 1 : 0;
    }
  }
  return c;
}

// The same for the 1x picture drawn twice as large (what a toolkit without 2x art shows).
Compare Compare1xUpscaled(const ImageData& art1x, const ImageData& art2x, Rect rc, Point src) {
  Compare c;
  cairo_surface_flush(art1x.surface);
  for (int y = rc.top * 2; y < rc.bottom * 2; ++y) {
    for (int x = rc.left * 2; x < rc.right * 2; ++x) {
      const int dx = x - rc.left * 2, dy = y - rc.top * 2;
      const int d = Diff(Pixel(art1x.surface, src.x + dx / 2, src.y + dy / 2),
                         Pixel(art2x.surface, src.x * 2 + dx, src.y * 2 + dy));
      c.largest = std::max(c.largest, d);
      c.off += d > 2 ? 1 : 0;
    }
  }
  return c;
}

std::shared_ptr<ImageData> Art(const std::string& name) {
  std::string bytes;
  if (!ReadResource(name, bytes)) return nullptr;
  return DecodeImage(bytes, false, 0);
}

class HiDpi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitHeadless();
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  }
  void SetUp() override {
    ASSERT_TRUE(window.Create(nullptr, "Kestravian Vexel", 0, 0, 650, 560));
    window.ShowWindow();
    window.GetPaintManager().UpdateLayout();
  }
  cairo_surface_t* Shot(int scale) {
    window.GetPaintManager().UpdateLayout();
    return headless::Snapshot(window.GetBackendWindow(), scale);
  }
  MainLayout window;
};

TEST_F(HiDpi, TheScaleTwoWindowDrawsThe2xArtAndKeepsOnePixelEdgesExact) {
  CPaintManagerUI& pm = window.GetPaintManager();
  cairo_surface_t* one = Shot(1);
  ASSERT_EQ(cairo_image_surface_get_width(one), 650);

  // The scale changes while the window runs.
  headless::SetScale(window.GetBackendWindow(), 2);
  ASSERT_EQ(pm.GetScale(), 2);
  cairo_surface_t* two = Shot(2);
  ASSERT_EQ(cairo_image_surface_get_width(two), 1300);
  ASSERT_EQ(cairo_image_surface_get_height(two), 1120);

  // The welcome page's background, where no control covers it (between the logo and the buttons).
  auto bg2 = Art("skin/bg_main@2x.png");
  auto bg1 = Art("skin/bg_main.png");
  ASSERT_TRUE(bg2 && bg1);
  const Rect bgPart{220, 2, 540, 60};
  const Compare bg = CompareWith2x(two, *bg2, bgPart, {bgPart.left, bgPart.top});
  EXPECT_LE(bg.largest, 1);
  EXPECT_EQ(bg.off, 0);
  // The comparison tells 2x art from the 1x picture scaled up.
  EXPECT_GT(Compare1xUpscaled(*bg1, *bg2, bgPart, {bgPart.left, bgPart.top}).off, 0);

  // The path entry's 1-pixel border (#FFD5DCEB) along its straight top edge: exactly two device
  // rows at scale 2, with the rows around it as they are at scale 1.
  CControlUI* edit = pm.FindControl("install_file_path_edit");
  ASSERT_NE(edit, nullptr);
  const Rect er = edit->GetPos();
  ASSERT_LT(er.bottom, 560);
  const std::uint32_t want = 0xFF000000u | (edit->GetBorderColor() & 0x00FFFFFF);
  for (int x : {er.left + 12, (er.left + er.right) / 2, er.right - 12}) {
    EXPECT_EQ(Pixel(one, x, er.top), want) << x;
    for (int dx : {0, 1}) {
      EXPECT_EQ(Pixel(two, 2 * x + dx, 2 * er.top), want) << x;
      EXPECT_EQ(Pixel(two, 2 * x + dx, 2 * er.top + 1), want) << x;
      EXPECT_EQ(Pixel(two, 2 * x + dx, 2 * er.top - 1), Pixel(one, x, er.top - 1)) << x;
      EXPECT_EQ(Pixel(two, 2 * x + dx, 2 * er.top + 2), Pixel(one, x, er.top + 1)) << x;
    }
  }

  // Hit testing and accessible extents are logical: the same control at the same point.
  CControlUI* install = pm.FindControl("install_btn");
  const Rect rc = install->GetPos();
  EXPECT_EQ(pm.FindControl(Point{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}), install);
  AccessibleNodePtr node = pm.GetAccessibility(true)->NodeFor(install);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Extents(), rc);
  EXPECT_EQ(rc.Width(), 220);

  // The running page: the first carousel slide below its caption and above the dots.
  auto* tabs = static_cast<CTabLayoutUI*>(pm.FindControl("main_tablayout")->GetInterface("TabLayout"));
  ASSERT_TRUE(tabs->SelectItem(1));
  cairo_surface_t* running = Shot(2);
  auto slide2 = Art("skin/anima/1@2x.png");
  auto slide1 = Art("skin/anima/1.png");
  ASSERT_TRUE(slide2 && slide1);
  const Rect slidePart{0, 100, 650, 270};
  const Compare slide = CompareWith2x(running, *slide2, slidePart, {0, 100});
  EXPECT_LE(slide.largest, 1);
  EXPECT_EQ(slide.off, 0);
  EXPECT_GT(Compare1xUpscaled(*slide1, *slide2, slidePart, {0, 100}).off, 0);

  // Back at scale 1 the 1x pictures return.
  headless::SetScale(window.GetBackendWindow(), 1);
  cairo_surface_t* back = Shot(1);
  const Compare again = [&] {
    Compare c;
    for (int y = 100; y < 270; ++y) {
      for (int x = 0; x < 650; ++x) {
        const int d = Diff(Pixel(back, x, y), Pixel(slide1->surface, x, y));
        c.largest = std::max(c.largest, d);
      }
    }
    return c;
  }();
  EXPECT_LE(again.largest, 1);

  for (cairo_surface_t* s : {one, two, running, back}) cairo_surface_destroy(s);
}

}  // namespace
