// CProgressExUI (tag ProgressEx): a progress bar with a highlight ("moveforeimage") that travels
// along the filled part. The highlight restarts at the start of the fill, moves every 100 ms by
// value * 20 / (max - min) pixels (at least 1), is clipped at the filled edge, jumps back to the
// start when less than half of it would show, and disappears at 100 %.
//
// Idle cost: the 100 ms timer runs only while the highlight can be seen. It starts with the first
// paint that draws it and stops at 100 %, at the minimum, and when the bar or its window is hidden
// or minimised; the next paint that shows the bar again starts it anew.
//
// Threading: UI thread, like every control.
#pragma once

#include <memory>
#include <string>

#include "ui/controls.h"
#include "ui/image.h"

namespace kv::app {

inline constexpr unsigned TIMER_SHIMMER = 1697;
inline constexpr unsigned kShimmerPeriodMs = 100;

class CProgressExUI : public kv::ui::CProgressUI {
 public:
  ~CProgressExUI() override;
  std::string GetClass() const override { return "ProgressExUI"; }
  void* GetInterface(std::string_view name) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void DoEvent(kv::ui::TEventUI& event) override;
  void PaintForeImage(cairo_t* cr) override;

  const std::string& GetMoveForeImage() const { return m_sMoveImage; }
  // The highlight's rectangle relative to the control (empty before the first paint and at 100 %).
  const kv::ui::Rect& MovingRect() const { return m_rcMove; }
  // Whether the highlight's timer runs.
  bool IsShimmering() const;

 private:
  // The pixels the highlight moves per tick at the current value.
  int StepPixels() const;
  void StopShimmer();

  std::string m_sMoveImage;
  std::shared_ptr<kv::ui::ImageData> m_pMoveImage;
  kv::ui::Rect m_rcMove;
};

}  // namespace kv::app
