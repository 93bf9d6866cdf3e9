#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/custom_controls.h"
#include "app/install_main_wnd.h"
#include "config/configure.h"
#include "config/early_id.h"
#include "config/label_source.h"
#include "install/locations.h"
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

namespace {

// Why no display could be opened, for the user.
std::string NoDisplayReason() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool hasX = x != nullptr && *x != '\0';
  const bool hasWayland = wayland != nullptr && *wayland != '\0';
  if (!hasX && !hasWayland) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string names;
  if (hasX) names = std::string("DISPLAY=") + x;
  if (hasWayland) names += std::string(names.empty() ? "" : ", ") + "WAYLAND_DISPLAY=" + wayland;
  return "cannot connect to " + names;
}

// The log file of this run, named as the window's initialisation names it, for a run that ends
// before its window exists.
void OpenRunLog(const std::function<kv::platform::LocalTime()>& localTime) {
  kv::config::XmlLabelSource labels;
  if (!kv::config::LoadEmbeddedLabels(labels)) return;
  CConfigure config;
  config.LoadStartupSettings(labels);
  std::wstring namingUrl, softwareName;
  labels.FindLabel("Extra_download_url", namingUrl);
  labels.FindLabel("Software_name", softwareName);
  const std::wstring folder = kv::install::MakeDownloadFolder(config.Snapshot().m_strExtraDownloadUrl,
                                                              kv::install::PackageBaseName(namingUrl, softwareName));
  const std::wstring timestamp =
      kv::install::FormatRunTimestamp(localTime ? localTime() : kv::platform::LocalTimeNow());
  kv::util::ConfigureDefaultLogger(FuntionImpl::WideToUtf8(kv::install::LogFilePath(folder, namingUrl, timestamp)));
}

}  // namespace

void WaitForThreadsAtExit(WindowPort& port, CSingleUserLog& userLog, const StartupOptions& options,
                          const std::function<void()>& between) {
  if (!port.WaitForInstallWorkers(options.exitWorkerBound)) LOG(INFO) << " The install worker is still running at exit";
  if (between) between();
  LOG(INFO) << " Wait exit 2";
  userLog.WaitThreadForExit(options.exitQueueBound);
}

int RunInstaller(int argc, char** argv, StartupOptions options) {
  // 1. Only the exact command line "debug" shows the log on the terminal.
  const bool debug = IsDebugCommandLine(argc, argv);
  if (!debug) kv::platform::DiscardStandardOutput();
  kv::util::ConfigureConsoleLogger();

  // 5. The toolkit and the skin archive (layouts and images come from the archive alone). The
  // skin's fonts are registered before the display is opened.
  kv::ui::CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  kv::ui::CPaintManagerUI::LoadFontConfig("fonts.conf");
  RegisterCustomControls();

  // The display comes next: an installer that nobody can see must not ask the vendor's services
  // anything, so nothing that sends (the event queue included) exists before this check. The
  // window is drawn with cairo into image surfaces: GDK's OpenGL probe at display open would only
  // load the GL drivers (about a third of a second before the first frame). Kept when the user set
  // it.
  setenv("GDK_GL", "disable", 0);
  kv::ui::CurrentBackend();
  // KV_UI_HEADLESS=1 asks for the headless back end on purpose (tests of the start and teardown):
  // the whole start runs, then the window closes at once, as nobody could press anything.
  const char* headlessEnv = std::getenv("KV_UI_HEADLESS");
  const bool dryStart = headlessEnv != nullptr && std::string(headlessEnv) == "1";
  if (kv::ui::IsHeadless() && !dryStart) {
    const std::string reason = NoDisplayReason();
    std::fprintf(stderr, "kv-setup: no display could be opened (%s); the installer needs a graphical session\n",
                 reason.c_str());
    OpenRunLog(options.context.localTime);
    LOG(INFO) << " No display could be opened (" << reason << "), exit " << kExitNoDisplay;
    el::Loggers::flushAll();
    return kExitNoDisplay;
  }

  RunContext context = RunContext::WithDefaults(options.context);
  // Taken in step 8; the install worker's unattended restart gives it up before it starts the next
  // copy.
  auto instanceMutex = std::make_shared<InstanceMutex>();
  InstanceMutex::BindTo(context, instanceMutex);

  // 2-3. The window class from the early id; a running copy is asked to come to the front.
  const std::string earlyId = kv::config::ReadEarlyDownloaderId();
  const std::wstring windowClass = WindowClassOf(earlyId);
  if (!context.isAutoRun() && kv::platform::FindAndActivateInstanceWindow(windowClass)) return 0;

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
    if (dryStart) {
      LOG(INFO) << " Headless start: nothing to show";
      window->Close(0);
    }
    kv::ui::RunMessageLoop();
  }

  // 10. Teardown. A download the user walked away from stops and saves its progress before the
  // instance mutex goes, so that a new copy never shares its files; both waits are bounded.
  LOG(INFO) << " Wait exit 1";
  presenter.Stop();
  std::shared_ptr<WindowPort> port = window->Port();
  window.reset();
  WaitForThreadsAtExit(*port, *context.userLog, options, [&] { instanceMutex->Release(); });
  LOG(INFO) << " Wait exit 3";
  el::Loggers::flushAll();
  return 0;
}

}  // namespace kv::app
