// The banner carousel on the running page, headless, driven by explicit slide-timer ticks: the
// sliding table (direction, modulo, 16 ticks of a 650-pixel slide), dots while sliding, and the
// remote banners.
#include "app/anima_ex.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/skin_page.h"
#include "ui/ui.h"

namespace {

using namespace kv::ui;
using kv::app::CAnimaEx;

// Answers the carousel's questions from plain fields. GetBannerInfo(0) gives `count`, which the
// tests change; 1 and 2 give the fixed values 650 and 300; any other query gives 0.
class FakeOwner : public kv::app::ICarouselOwner {
 public:
  int GetBannerInfo(int what) const override { return what == 0 ? count : what == 1 ? 650 : what == 2 ? 300 : 0; }
  std::string GetLanguageFont() const override { return font; }
  // Keys count from 1, as the tests show: banners[2] becomes Slides()[1] and banners[4] becomes
  // Slides()[3]. A key with no entry gives an empty string.
  std::string BannerImage(int key) const override {
    auto it = banners.find(key);
    return it == banners.end() ? std::string() : it->second;
  }
  // Five slides by default, the number the loading tests expect. FewerThanTwoSlidesNeverSlide
  // lowers it to 1.
  int count = 5;
  std::string font = "Microsoft YaHei";
  std::map<int, std::string> banners;
};

class CarouselTest : public ::testing::Test {
 protected:
  // Runs once before any test of the suite, so the headless skin is ready before the first page is
  // created.
  static void SetUpTestSuite() { kv::test::UseHeadlessSkinWithControls(); }
  void SetUp() override {
    // The page is created at 650 by 360, so the slide area gets a real width. If creation fails,
    // the ASSERT ends SetUp and the test body never runs.
    ASSERT_TRUE(page.Create(nullptr, "carousel test", 0, 0, 650, 360));
    page.FindControl<CTabLayoutUI>("main_tablayout")->SelectItem(1);  // the running page
    // The layout must run before the carousel is built, or the containers have no positions; the
    // sliding table compares the shown slide's left edge with the area's left edge.
    page.GetPaintManager().UpdateLayout();
    slides = page.FindControl<CContainerUI>("hor_banner");
    dots = page.FindControl<CContainerUI>("hor_option");
    ASSERT_TRUE(slides && dots);
    // The carousel keeps a pointer to `owner`. `owner` is declared before `carousel`, so it is
    // destroyed after it and outlives it.
    carousel = std::make_unique<CAnimaEx>(&owner, slides, dots);
  }
  // Ticks the slide timer until the slide ends (at most 100 ticks); the number of ticks.
  int Finish() {
    int ticks = 0;
    // The 100-tick cap makes a slide that never ends fail the tick count instead of hanging the
    // test.
    while (carousel->IsSliding() && ticks < 100) {
      TEventUI event;
      event.Type = UIEVENT_TIMER;
      // A timer event carrying TIMER_SLIDE is the event the carousel's own slide timer would
      // deliver, so each call advances one step.
      event.wParam = kv::app::TIMER_SLIDE;
      carousel->DoEvent(event);
      ++ticks;
    }
    return ticks;
  }
  // Returns the index of the first selected dot, or -1 when none is selected, so a missing
  // selection fails the comparison with Current().
  int SelectedDot() {
    for (int j = 0; j < dots->GetCount(); ++j) {
      if (static_cast<COptionUI*>(dots->GetItemAt(j))->IsSelected()) return j;
    }
    return -1;
  }
  FakeOwner owner;
  // The main window (its fonts are the window's) on the running page.
  kv::test::SkinPage page{"KV_Carousel_Test", "InstallMainWnd.xml"};
  CContainerUI* slides = nullptr;
  CContainerUI* dots = nullptr;
  std::unique_ptr<CAnimaEx> carousel;
};

TEST_F(CarouselTest, LoadTakesTheLayoutSlidesAndShowsTheFirst) {
  carousel->Load();
  ASSERT_EQ(carousel->Slides().size(), 5u);
  EXPECT_EQ(carousel->Slides()[3].image, "skin\\anima\\4.png");
  EXPECT_EQ(carousel->Slides()[0].caption, "Edit the text and images of any PDF as easily as in a word processor");
  ASSERT_EQ(slides->GetCount(), 1);
  CControlUI* caption = static_cast<CContainerUI*>(slides->GetItemAt(0))->GetItemAt(0);
  EXPECT_EQ(caption->GetName(), "animatext");
  EXPECT_EQ(caption->GetText(), carousel->Slides()[0].caption);
  // The font index must be valid before it is looked up in the paint manager.
  const int font = static_cast<CLabelUI*>(caption)->GetFont();
  ASSERT_GE(font, 0);
  EXPECT_EQ(page.GetPaintManager().GetFont(font)->face, "Microsoft YaHei");
}

TEST_F(CarouselTest, CaptionsTakeTheFaceOfTheLanguage) {
  // The face is changed before the slide starts, so the caption built for slide 1 takes the new
  // face.
  owner.font = "batang";  // Korean
  carousel->GoTo(1);
  Finish();
  auto* caption = static_cast<CLabelUI*>(static_cast<CContainerUI*>(slides->GetItemAt(0))->GetItemAt(0));
  const FontInfo* font = page.GetPaintManager().GetFont(caption->GetFont());
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->face, "batang");
  EXPECT_EQ(font->size, 14);
  EXPECT_FALSE(font->bold);
}

// Each row starts from the slide where the previous row ended. A direction of -1 slides left and
// +1 slides right. The last row passes the target 5 while on slide 4: 5 modulo the 5 slides gives
// 0, still sliding left.
TEST_F(CarouselTest, SlidingTable) {
  struct Step {
    const char* action;  // "goto N" or "next"
    int target;
    int direction;  // while sliding
    int current;    // afterwards
  };
  const Step steps[] = {
      {"fourth dot from slide 1 slides left once", 3, -1, 3},
      {"first dot from slide 4 slides right once", 0, +1, 0},
      {"next", 1, -1, 1},
      {"goto the last slide", 4, -1, 4},
      {"next on the last slide goes on to the first, to the left", 5, -1, 0},
  };
  carousel->Load();
  for (const Step& s : steps) {
    carousel->GoTo(s.target);
    ASSERT_TRUE(carousel->IsSliding()) << s.action;
    EXPECT_EQ(carousel->Direction(), s.direction) << s.action;
    EXPECT_FALSE(dots->IsEnabled()) << s.action << ": dots are disabled while sliding";
    // During a slide the area holds two children, the old slide and the incoming one; afterwards
    // only the new one remains.
    EXPECT_EQ(slides->GetCount(), 2) << s.action;
    EXPECT_EQ(Finish(), 16) << s.action << ": 15 steps of 43 pixels and one of 5";
    EXPECT_EQ(carousel->Current(), s.current) << s.action;
    EXPECT_EQ(SelectedDot(), s.current) << s.action;
    EXPECT_TRUE(dots->IsEnabled()) << s.action;
    ASSERT_EQ(slides->GetCount(), 1) << s.action;
    EXPECT_EQ(slides->GetItemAt(0)->GetPos().left, slides->GetPos().left) << s.action << ": the new slide fills the area";
    EXPECT_EQ(slides->GetItemAt(0)->GetBkImage(), carousel->Slides()[s.current].image) << s.action;
  }
}

TEST_F(CarouselTest, APressWhileSlidingIsIgnoredAndTheSameSlideDoesNothing) {
  // The carousel is not loaded yet; the first GoTo loads it before it starts sliding.
  carousel->GoTo(2);  // loads on first use
  ASSERT_TRUE(carousel->IsSliding());
  // This press comes while the first slide is still running, so it is dropped; the slide still
  // ends on 2, not 4.
  carousel->GoTo(4);
  Finish();
  EXPECT_EQ(carousel->Current(), 2);
  // GoTo to the slide already shown starts no slide.
  carousel->GoTo(2);
  EXPECT_FALSE(carousel->IsSliding());
}

TEST_F(CarouselTest, FewerThanTwoSlidesNeverSlide) {
  owner.count = 1;
  // With one slide, Next still loads the carousel but starts nothing, and the area keeps its
  // single slide.
  carousel->Next();
  EXPECT_TRUE(carousel->IsLoaded());
  EXPECT_FALSE(carousel->IsSliding());
  EXPECT_EQ(slides->GetCount(), 1);
}

TEST_F(CarouselTest, RemoteBannersReplacePicturesAndCaptions) {
  owner.banners[2] = "/tmp/banners/2.png";
  carousel->Load();
  EXPECT_EQ(carousel->Slides()[1].image, "/tmp/banners/2.png") << "Load takes a banner that is already on disk";
  EXPECT_FALSE(carousel->Slides()[1].caption.empty());
  owner.banners[4] = "/tmp/banners/4.jpg";
  // Refresh takes banner 4 for slide index 3, keeps the built-in picture where no banner exists,
  // and empties every caption, including those of the built-in pictures.
  carousel->Refresh();
  EXPECT_EQ(carousel->Slides()[3].image, "/tmp/banners/4.jpg");
  EXPECT_EQ(carousel->Slides()[0].image, "skin\\anima\\1.png");
  for (const auto& slide : carousel->Slides()) EXPECT_TRUE(slide.caption.empty());
  carousel->GoTo(3);
  Finish();
  EXPECT_EQ(slides->GetItemAt(0)->GetBkImage(), "/tmp/banners/4.jpg");
}

TEST_F(CarouselTest, BannersReadyBeforeTheFirstSlideStillDropTheCaptions) {
  // The banners can be on disk before the first automatic slide loads the carousel.
  owner.banners[2] = "/tmp/banners/2.png";
  // Refresh on an unloaded carousel loads it first, so the banners and the empty captions apply
  // from the first slide on.
  carousel->Refresh();
  ASSERT_TRUE(carousel->IsLoaded());
  ASSERT_EQ(carousel->Slides().size(), 5u);
  for (const auto& slide : carousel->Slides()) EXPECT_TRUE(slide.caption.empty());
  // Next from slide 0 goes to slide index 1, which is banner key 2.
  carousel->Next();
  Finish();
  auto* shown = static_cast<CContainerUI*>(slides->GetItemAt(0));
  EXPECT_EQ(shown->GetBkImage(), "/tmp/banners/2.png");
  EXPECT_EQ(shown->GetItemAt(0)->GetText(), "") << "the downloaded picture carries its own text";
}

}  // namespace
