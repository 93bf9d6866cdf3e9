#include "app/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/custom_controls.h"
#include "app/install_main_wnd.h"
#include "config/early_id.h"
#include "platform/firewall.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "platform/single_instance.h"
#include "platform/skin_resource.h"
#include "telemetry/single_user_log.h"
#include "ui/ui.h"
#include "util/log.h"
#include "util/text.h"

namespace kv::app {

using FuntionImpl::Utf8ToWide;

std::wstring WindowClassOf(const std::string& earlyId) { return L"KV_UI_Frame_" + Utf8ToWide(earlyId); }

bool IsDebugCommandLine(int argc, char** argv) { return argc == 2 && std::string(argv[1]) == "debug"; }

void InstanceMutex::Take(int downloaderId, bool& alreadyExists) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_mutex = kv::platform::NamedMutex::Create(L"DNW_Downloader_" + std::to_wstring(downloaderId), alreadyExists);
}

void InstanceMutex::Release() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_mutex) m_mutex->Release();
  m_mutex.reset();
}

void InstanceMutex::BindTo(RunContext& context, const std::shared_ptr<InstanceMutex>& mutex) {
  if (!context.releaseInstanceMutex) context.releaseInstanceMutex = [mutex] { mutex->Release(); };
}

int RunInstaller(int argc, char** argv, StartupOptions options) {
  // 1. Only the exact command line "debug" shows the log on the terminal.
  const bool debug = IsDebugCommandLine(argc, argv);
  if (!debug) kv::platform::DiscardStandardOutput();
  kv::util::ConfigureConsoleLogger();
  RunContext context = RunContext::WithDefaults(options.context);
  // Taken in step 8; the install worker's unattended restart gives it up before it starts the next
  // copy.
  auto instanceMutex = std::make_shared<InstanceMutex>();
  InstanceMutex::BindTo(context, instanceMutex);

  // 2-3. The window class from the early id; a running copy is asked to come to the front.
  const std::string earlyId = kv::config::ReadEarlyDownloaderId();
  const std::wstring windowClass = WindowClassOf(earlyId);
  if (!context.isAutoRun() && kv::platform::FindAndActivateInstanceWindow(windowClass)) return 0;

  // 5. The toolkit and the skin archive (layouts and images come from the archive alone).
  kv::ui::CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  kv::ui::CPaintManagerUI::LoadFontConfig("fonts.conf");
  RegisterCustomControls();
  // The window is drawn with cairo into image surfaces: GDK's OpenGL probe at display open would
  // only load the GL drivers (about a third of a second before the first frame). Kept when the
  // user set it.
  setenv("GDK_GL", "disable", 0);
  kv::ui::CurrentBackend();
  // Nobody would see a window without a display: the start runs, then the window closes at once.
  const bool noDisplay = kv::ui::IsHeadless() && std::getenv("KV_UI_HEADLESS") == nullptr;

  // 6. The firewall stand-in (the result does not matter). It writes the registry store, with a
  // disk flush, so it runs beside the window's start instead of in front of it.
  std::thread([] { FuntionImpl::AddFirewallException(Utf8ToWide(kv::platform::ExecutablePath())); }).detach();

  // 7. The window; its initialisation configures the log, starts the threads and queues the
  // first events.
  auto window = std::make_unique<InstallUIMainWnd>(context, windowClass);
  if (!window->Create(nullptr, "Kestravian Vexel", 0, 0, 600, 400)) {
    std::fprintf(stderr, "kv-setup: the window layout could not be built\n");
    return 0;
  }
  if (debug) window->Port()->Configure().printContent();

  // 8. The instance mutex.
  const int downloaderId = window->StartupDownloaderId();
  bool alreadyExists = false;
  instanceMutex->Take(downloaderId, alreadyExists);
  if (!context.isAutoRun() && alreadyExists) {
    LOG(INFO) << " Already exist instance, id is: " << downloaderId;
    instanceMutex->Release();
    return 0;
  }

  // 9. The country check, then the window and its loop.
  kv::platform::InstanceWindowServer presenter;
  if (!window->CountrySupported()) {
    window->ShowMessageBox(14, false);
    context.userLog->AddUserLog("Other", "CountryStartupForbided", "");
    window->SendMessage(kv::ui::WM_CLOSE);
  } else {
    kv::ui::WindowHandle mailbox = window->GetHWND();
    presenter.Start(windowClass, [mailbox] { kv::ui::PostMessage(mailbox, UM_PORT_PRESENT); });
    window->CenterWindow();
    window->ShowWindow(true, true);
    if (noDisplay) {
      LOG(INFO) << " No display: nothing to show";
      window->Close(0);
    }
    kv::ui::RunMessageLoop();
  }

  // 10. Teardown. A download the user walked away from stops and saves its progress before the
  // instance mutex goes, so that a new copy never shares its files; both waits are bounded.
  const auto teardownStart = std::chrono::steady_clock::now();
  LOG(INFO) << " Wait exit 1";
  presenter.Stop();
  std::shared_ptr<WindowPort> port = window->Port();
  window.reset();
  if (!port->WaitForInstallWorkers(std::min(options.exitWorkerBound, options.exitQueueBound))) {
    LOG(INFO) << " The install worker is still running at exit";
  }
  instanceMutex->Release();
  LOG(INFO) << " Wait exit 2";
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - teardownStart);
  context.userLog->WaitThreadForExit(std::max(options.exitQueueBound - spent, std::chrono::milliseconds(0)));
  LOG(INFO) << " Wait exit 3";
  el::Loggers::flushAll();
  return 0;
}

}  // namespace kv::app
