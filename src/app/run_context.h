// What one run of the installer takes from its surroundings, built once by the startup and handed
// to the window: the event queue, the developer flags, the clocks, how message boxes are answered,
// how the product is started, the limits of the install flow and the bounds of the UI thread's
// waits. Tests build their own context instead of changing process-wide settings.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "install/install_window.h"
#include "platform/clock.h"

class CSingleUserLog;

namespace kv::ui {
class WindowImplBase;
}

namespace kv::app {

// Shows message box `kind` over `owner` (may be null) in `language` and returns its result.
// The default opens MessageBoxWnd; tests answer boxes themselves.
using BoxPresenter = std::function<int(int kind, int language, kv::ui::WindowImplBase* owner)>;

// Starts the installed product (FuntionImpl::StartTargetMainExe): 0 started, -1 failed.
using ProductStarter = std::function<int(const std::wstring& mainExe, int admin, const std::wstring& subExe)>;

struct RunContext {
  // The event queue every event of the window goes to (never null once built).
  CSingleUserLog* userLog = nullptr;
  // The developer flag "AutoRun", read at each use.
  std::function<bool()> isAutoRun;
  // The local time of the run timestamp, and GetChinaTimeText.
  std::function<kv::platform::LocalTime()> localTime;
  std::function<std::string()> chinaTime;
  BoxPresenter showBox;
  ProductStarter startProduct;
  // Gives up the single-instance mutex (the install worker's unattended restart). Any thread.
  std::function<void()> releaseInstanceMutex;
  // The installer's own path (its file name carries the channel of the advice link); empty: this
  // executable's.
  std::function<std::string()> executablePath;
  // The default install root; empty: the Program Files stand-in followed by "/Kestravian".
  std::wstring defaultInstallRoot;
  // Limits of the install worker.
  kv::install::InstallLimits limits;
  // Start the three background threads of the window's initialisation (product query,
  // sub-program information, privacy links) when the country is supported.
  bool startBackgroundThreads = true;
  // Longest the UI thread waits for the country lookup before it lets the user in.
  std::chrono::milliseconds countryCheckBound{3000};

  // A context with every empty member filled with the product's default.
  static RunContext WithDefaults(RunContext context);
};

}  // namespace kv::app
