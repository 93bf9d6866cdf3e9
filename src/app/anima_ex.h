// CAnimaEx: the banner carousel of the running page. It takes the slides (picture and caption)
// from the children of the slide container, replaces pictures by downloaded banners where the
// banner table has them, and then shows one slide at a time, sliding the next one in from the
// right (forward) or the left (back) in 15 steps of 20 ms. While a slide runs the dot row is
// disabled and further GoTo calls are ignored; at the end the dot of the new slide is selected.
//
// The carousel is not in the control tree and never paints; it only uses the slide container's
// paint manager for its slide timer, which runs only during a slide.
//
// Threading: UI thread, like every control.
#pragma once

#include <string>
#include <vector>

#include "ui/container.h"
#include "ui/control.h"

namespace kv::app {

inline constexpr unsigned TIMER_SLIDE = 6375;
inline constexpr unsigned kSlideIntervalMs = 20;
inline constexpr int kSlideSteps = 15;

// What the carousel asks of the window that owns it.
class ICarouselOwner {
 public:
  virtual ~ICarouselOwner() = default;
  // 0 the number of slides, 1 the slide width, 2 the slide height.
  virtual int GetBannerInfo(int what) const = 0;
  // The face of the caption font in the current language.
  virtual std::string GetLanguageFont() const = 0;
  // The downloaded picture of the banner record `key` (1 for the first slide) when the record
  // exists and its file is on disk; empty otherwise.
  virtual std::string BannerImage(int key) const = 0;
};

class CAnimaEx : public kv::ui::CControlUI {
 public:
  struct Slide {
    std::string image;
    std::string caption;
  };

  // `owner` may be null (then Load does nothing). The containers must outlive the carousel.
  CAnimaEx(ICarouselOwner* owner, kv::ui::CContainerUI* slides, kv::ui::CContainerUI* dots);
  ~CAnimaEx() override;

  // Reads the slides from the slide container (and the banner table), empties the container and
  // shows slide 0.
  void Load();
  // Slides to `target` (taken modulo the slide count): forward (from the right) when target is
  // above the current slide, back otherwise. Ignored while sliding, with fewer than two slides,
  // or when target is the current slide.
  void GoTo(int target);
  void Next() { GoTo(m_nCurrent + 1); }
  bool IsSliding() const { return m_nDirection != 0; }
  // The remote banners are on disk: slides take their pictures and lose their captions (the
  // pictures carry their own text). The slide on screen keeps its look until the next slide.
  // Loads first when no slide was loaded yet.
  void Refresh();
  // TIMER_SLIDE moves the slides one step.
  void DoEvent(kv::ui::TEventUI& event) override;

  bool IsLoaded() const { return m_bLoaded; }
  int Current() const { return m_nCurrent; }
  // -1 while sliding forward, +1 while sliding back, 0 at rest.
  int Direction() const { return m_nDirection; }
  const std::vector<Slide>& Slides() const { return m_slides; }

 private:
  kv::ui::CControlUI* MakeSlide(int index) const;
  void Step();

  ICarouselOwner* m_pOwner;
  kv::ui::CContainerUI* m_pSlides;
  kv::ui::CContainerUI* m_pDots;
  bool m_bLoaded = false;
  int m_nCurrent = 0;
  int m_nTarget = 0;
  std::vector<Slide> m_slides;
  int m_nSlideWidth = 0;
  int m_nSlideHeight = 0;
  bool m_bFirstStep = false;
  // -1 forward, +1 back, 0 at rest (not sliding).
  int m_nDirection = 0;
  int m_nRemaining = 0;
  int m_nStep = 0;
};

}  // namespace kv::app
