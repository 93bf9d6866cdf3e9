#include "app/anima_ex.h"

#include "ui/controls.h"
#include "ui/paint_manager.h"
#include "util/log.h"

namespace kv::app {

using kv::ui::CContainerUI;
using kv::ui::CControlUI;
using kv::ui::Rect;

namespace {

constexpr int kCaptionHeight = 92;
constexpr int kCaptionMargin = 25;
constexpr int kCaptionFontSize = 14;

// A picture path as an image string: a bare name, unless it would read as attributes.
std::string ImageString(const std::string& path) {
  if (path.find_first_of("='") != std::string::npos) return std::string();
  return path;
}

}  // namespace

CAnimaEx::CAnimaEx(ICarouselOwner* owner, CContainerUI* slides, CContainerUI* dots)
    : m_pOwner(owner), m_pSlides(slides), m_pDots(dots) {
  // The slide container's window delivers this carousel's timer; the carousel has no parent.
  if (m_pSlides != nullptr) SetManager(m_pSlides->GetManager(), nullptr, false);
}

CAnimaEx::~CAnimaEx() {
  if (m_pManager != nullptr) m_pManager->KillTimer(this, TIMER_SLIDE);
}

void CAnimaEx::Load() {
  if (m_pOwner == nullptr || m_pSlides == nullptr) return;
  m_slides.clear();
  const int count = m_pOwner->GetBannerInfo(0);
  m_nSlideWidth = m_pOwner->GetBannerInfo(1);
  m_nSlideHeight = m_pOwner->GetBannerInfo(2);
  for (int i = 0; i < count; ++i) {
    CControlUI* child = m_pSlides->GetItemAt(i);
    if (child == nullptr) continue;
    Slide slide;
    slide.image = child->GetBkImage();
    if (auto* box = dynamic_cast<CContainerUI*>(child); box != nullptr && box->GetCount() > 0) {
      slide.caption = box->GetItemAt(0)->GetText();
    }
    const std::string banner = ImageString(m_pOwner->BannerImage(i + 1));
    if (!banner.empty()) slide.image = banner;
    m_slides.push_back(std::move(slide));
  }
  m_pSlides->RemoveAll();
  if (m_slides.empty()) return;
  m_nCurrent = 0;
  m_pSlides->Add(MakeSlide(0));
  m_bLoaded = true;
}

CControlUI* CAnimaEx::MakeSlide(int index) const {
  if (index < 0 || index >= static_cast<int>(m_slides.size())) return nullptr;
  auto* slide = new kv::ui::CVerticalLayoutUI;
  slide->SetFixedWidth(m_nSlideWidth);
  slide->SetFixedHeight(m_nSlideHeight);
  slide->SetBkImage(m_slides[index].image);

  auto* caption = new kv::ui::CLabelUI;
  caption->SetName("animatext");
  caption->SetText(m_slides[index].caption);
  // The caption spans the slide less its margins, so that centred text is centred on the slide.
  caption->SetFixedWidth(m_nSlideWidth - 2 * kCaptionMargin);
  caption->SetFixedHeight(kCaptionHeight);
  caption->SetPadding({kCaptionMargin, 0, kCaptionMargin, 0});
  if (m_pManager != nullptr && m_pOwner != nullptr) {
    caption->SetFont(m_pManager->FindFontId(m_pOwner->GetLanguageFont(), kCaptionFontSize, false, false, false));
  }
  caption->SetAttribute("textcolor", "#FF333333");
  caption->SetAttribute("align", "center");
  caption->SetAttribute("valign", "vcenter");
  caption->SetAttribute("wordbreak", "true");
  slide->Add(caption);
  slide->Add(new CControlUI);
  return slide;
}

void CAnimaEx::GoTo(int target) {
  if (!m_bLoaded) Load();
  const int count = static_cast<int>(m_slides.size());
  if (IsSliding() || count < 2 || target == m_nCurrent || m_pSlides == nullptr) return;
  m_nDirection = target > m_nCurrent ? -1 : 1;
  if (m_pDots != nullptr) m_pDots->SetEnabled(false);
  m_bFirstStep = true;
  // Past the last slide goes on to the first in the same direction (and the other way round).
  target = ((target % count) + count) % count;

  CControlUI* incoming = MakeSlide(target);
  if (m_nDirection < 0) m_pSlides->Add(incoming);
  else m_pSlides->AddAt(incoming, 0);
  // Lay the container out now, so that the first step starts from the slides' places.
  if (m_pManager != nullptr) m_pManager->UpdateLayout();

  m_nRemaining = m_pSlides->GetPos().Width();
  m_nStep = m_nRemaining / kSlideSteps;
  m_nTarget = target;
  if (m_pManager != nullptr) m_pManager->SetTimer(this, TIMER_SLIDE, kSlideIntervalMs);
}

void CAnimaEx::Step() {
  if (m_nStep < m_nRemaining) {
    m_nRemaining -= m_nStep;
  } else {
    m_nStep = m_nRemaining;
    m_nRemaining = 0;
  }
  for (CControlUI* child : m_pSlides->Items()) {
    Rect rc = child->GetPos();
    if (m_bFirstStep && m_nDirection > 0) rc = rc.Offset(-m_nSlideWidth, 0);
    child->SetPos(rc.Offset(m_nStep * m_nDirection, 0), true);
  }
  m_bFirstStep = false;
  m_pSlides->Invalidate();
  if (m_nRemaining > 0) return;

  if (m_pManager != nullptr) m_pManager->KillTimer(this, TIMER_SLIDE);
  m_pSlides->RemoveAt(m_nDirection > 0 ? 1 : 0);
  m_nDirection = 0;
  if (m_pDots != nullptr) m_pDots->SetEnabled(true);
  m_nCurrent = m_nTarget;
  if (m_pDots != nullptr) {
    for (int j = 0; j < m_pDots->GetCount(); ++j) {
      if (auto* dot = dynamic_cast<kv::ui::COptionUI*>(m_pDots->GetItemAt(j))) dot->Selected(j == m_nCurrent, false);
    }
  }
}

void CAnimaEx::DoEvent(kv::ui::TEventUI& event) {
  if (event.Type == kv::ui::UIEVENT_TIMER && event.wParam == TIMER_SLIDE) {
    if (IsSliding() && m_pSlides != nullptr) Step();
    return;
  }
  CControlUI::DoEvent(event);
}

void CAnimaEx::Refresh() {
  if (m_pOwner == nullptr) return;
  // The banners may be on disk before the first slide loaded the carousel: load now, so that no
  // later slide shows a downloaded picture under a built-in caption.
  if (!m_bLoaded) Load();
  for (std::size_t i = 0; i < m_slides.size(); ++i) {
    const std::string banner = ImageString(m_pOwner->BannerImage(static_cast<int>(i) + 1));
    if (!banner.empty()) m_slides[i].image = banner;
    m_slides[i].caption.clear();
  }
  LOG(INFO) << " Carousel refreshed with the remote banners";
}

}  // namespace kv::app
