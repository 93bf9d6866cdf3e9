/*
 * The splash window plays a looping animation while a separate thread starts the product, then
 * closes itself on a timer or after reporting a failed start. InitWindow starts the frame timer
 * and a detached launch thread. That thread posts UM_SPLASH_LAUNCHED with the start result, and
 * HandleCustomMessage passes it to OnLaunched. OnLaunched either closes at once (0 seconds), arms
 * the close timer, or sends the failure event, shows the box and closes. Every WM_TIMER advances
 * one frame, and the close timer also stops both timers and closes the window.
 */
#include "app/alient_wnd.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "util/log.h"
#include "util/text.h"

namespace kv::app {

using namespace kv::ui;

// Seconds are clamped to 0..kSplashMaxSeconds: 90 becomes 60, and a negative value becomes 0,
// which closes the splash as soon as the start succeeds.
CAlientWnd::CAlientWnd(std::wstring mainExe, std::wstring subExe, std::wstring productName, int seconds,
                       EnumLanguage language, int admin, SplashServices services)
    : m_strMainExe(std::move(mainExe)),
      m_strSubExe(std::move(subExe)),
      m_strProductName(std::move(productName)),
      m_nSeconds(std::clamp(seconds, 0, kSplashMaxSeconds)),
      m_language(language),
      m_nAdmin(admin),
      m_services(std::move(services)) {
  // Only a cut from above is logged; a negative setting is clamped silently.
  if (seconds > kSplashMaxSeconds) LOG(INFO) << " Splash time " << seconds << " s cut to " << kSplashMaxSeconds;
}

bool CAlientWnd::Run() {
  // CenterWindow places the window, still unshown, in the middle of the screen.
  if (!Create(nullptr, FuntionImpl::WideToUtf8(m_strProductName), 0, 0, 600, 400)) return false;
  CenterWindow();
  // ShowModal blocks until the splash closes, so Run returns true only after the whole splash has
  // ended.
  ShowModal();
  return true;
}

void CAlientWnd::InitWindow() {
  m_pCloseBtn = FindControl("closebtn");
  m_pMinBtn = FindControl("minbtn");
  m_pForeImage = FindControl("foreImage");
  SetTimer(TIMER_SPLASH_FRAME, kSplashFrameMs);

  // The start may take seconds (a sub-program follows two seconds after the product): not on the
  // UI thread. The thread holds only copies and the splash's mailbox.
  WindowHandle splash = GetHWND();
  // The lambda copies the starter, paths and flag, and captures only the window handle, so the
  // thread never reads members of this object.
  std::thread([splash, start = m_services.start, mainExe = m_strMainExe, admin = m_nAdmin, subExe = m_strSubExe] {
    // A missing starter counts as a failed start (-1).
    const int r = start ? start(mainExe, admin, subExe) : -1;
    // Any nonzero result, not only -1, is posted as failure (1).
    kv::ui::PostMessage(splash, UM_SPLASH_LAUNCHED, r == 0 ? 0 : 1);
  }).detach();
}

void CAlientWnd::OnClick(TNotifyUI& msg) {
  // A notification without a sender yields an empty name, which matches neither button.
  const std::string name = msg.pSender != nullptr ? msg.pSender->GetName() : std::string();
  if (name == "closebtn") Close(2);
  else if (name == "minbtn") Minimize();
}

std::string CAlientWnd::CurrentFrame() const {
  return m_pForeImage != nullptr ? m_pForeImage->GetBkImage() : std::string();
}

void CAlientWnd::AdvanceFrame() {
  char name[32];
  // The counter wraps over the 21 frames and %.2u pads to two digits: frame 23 gives 23 % 21 = 2,
  // so "skin/gif/bg02.png".
  std::snprintf(name, sizeof name, "skin/gif/bg%.2u.png", m_nFrame % kSplashFrameCount);
  ++m_nFrame;
  if (m_pForeImage != nullptr) m_pForeImage->SetBkImage(name);
}

// The result is stored first so LaunchResult reflects it even when the window closes in the same
// call.
void CAlientWnd::OnLaunched(bool started) {
  m_nLaunchResult = started ? 0 : 1;
  if (started) {
    // With 0 seconds there is no pause; otherwise 3 seconds arm a 3000 ms close timer.
    if (m_nSeconds == 0) Close(0);
    else SetTimer(TIMER_SPLASH_CLOSE, static_cast<unsigned>(m_nSeconds) * 1000u);
    return;
  }
  // The box is shown modal over the splash, so Close runs only once the user dismisses it.
  if (m_services.event) m_services.event("Other", "FlowError", "DL019");
  if (m_services.showBox) m_services.showBox(12, this);
  Close(0);
}

LRESULT CAlientWnd::HandleMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
  // Every timer tick, including the close timer, advances one frame before being handled.
  if (msg == WM_TIMER) {
    AdvanceFrame();
    if (wParam == TIMER_SPLASH_CLOSE) {
      KillTimer(TIMER_SPLASH_CLOSE);
      KillTimer(TIMER_SPLASH_FRAME);
      Close(0);
    }
  }
  return WindowImplBase::HandleMessage(msg, wParam, lParam);
}

// Only UM_SPLASH_LAUNCHED is claimed; wParam 0 means the start succeeded.
LRESULT CAlientWnd::HandleCustomMessage(unsigned msg, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = msg == UM_SPLASH_LAUNCHED;
  if (bHandled) OnLaunched(wParam == 0);
  return 0;
}

}  // namespace kv::app
