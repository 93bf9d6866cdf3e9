// CAlientWnd: the splash ("transWnd.xml") shown while the installed product starts. It turns a
// ring of 21 frames (skin/gif/bg00.png .. bg20.png, one every 50 ms), starts the product on a
// thread of its own, and closes itself Gif_duration seconds after a successful start. A failed
// start sends the flow error "DL019" and shows message box 12 (start the product from its
// desktop shortcut) over the splash; the splash closes when the box does.
//
// Threading: the window lives on the UI thread. The launch thread only calls the starter and
// posts the result to the splash's mailbox; it touches no control. The pause after the start is a
// window timer, so no thread sleeps through it.
#pragma once

#include <functional>
#include <string>

#include "platform/enum_language.h"
#include "ui/window.h"

namespace kv::app {

inline constexpr unsigned TIMER_SPLASH_FRAME = 1000;
inline constexpr unsigned kSplashFrameMs = 50;
inline constexpr int kSplashFrameCount = 21;
inline constexpr unsigned TIMER_SPLASH_CLOSE = 1001;
// The splash has no close button: a display time beyond this (a damaged setting) is cut to it.
inline constexpr int kSplashMaxSeconds = 60;
// The launch thread's result: wParam 0 started, 1 failed.
inline constexpr unsigned UM_SPLASH_LAUNCHED = kv::ui::WM_USER + 1;

// What the splash needs from the installer.
struct SplashServices {
  // Starts the product (StartTargetMainExe): 0 started, -1 failed. Runs on the launch thread.
  std::function<int(const std::wstring& mainExe, int admin, const std::wstring& subExe)> start;
  // Shows message box `kind` modal over `owner`; UI thread.
  std::function<int(int kind, kv::ui::WindowImplBase* owner)> showBox;
  // Sends an event (category, action, label); UI thread.
  std::function<void(const std::string&, const std::string&, const std::string&)> event;
};

class CAlientWnd : public kv::ui::WindowImplBase {
 public:
  CAlientWnd(std::wstring mainExe, std::wstring subExe, std::wstring productName, int seconds, EnumLanguage language,
             int admin, SplashServices services);

  std::string GetWindowClassName() const override { return "CALIENTWND_UI_Frame"; }
  std::string GetSkinFile() override { return "transWnd.xml"; }
  void InitWindow() override;
  void OnClick(kv::ui::TNotifyUI& msg) override;
  kv::ui::LRESULT HandleMessage(unsigned msg, kv::ui::WPARAM wParam, kv::ui::LPARAM lParam) override;
  kv::ui::LRESULT HandleCustomMessage(unsigned msg, kv::ui::WPARAM wParam, kv::ui::LPARAM lParam,
                                      bool& bHandled) override;

  // Creates the splash 600 by 400 (the layout sets its own size) centred on the screen, shows it
  // and runs its modal loop until it closes. False when the layout cannot be built.
  bool Run();

  // The frame shown now ("skin/gif/bg07.png").
  std::string CurrentFrame() const;
  // -1 while the start runs, 0 started, 1 failed.
  int LaunchResult() const { return m_nLaunchResult; }
  int Seconds() const { return m_nSeconds; }

 private:
  void AdvanceFrame();
  void OnLaunched(bool started);

  std::wstring m_strMainExe;
  std::wstring m_strSubExe;
  std::wstring m_strProductName;
  int m_nSeconds;
  EnumLanguage m_language;
  int m_nAdmin;
  SplashServices m_services;
  kv::ui::CControlUI* m_pForeImage = nullptr;
  kv::ui::CControlUI* m_pCloseBtn = nullptr;
  kv::ui::CControlUI* m_pMinBtn = nullptr;
  // The splash is shown once per process, so this counter is the process's frame counter.
  unsigned m_nFrame = 0;
  int m_nLaunchResult = -1;
};

}  // namespace kv::app
