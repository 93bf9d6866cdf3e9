// The carousel inside the installer window, headless: TIMER_CAROUSEL slides it, a dot press slides
// to that dot (and is ignored while a slide runs), UM_BANNERS_READY refreshes the slides, and a
// hidden window slides nothing. Slide ticks are delivered by the test.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <memory>

#include "app/install_main_wnd.h"
#include "app/startup.h"
#include "common/vendor_sim.h"
#include "install/test_support.h"
#include "platform/skin_resource.h"
#include "remote/remote_window.h"
#include "ui/ui.h"
#include "util/text.h"

namespace kv::app {
namespace {

using namespace kv::ui;

class InstallWindowCarouselTest : public ::testing::Test {
 protected:
  // Runs once per suite: the headless back end, the custom control classes the skin names, and the
  // skin read from the embedded archive.
  static void SetUpTestSuite() {
    InitHeadless();
    RegisterCustomControls();
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  }
  void SetUp() override {
    // Every service of the window (the country check included) answers on loopback.
    m_sim = std::make_unique<kv::test::VendorSim>("{}", false);
    ASSERT_TRUE(m_sim->Started()) << m_sim->StartError();
    ASSERT_TRUE(m_sim->WriteSettingsFile(m_box.ExeDir(), false));
    // The user log records into m_web. Members are destroyed in reverse order, so m_web outlives
    // the log that writes to it.
    m_log = kv::test::RecordingUserLog(m_web);
    RunContext context;
    context.userLog = m_log.get();
    // No automatic run and no background threads; every message box is answered 1 without being
    // shown.
    context.isAutoRun = [] { return false; };
    context.startBackgroundThreads = false;
    context.defaultInstallRoot = FuntionImpl::Utf8ToWide(m_box.Root() + "/opt/Kestravian");
    context.showBox = [](int, int, WindowImplBase*) { return 1; };
    m_window = std::make_unique<InstallUIMainWnd>(context, L"KV_UI_Frame_576");
    ASSERT_TRUE(m_window->Create(nullptr, "Kestravian Vexel", 0, 0, 600, 400));
    m_window->ShowWindow(true, true);
    // The running page, as StartInstall shows it.
    m_window->FindControl<CTabLayoutUI>("main_tablayout")->SelectItem(1);
    // The running page's client size, set before the layout runs, so the carousel sees that page's
    // slide area when it starts.
    m_window->GetPaintManager().SetClientSize({650, 360});
    m_window->GetPaintManager().UpdateLayout();
    m_window->StartCarousel();
    ASSERT_NE(m_window->Carousel(), nullptr);
  }
  void TearDown() override {
    m_window.reset();
    // The window goes first, then the test waits up to 10 seconds for the log's sender thread, so
    // nothing writes after the fixture is gone.
    m_log->WaitThreadForExit(std::chrono::milliseconds(10000));
  }
  void Finish() {
    // Same 100-tick cap as the carousel test's Finish, so a slide that never ends cannot hang the
    // test.
    for (int i = 0; i < 100 && m_window->Carousel()->IsSliding(); ++i) {
      TEventUI event;
      event.Type = UIEVENT_TIMER;
      event.wParam = TIMER_SLIDE;
      m_window->Carousel()->DoEvent(event);
    }
  }
  void Click(const std::string& name) {
    CPaintManagerUI& pm = m_window->GetPaintManager();
    // The layout runs first, so GetPos is current; the press then goes through the paint manager's
    // mouse path at the control's centre.
    pm.UpdateLayout();
    const Rect rc = pm.FindControl(name)->GetPos();
    const Point p{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    pm.HandleMouseMove(p);
    pm.HandleMouseDown(p, 1);
    pm.HandleMouseUp(p, 1);
  }

  kv::test::Sandbox m_box;
  std::unique_ptr<kv::test::VendorSim> m_sim;
  kv::test::RecordingWebLog m_web;
  std::unique_ptr<CSingleUserLog> m_log;
  std::unique_ptr<InstallUIMainWnd> m_window;
};

TEST_F(InstallWindowCarouselTest, TimerAndDotsSlideTheCarousel) {
  CAnimaEx& carousel = *m_window->Carousel();
  // The carousel timer starts a slide from slide 0 to slide 1.
  m_window->SendMessage(WM_TIMER, TIMER_CAROUSEL);
  ASSERT_TRUE(carousel.IsSliding());
  Click("image_play_option_4");  // ignored while sliding
  Finish();
  // Dot names count from 1: image_play_option_2 is slide index 1 and image_play_option_4 is index
  // 3.
  EXPECT_EQ(carousel.Current(), 1);
  EXPECT_TRUE(m_window->FindControl<COptionUI>("image_play_option_2")->IsSelected());

  Click("image_play_option_4");
  ASSERT_TRUE(carousel.IsSliding());
  // From index 1 to index 3 is forward, so the slide goes left.
  EXPECT_EQ(carousel.Direction(), -1);
  Finish();
  EXPECT_EQ(carousel.Current(), 3);

  m_window->ShowWindow(false);
  // The same timer message while the window is hidden starts no slide.
  m_window->SendMessage(WM_TIMER, TIMER_CAROUSEL);
  EXPECT_FALSE(carousel.IsSliding()) << "a hidden window slides nothing";
}

TEST_F(InstallWindowCarouselTest, BannersReadyRefreshesTheSlides) {
  // A downloaded banner for the second slide.
  const std::string banner = m_box.Root() + "/2.png";
  // A real PNG is written so the banner file exists. The record for slide 3 points to a file that
  // is never written.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 650, 300);
  ASSERT_EQ(cairo_surface_write_to_png(s, banner.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
  BannerRecord record;
  record.localPath = FuntionImpl::Utf8ToWide(banner);
  record.sort = 2;
  // Banner key 2 is slide index 1.
  m_window->Port()->Configure().SetBanner(2, record);
  BannerRecord missing;
  missing.localPath = FuntionImpl::Utf8ToWide(m_box.Root() + "/3.png");
  m_window->Port()->Configure().SetBanner(3, missing);

  m_window->Carousel()->Load();
  // The slides are loaded first, so the message refreshes loaded slides; every caption is then
  // empty, whether its slide got a banner or not.
  m_window->SendMessage(kv::remote::UM_BANNERS_READY);
  const auto& slides = m_window->Carousel()->Slides();
  ASSERT_EQ(slides.size(), 5u);
  EXPECT_EQ(slides[1].image, banner);
  EXPECT_EQ(slides[2].image, "skin\\anima\\3.png") << "a banner whose file is missing keeps the built-in picture";
  for (const auto& slide : slides) EXPECT_TRUE(slide.caption.empty());
}

// A skin whose slide pictures stop at a missing number: the slides and dots stop there too.
class InstallWindowGapSkinTest : public InstallWindowCarouselTest {
 protected:
  void SetUp() override {
    const std::string skin = m_box.Root() + "/skin";
    // The whole skin is copied into the sandbox and 4.png is removed. The resource path is set
    // before the base SetUp, so the window reads the copy.
    std::filesystem::copy(KV_SKIN_SOURCE_DIR, skin, std::filesystem::copy_options::recursive);
    ASSERT_TRUE(std::filesystem::remove(skin + "/skin/anima/4.png"));
    CPaintManagerUI::SetResourcePath(skin);
    InstallWindowCarouselTest::SetUp();
  }
  void TearDown() override {
    InstallWindowCarouselTest::TearDown();
    // Loading from the embedded archive is restored for the suites that run later.
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  }
};

TEST_F(InstallWindowGapSkinTest, SlidesAndDotsStopBeforeTheFirstMissingPicture) {
  ASSERT_NE(m_window->GetPaintManager().GetImage("skin\\anima\\5.png"), nullptr) << "the picture after the gap is there";
  // 5.png loads, yet the count is 3: slides 1 to 3 come before the first missing picture.
  EXPECT_EQ(m_window->GetBannerInfo(0), 3);
  EXPECT_EQ(m_window->FindControl<CContainerUI>("hor_option")->GetCount(), 3);
  CAnimaEx& carousel = *m_window->Carousel();
  carousel.Load();
  EXPECT_EQ(carousel.Slides().size(), 3u);
  carousel.GoTo(2);
  Finish();
  // From the third and last slide (index 2), Next wraps to index 0 and still slides left.
  carousel.Next();
  EXPECT_EQ(carousel.Direction(), -1);
  Finish();
  EXPECT_EQ(carousel.Current(), 0) << "after the third slide comes the first";
}

}  // namespace
}  // namespace kv::app
