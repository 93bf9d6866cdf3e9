#include "app/progress_ex.h"

#include <algorithm>
#include <cstdio>

#include "ui/paint_manager.h"

namespace kv::app {

using kv::ui::Rect;

CProgressExUI::~CProgressExUI() {
  if (m_pManager != nullptr) m_pManager->KillTimer(this, TIMER_SHIMMER);
}

void* CProgressExUI::GetInterface(std::string_view name) {
  if (name == "ProgressEx") return this;
  return CProgressUI::GetInterface(name);
}

bool CProgressExUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name != "moveforeimage") return CProgressUI::SetAttribute(name, value);
  if (value != m_sMoveImage) {
    m_sMoveImage = value;
    m_pMoveImage.reset();
    Invalidate();
  }
  return true;
}

bool CProgressExUI::IsShimmering() const {
  return m_pManager != nullptr && m_pManager->HasTimer(const_cast<CProgressExUI*>(this), TIMER_SHIMMER);
}

void CProgressExUI::StopShimmer() {
  if (m_pManager != nullptr) m_pManager->KillTimer(this, TIMER_SHIMMER);
  // Releasing the picture makes the next paint that draws the highlight start the timer again.
  m_pMoveImage.reset();
}

int CProgressExUI::StepPixels() const {
  if (m_nMax - m_nMin <= 0) return 0;
  return std::max(m_nValue * 20 / (m_nMax - m_nMin), 1);
}

void CProgressExUI::DoEvent(kv::ui::TEventUI& event) {
  if (event.Type != kv::ui::UIEVENT_TIMER || event.wParam != TIMER_SHIMMER) {
    CProgressUI::DoEvent(event);
    return;
  }
  // Nothing to animate where nobody can see it: an empty bar, a hidden bar or page, a hidden or
  // minimised window.
  if (m_nValue <= m_nMin || !IsVisible() || m_pManager == nullptr || !m_pManager->IsHostShowing()) {
    StopShimmer();
    return;
  }
  const int step = StepPixels();
  if (step <= 0) return;
  if (m_bHorizontal) m_rcMove.left += step;
  else m_rcMove.top += step;
  Invalidate();
}

void CProgressExUI::PaintForeImage(cairo_t* cr) {
  CProgressUI::PaintForeImage(cr);
  if (m_nValue == m_nMin || m_sMoveImage.empty() || m_pManager == nullptr) return;
  if (!m_pMoveImage) {
    m_pMoveImage = m_pManager->GetImage(m_sMoveImage);
    if (m_pMoveImage) m_pManager->SetTimer(this, TIMER_SHIMMER, kShimmerPeriodMs);
  }
  if (!m_pMoveImage) {
    // No picture, no highlight (and no timer left from an earlier picture).
    m_pManager->KillTimer(this, TIMER_SHIMMER);
    return;
  }
  if (m_nValue == m_nMax) {
    m_rcMove = {};
    StopShimmer();
    return;
  }
  if (m_nMax - m_nMin <= 0) return;

  // The filled part, relative to the control. Control coordinates are layout pixels here (a
  // display scale is applied by the paint transform), so they need no further conversion.
  const int value = std::clamp(m_nValue, m_nMin, m_nMax);
  const int width = m_rcItem.Width();
  const int height = m_rcItem.Height();
  Rect fill;
  if (m_bHorizontal) fill = {0, 0, (value - m_nMin) * width / (m_nMax - m_nMin), height};
  else fill = {0, height * (m_nMax - value) / (m_nMax - m_nMin), width, height};

  const int imageWidth = m_pMoveImage->width;
  const int imageHeight = m_pMoveImage->height;
  if (m_rcMove.right - m_rcMove.left <= 0) {
    m_rcMove.left = fill.left;
    m_rcMove.top = fill.top;
  }
  m_rcMove.right = std::min(fill.right, imageWidth + m_rcMove.left);
  m_rcMove.bottom = std::min(fill.bottom, imageHeight + m_rcMove.top);
  const int moveWidth = m_rcMove.right - m_rcMove.left;
  const int moveHeight = m_rcMove.bottom - m_rcMove.top;
  // Less than half of the highlight would show: back to the start, nothing this time.
  if ((m_bHorizontal && moveWidth * 2 < imageWidth) || moveHeight * 2 < imageHeight) {
    m_rcMove.left = fill.left;
    m_rcMove.top = fill.top;
    return;
  }
  char modify[192];
  std::snprintf(modify, sizeof modify, "dest='%d,%d,%d,%d' source='%d,%d,%d,%d'", m_rcMove.left, m_rcMove.top,
                m_rcMove.right, m_rcMove.bottom, 0, 0, std::min(imageWidth, moveWidth),
                std::min(imageHeight, moveHeight));
  DrawImage(cr, m_sMoveImage, modify);
}

}  // namespace kv::app
