/*
 * The installer's main window binds the layout's controls, loads the startup settings from the
 * embedded labels and opens the run log. It then checks the user's country, starts the background
 * fetches and hands the flow to a RunController. The controller decides pages, boxes and closing,
 * and calls back into the window through the methods under "What the controller asks for". Worker
 * threads share the window's WindowPort (run state, configuration, install path); their requests
 * arrive as custom messages that HandleCustomMessage handles on the UI thread. The window also
 * drives the banner carousel timer, the settings panel height, the license and advice links, and
 * the product start with or without the splash.
 */
#include "app/install_main_wnd.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "app/alient_wnd.h"
#include "app/option_ex.h"
#include "config/label_source.h"
#include "install/checks.h"
#include "install/command_line.h"
#include "install/install_worker.h"
#include "install/launch.h"
#include "install/locations.h"
#include "platform/drives.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/system_info.h"
#include "remote/cbs_content.h"
#include "remote/country_restriction.h"
#include "remote/sub_program_info.h"
#include "platform/os_locale.h"
#include "ui/desktop.h"
#include "util/log.h"
#include "util/percent_encode.h"
#include "util/text.h"

namespace kv::app {

using namespace kv::ui;
using FuntionImpl::Utf8ToWide;
using FuntionImpl::WideToUtf8;

namespace {

constexpr int kWindowWidth = 650;
// The running page opens at this height, which equals the full height of 560 minus the settings
// panel.
constexpr int kRunningHeight = 360;
// Collapsing the settings panel removes this much from the full height: 560 - 200 = 360.
constexpr int kSettingsPanelHeight = 200;
constexpr int kSlideWidth = 650;
constexpr int kSlideHeight = 300;
// The pause between automatic carousel slides.
constexpr unsigned kCarouselIntervalMs = 3000;
// The GA_PC value under this key marks that the one-time system events were sent; it is written as
// "1" after they go out.
const wchar_t kGaPcKey[] = L"SOFTWARE\\Kestravian\\Downloader2.5.0";

// Monotonic milliseconds, used only for elapsed times such as ClickToShowTime, never as wall-clock
// time.
long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// FindLabel's result is ignored: a missing label gives whatever it left in the initially empty
// string.
std::wstring Label(const kv::config::ISettingsSource& labels, const char* name) {
  std::wstring text;
  labels.FindLabel(name, text);
  return text;
}

// The comparison is case-sensitive, and a tail longer than the text is never a match.
bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The advice link: `url` with the installer's channel in its query when the installer's file name
// (after the last "/" of `exePath`) holds a "_". The channel (rnclid) is the part of the name after
// its last "_" up to its last "." (all of it when the "." comes first); both values are
// percent-encoded, and they join a query the URL already has, in front of any fragment.
std::string AdviceLink(const std::string& url, const std::string& exePath) {
  // When exePath has no "/", npos + 1 wraps to 0 and the whole path is taken as the file name.
  const std::string file = exePath.substr(exePath.find_last_of('/') + 1);
  const std::size_t underscore = file.find_last_of('_');
  if (underscore == std::string::npos) return url;
  // Example: "Tool_ch7.bin" has "_" at 4 and "." at 8, so rnclid is "ch7". For "Tool.v2_ch7" the
  // "." precedes the "_", so rnclid is "ch7", the whole rest.
  const std::size_t dot = file.find_last_of('.');
  const std::string rnclid = dot != std::string::npos && dot > underscore
                                 ? file.substr(underscore + 1, dot - underscore - 1)
                                 : file.substr(underscore + 1);
  const std::string query =
      "rnclid=" + kv::util::EncodeQueryValue(rnclid) + "&package=" + kv::util::EncodeQueryValue(file);
  const std::size_t hash = url.find('#');
  std::string base = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
  // An empty base has no "?", so back() is only reached on a non-empty string.
  if (base.find('?') == std::string::npos) {
    base += '?';
  } else if (base.back() != '?' && base.back() != '&') {
    base += '&';
  }
  return base + query + fragment;
}

}  // namespace

// The port is built from the defaulted context, so the window and the worker threads read the same
// filled-in settings.
InstallUIMainWnd::InstallUIMainWnd(const RunContext& context, std::wstring windowClass)
    : m_context(RunContext::WithDefaults(context)),
      m_windowClass(std::move(windowClass)),
      m_port(std::make_shared<WindowPort>(m_context)) {
  RunFacts facts;
  facts.isAutoRun = m_context.isAutoRun;
  facts.chinaTime = m_context.chinaTime;
  std::weak_ptr<WindowPort> weak = m_port;
  // The callback holds the port weakly, so it does not keep the port alive. It answers false once
  // the port is gone or when not in toolkit mode, and true only when both sub-program lists are
  // still empty.
  facts.needsSubProgramInfo = [weak] {
    auto port = weak.lock();
    if (!port || !port->State().toolkit.load()) return false;
    const auto lists = port->State().SubPrograms();
    return lists.urls.empty() && lists.records.empty();
  };
  // The window serves as both of the controller's first two references; the controller works on
  // the port's run state.
  m_controller = std::make_unique<RunController>(*this, *this, m_port->State(), std::move(facts));
  m_language = std::make_unique<LanguageController>(m_pm, m_port->Configure());
  AddNotifyHandler("itemselect", [this](TNotifyUI& msg) { OnItemSelect(msg); });
  AddNotifyHandler("selectchanged", [this](TNotifyUI& msg) { OnSelectChanged(msg); });
}

// The port is detached here and again in OnFinalMessage, whichever runs first.
InstallUIMainWnd::~InstallUIMainWnd() { m_port->Detach(); }

std::string InstallUIMainWnd::GetWindowClassName() const {
  // An empty class name passed by the caller falls back to "KV_UI_Frame".
  return m_windowClass.empty() ? std::string("KV_UI_Frame") : WideToUtf8(m_windowClass);
}

// --- Initialisation ------------------------------------------------------------------------------

void InstallUIMainWnd::InitWindow() {
  // Taken before any setup, so ClickToShowTime covers the whole initialisation.
  const long long startMs = SteadyMs();
  // The port gets the window handle and a box callback that shows boxes modal over this window.
  m_port->Attach(GetHWND(), [this](int kind) { return ShowMessageBox(kind, true); });
  kv::install::RunState& state = m_port->State();
  state.installStarted = false;
  state.retried = false;
  state.channelTracking = true;

  // Counted before BindControls, which trims the dot row to this number.
  m_nBannerCount = CountBannerImages();
  state.packageSize = 0;
  // Disabled buttons keep white text on their grey background.
  m_pm.SetDefaultDisabledColor(0xFFFFFFFF, false);

  // The startup settings come from the configuration file of the skin (the layout's invisible
  // labels are the same file).
  CConfigure& config = m_port->Configure();
  // Missing labels are only logged; the startup settings are still read from whatever the labels
  // hold.
  if (!kv::config::LoadEmbeddedLabels(m_port->Labels())) LOG(INFO) << " Configure labels not found";
  config.LoadStartupSettings(m_port->Labels());
  // The startup settings as they stand before any thread may parse a reply into the configuration.
  const ConfigureFields startup = config.Snapshot();
  m_nStartupDownloaderId = startup.m_nDownloaderId;

  m_pRoot = FindControl("root_layout");
  BindControls();

  // The run timestamp becomes part of the log file name.
  m_runTimestamp = kv::install::FormatRunTimestamp(m_context.localTime());
  m_defaultInstallRoot = m_context.defaultInstallRoot;
  if (m_pPathEdit != nullptr) m_pPathEdit->SetText(m_defaultInstallRoot);
  // The default root shown in the edit is copied to the port so the checks and the worker start
  // from it.
  SyncInstallPathToPort();

  const std::wstring namingUrl = Label(m_port->Labels(), "Extra_download_url");
  const std::wstring baseName = kv::install::PackageBaseName(namingUrl, Label(m_port->Labels(), "Software_name"));
  const std::wstring downloadFolder = kv::install::MakeDownloadFolder(startup.m_strExtraDownloadUrl, baseName);
  m_logPath = kv::install::LogFilePath(downloadFolder, namingUrl, m_runTimestamp);
  // The log file is configured only once the download folder and timestamp are known.
  kv::util::ConfigureDefaultLogger(WideToUtf8(m_logPath));

  // The sub-program lists start empty and the toolkit flag is set before the threads start;
  // needsSubProgramInfo reads both.
  state.SetSubPrograms({});
  state.toolkit = startup.m_nIsToolkit != 0;

  // A refused country starts no background thread and, further down, sends none of the download
  // events.
  m_bCountrySupported = !IsNotSupport();
  if (m_bCountrySupported && m_context.startBackgroundThreads) StartBackgroundThreads();

  LOG(INFO) << " Downloader version: " << FuntionImpl::GetFileVersion(Utf8ToWide(kv::platform::ExecutablePath()))
            << ", 64Bit: " << (FuntionImpl::IsWow64() ? "True" : "False")
            << ", proc_id=" << kv::platform::CurrentProcessId();
  int width = 0, height = 0;
  const double ratio = FuntionImpl::GetScreenInfo(width, height);
  LOG(INFO) << " Screen: " << width << "*" << height << ", " << std::to_string(ratio);
  LOG(INFO) << " Request For Product Config -- " << "[Downloader Id]: " << startup.m_nDownloaderId
            << " [Site Id]: " << startup.m_nSiteId << " [Language Id]: " << startup.m_nLanguageId;

  // User-log info is set before SendStartupEvents sends its first event.
  m_context.userLog->SetUserLogInfo(startup.m_nSiteId, WideToUtf8(startup.m_strSoftwareName),
                                    WideToUtf8(startup.m_strExtraDownloadUrl), state.toolkit.load(), downloadFolder,
                                    startup.m_nMainPid, m_port.get());
  SendStartupEvents(startMs);
  // The controller is told last, once controls, path, log and language are set up.
  m_controller->OnWindowReady();
}

void InstallUIMainWnd::SendStartupEvents(long long startMs) {
  // These two go out even for a refused country.
  Event("CrashRate", "Start", "", false);
  Funnel("Keypoint", "null", 0, "CorePublicModule", "Start", "null");

  std::wstring gaPc;
  kv::platform::RegistryReadString(kv::platform::RegRoot::LocalMachine, kGaPcKey, L"GA_PC", gaPc);
  // System events are sent only while GA_PC is still empty and the country is allowed.
  if (gaPc.empty() && m_bCountrySupported) {
    // "64bit" when the process runs under WOW64 or is itself built with 8-byte pointers.
    Event("PC", "SysOS", FuntionImpl::GetOSName() + (FuntionImpl::IsWow64() || sizeof(void*) == 8 ? " 64bit" : " 32bit"),
          false);
    Event("PC", "SysLanguage", FuntionImpl::GetUILanguageName(), false);
    int width = 0, height = 0;
    FuntionImpl::GetScreenInfo(width, height);
    char screen[32];
    // Two ints with "*" and the terminator fit in 32 bytes, e.g. "1920*1080".
    std::snprintf(screen, sizeof screen, "%d*%d", width, height);
    Event("PC", "SysScreenResolution", screen, false);
    // The registry store flushes its file: not on the UI thread.
    WindowPort::RunDetached(m_port, [](WindowPort&) {
      kv::platform::RegistryWriteString(kv::platform::RegRoot::LocalMachine, kGaPcKey, L"GA_PC", L"1");
    });
  }
  if (m_bCountrySupported) {
    Event("Download", "1.Launch", "", false);
    Funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncStart", "null");
    Funnel("CoreFuncEvent", "BeforeDownload", 1, "Download", "Launch", "null");
    Funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncEnd", "null");
  }

  // The icon is a skin image here (no icon resources on this system).
  SetIcon("skin\\logo.png");
  // The callback collapses the settings panel, through ResizeForSettings(true, true), whenever the
  // language controller asks.
  m_language->Init([this] { ResizeForSettings(true, true); });
  // The run state's language is seeded from the language controller so threads see the choice
  // before the user changes it.
  m_port->State().uiLanguage = m_language->Current();

  // Elapsed milliseconds since InitWindow began.
  if (m_bCountrySupported) Event("Other", "ClickToShowTime", std::to_string(SteadyMs() - startMs), false);
}

void InstallUIMainWnd::StartBackgroundThreads() {
  // Three independent fetches each run detached with the shared port; none of them waits for
  // another.
  WindowPort::RunDetached(m_port, [](WindowPort& port) { kv::install::AsyncGetCbsInfoThreadFunc(port); });
  WindowPort::RunDetached(m_port, [](WindowPort& port) { kv::remote::GetSubProgramInfoThreadFunc(port.Remote()); });
  WindowPort::RunDetached(m_port, [](WindowPort& port) { kv::remote::GetCbsPrivacy(port.Remote()); });
}

// Counts only consecutive images from 1.png: with 1, 2 and 4 present, the count is 2.
int InstallUIMainWnd::CountBannerImages() {
  int count = 0;
  while (m_pm.GetImage("skin\\anima\\" + std::to_string(count + 1) + ".png") != nullptr) ++count;
  return count;
}

void InstallUIMainWnd::BindControls() {
  m_pMainTab = FindControl<CTabLayoutUI>("main_tablayout");
  m_pPageTab = FindControl<CTabLayoutUI>("page_layout");
  m_pSetLayout = FindControl<CTabLayoutUI>("set_layout");
  m_pInstallBtn = FindControl("install_btn");
  m_pExtraText = FindControl("extra_text");
  m_pLicenseCheck = FindControl<CCheckBoxUI>("license_checkbox");
  m_pInstallOk = FindControl("layout_install_ok");
  m_pInstallFail = FindControl("layout_install_fail");
  m_pStartApp = FindControl("start_app");
  m_pStartShortcut = FindControl("text_startshortcut");
  m_pLanguageCombo = FindControl<CComboUI>("language_combox");
  m_pPathEdit = FindControl("install_file_path_edit");
  m_pSpaceNeed = FindControl("space_need");
  m_pSpaceFree = FindControl("space_free");
  m_pDots = FindControl<CContainerUI>("hor_option");
  m_pInstallLabel = FindControl("install_label");
  m_pProgress = FindControl<CProgressUI>("install_progress");

  m_port->State().SetUsedUrl(L"");
  // The dots left match the slides.
  if (m_pDots != nullptr) {
    // Dots are removed from the end down to the banner count: 5 dots and 3 banners remove indexes
    // 4 and 3. With no banners every dot goes.
    for (int i = m_pDots->GetCount() - 1; i >= m_nBannerCount && i >= 0; --i) m_pDots->RemoveAt(i);
  }
  m_language->FilterList();
  // The extra text starts empty until something fills it.
  if (m_pExtraText != nullptr) m_pExtraText->SetText("");
}

// True when the country is refused. The promise is shared so the detached lookup can still set it
// after this method has returned on the timeout; that late answer is then ignored.
bool InstallUIMainWnd::IsNotSupport() {
  // The lookup holds its lock for the whole request; the UI thread waits for it only up to the
  // bound, and a lookup still running then lets the user in (like a failed one).
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answer->get_future();
  WindowPort::RunDetached(m_port, [answer](WindowPort& port) {
    answer->set_value(kv::remote::IsNotSupport(port.Remote(), false));
  });
  // A lookup not finished within countryCheckBound lets the user in, like a failed lookup.
  if (result.wait_for(m_context.countryCheckBound) != std::future_status::ready) {
    LOG(INFO) << " Country check still running after " << m_context.countryCheckBound.count() << " ms, allowed";
    return false;
  }
  return result.get();
}

// --- Rendering -----------------------------------------------------------------------------------

void InstallUIMainWnd::OnBackendPaint(cairo_t* cr, const Rect& clip) {
  // The window paints first. A carousel paused while the window was hidden resumes on the next
  // paint, if it still runs and has at least two slides.
  WindowImplBase::OnBackendPaint(cr, clip);
  if (m_bCarouselPaused && m_bCarouselRunning && m_nBannerCount > 1) {
    m_bCarouselPaused = false;
    SetTimer(TIMER_CAROUSEL, kCarouselIntervalMs);
  }
  // Only the first paint is logged, with a monotonic timestamp in nanoseconds.
  if (m_bPainted) return;
  m_bPainted = true;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  LOG(INFO) << " First frame painted, monotonic ns "
            << static_cast<long long>(now.tv_sec) * 1000000000LL + static_cast<long long>(now.tv_nsec);
}

void InstallUIMainWnd::SetProgress(int percent) {
  // Both the label and the bar must exist; otherwise the progress is dropped.
  if (m_pInstallLabel == nullptr || m_pProgress == nullptr) return;
  m_pInstallLabel->SetText(FormatTemplate(m_language->ProgressTemplate(), static_cast<double>(percent)));
  m_pProgress->SetValue(percent);
}

bool InstallUIMainWnd::UpdateDiskSpace(const std::wstring& folder) {
  std::uint64_t freeBytes = 0;
  const bool ok = kv::platform::FreeBytesAvailable(folder, freeBytes);
  // Bytes become gigabytes by three divisions by 1024: 2147483648 bytes give 2.0. The value is set
  // only when the query succeeded.
  if (ok && m_pSpaceFree != nullptr) m_language->SetFreeGigabytes(static_cast<double>(freeBytes) / 1024 / 1024 / 1024);
  CControlUI* productSize = FindControl("ProductSize");
  if (productSize != nullptr && m_pSpaceNeed != nullptr) {
    // The needed space is the text of the "ProductSize" control put into the language's template.
    m_pSpaceNeed->SetText(FormatTemplate(m_language->SpaceNeedTemplate(), productSize->GetText()));
  }
  // The result is the free-space query's success, whether or not any label was updated.
  return ok;
}

void InstallUIMainWnd::ResizeForSettings(bool apply, bool collapsed) {
  const Rect rc = GetWindowRect();
  // Only apply and collapsed together shrink the window: 560 becomes 360. Any other pair restores
  // the full height; left, top and width stay.
  const int height = apply && collapsed ? m_fullHeight - kSettingsPanelHeight : m_fullHeight;
  MoveWindow(rc.left, rc.top, rc.right - rc.left, height);
}

bool InstallUIMainWnd::SetAccentPolicy(bool) { return false; }

void InstallUIMainWnd::ShowFailPage() {
  if (m_pInstallOk != nullptr) m_pInstallOk->SetVisible(false);
  if (m_pInstallFail != nullptr) m_pInstallFail->SetVisible(true);
  if (m_pStartApp != nullptr) m_pStartApp->SetVisible(true);
  if (m_pStartShortcut != nullptr) m_pStartShortcut->SetVisible(false);
}

// Each page is logged by name before its tabs and result layouts are switched.
void InstallUIMainWnd::ShowPage(Page page) {
  LOG(INFO) << " Page: " << PageName(page);
  switch (page) {
    case Page::Welcome:
      if (m_pMainTab != nullptr) m_pMainTab->SelectItem(0);
      if (m_pPageTab != nullptr) m_pPageTab->SelectItem(0);
      break;
    case Page::Running: {
      if (m_pMainTab != nullptr) m_pMainTab->SelectItem(1);
      if (m_pPageTab != nullptr) m_pPageTab->SelectItem(1);
      // The full height is set only here, so later settings toggles resize relative to 560.
      m_fullHeight = 560;
      const Rect rc = GetWindowRect();
      // The window is resized to 650 by 360, the collapsed height, and then centred at that size.
      MoveWindow(rc.left, rc.top, kWindowWidth, kRunningHeight);
      CenterWindow();
      if (m_pInstallOk != nullptr) m_pInstallOk->SetVisible(true);
      if (m_pInstallFail != nullptr) m_pInstallFail->SetVisible(false);
      break;
    }
    case Page::Success:
      if (m_pInstallOk != nullptr) m_pInstallOk->SetVisible(true);
      if (m_pInstallFail != nullptr) m_pInstallFail->SetVisible(false);
      if (m_pStartApp != nullptr) m_pStartApp->SetVisible(true);
      if (m_pStartShortcut != nullptr) m_pStartShortcut->SetVisible(false);
      if (m_pPageTab != nullptr) m_pPageTab->SelectItem(1);
      if (m_pMainTab != nullptr) m_pMainTab->SelectItem(0);
      break;
    case Page::Failure:
      ShowFailPage();
      if (m_pPageTab != nullptr) m_pPageTab->SelectItem(1);
      if (m_pMainTab != nullptr) m_pMainTab->SelectItem(0);
      break;
  }
}

void InstallUIMainWnd::EnableInstall(bool enabled) {
  if (m_pInstallBtn != nullptr) m_pInstallBtn->SetEnabled(enabled);
}

int InstallUIMainWnd::ShowMessageBox(int kind, bool modal) { return ShowMessageBoxOver(kind, modal, this); }

// A showBox in the context takes precedence and gets an owner only for modal boxes; otherwise the
// toolkit's box is shown with the owner as given.
int InstallUIMainWnd::ShowMessageBoxOver(int kind, bool modal, WindowImplBase* owner) {
  const EnumLanguage language = GetLanguage();
  if (m_context.showBox) {
    LOG(INFO) << " ShowMsgBox: " << kind;
    return m_context.showBox(kind, language, modal ? owner : nullptr);
  }
  return kv::app::ShowMessageBox(static_cast<EnumMsgType>(kind), modal, owner, language);
}

// --- Carousel hooks ------------------------------------------------------------------------------

void InstallUIMainWnd::StartCarousel() {
  m_bCarouselRunning = true;
  // The carousel is built once and kept; later calls only restart the timer.
  if (!m_pCarousel) {
    m_pCarousel = std::make_unique<CAnimaEx>(this, FindControl<CContainerUI>("hor_banner"), m_pDots);
  }
  // With one banner or none there is nothing to slide, so no timer is set.
  if (m_nBannerCount > 1) SetTimer(TIMER_CAROUSEL, kCarouselIntervalMs);
}

void InstallUIMainWnd::StopCarouselTimer() {
  // Clearing both flags keeps the next paint from restarting the timer.
  m_bCarouselRunning = false;
  m_bCarouselPaused = false;
  KillTimer(TIMER_CAROUSEL);
}

// 0 is the slide count, 1 the width, 2 the height; any other key gives 0.
int InstallUIMainWnd::GetBannerInfo(int what) const {
  switch (what) {
    case 0: return m_nBannerCount;
    case 1: return kSlideWidth;
    case 2: return kSlideHeight;
    default: return 0;
  }
}

std::string InstallUIMainWnd::GetLanguageFont() const { return m_language->Font(); }

std::string InstallUIMainWnd::BannerImage(int key) const {
  const std::optional<BannerRecord> record = m_port->Configure().GetBanner(key);
  // A picture is offered only when the record exists, has a path and that path is a regular file.
  if (!record || record->localPath.empty()) return std::string();
  const std::string path = WideToUtf8(record->localPath);
  std::error_code ec;
  // The error_code form makes a failed stat return an empty string instead of throwing.
  return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

void InstallUIMainWnd::OnBannersReady() {
  if (m_pCarousel) m_pCarousel->Refresh();
}

EnumLanguage InstallUIMainWnd::GetLanguage() const { return m_language->Current(); }

// --- User actions --------------------------------------------------------------------------------

void InstallUIMainWnd::Notify(TNotifyUI& msg) {
  // Links are handled here and the notification still goes on to the base class.
  if (msg.sType == "link") OnLinkClicked(msg);
  WindowImplBase::Notify(msg);
}

void InstallUIMainWnd::OnClick(TNotifyUI& msg) {
  const std::string name = msg.pSender != nullptr ? msg.pSender->GetName() : std::string();
  // The three close buttons all leave the decision to the controller; finish_btn closes directly.
  if (name == "closebtn" || name == "install_closebtn" || name == "cancel_btn") {
    m_controller->RequestClose();
  } else if (name == "minbtn" || name == "install_minbtn") {
    Minimize();
  } else if (name == "install_btn") {
    // The edit is copied to the port before the controller reads it. The second argument is true
    // when the path differs from the default root.
    SyncInstallPathToPort();
    m_controller->OnInstallClicked(LanguageName(GetLanguage()), InstallPathFromEdit() != m_defaultInstallRoot);
  } else if (name == "finish_btn") {
    Close(0);
  } else if (name == "browser_btn") {
    BrowseInstallFolder();
  } else if (name == "retry_btn") {
    // The last worker may have moved the install path to a roomier drive: the retry keeps it.
    SyncInstallPathFromPort();
    // After the port's path has been copied back, pushing it again clears the changed flag the
    // copy consumed.
    SyncInstallPathToPort();
    m_controller->OnRetryClicked();
  } else if (name == "start_app") {
    m_controller->OnStartAppClicked();
  } else if (name == "install_setting") {
    OnSettingsToggle();
  }
}

// Three cases: open on page 1 collapses; open on another page restores the full height and selects
// page 1; closed selects page 1, restores the full height and marks the panel open.
void InstallUIMainWnd::OnSettingsToggle() {
  if (m_pSetLayout == nullptr) return;
  if (m_bSettingsExpanded && m_pSetLayout->GetCurSel() == 1) {
    ResizeForSettings(true, true);
    m_bSettingsExpanded = false;
  } else if (m_bSettingsExpanded) {
    ResizeForSettings(true, false);
    m_pSetLayout->SelectItem(1);
  } else {
    m_pSetLayout->SelectItem(1);
    ResizeForSettings(true, false);
    m_bSettingsExpanded = true;
  }
  SetAccentPolicy(m_pSetLayout->GetCurSel() == 1);
}

void InstallUIMainWnd::OnLinkClicked(TNotifyUI& msg) {
  const std::string name = msg.pSender != nullptr ? msg.pSender->GetName() : std::string();
  CConfigure& config = m_port->Configure();
  if (name == "license_link") {
    const std::string code = LanguageInfoOf(GetLanguage()).code;
    std::wstring url;
    // wParam 0 opens the privacy page and 1 the license page; any other value opens nothing.
    if (msg.wParam == 0) url = config.GetPrivacyUrl(code);
    if (msg.wParam == 1) url = config.GetLicenseUrl(code);
    if (!url.empty()) OpenUrl(WideToUtf8(url));
  } else if (name == "text_fail_advice") {
    kv::install::RunState& state = m_port->State();
    // The label tells a first attempt from a retry.
    Event("Download", "8-2.ClickInstallLink", state.retried.load() ? "Retry" : "First", false);
    std::wstring url = GetAdviceUrl();
    if (url.empty()) {
      const ConfigureFields fields = config.Snapshot();
      // Types 1 and 3 take the first address that is not a CDN (no "//cdn." or "//dl."). Type 2
      // takes the first CDN address; any other type finds none.
      const int type = fields.m_nDownloaderType;
      for (const std::wstring& u : fields.m_vecDownloadUrls) {
        const bool cdn = u.find(L"//cdn.") != std::wstring::npos || u.find(L"//dl.") != std::wstring::npos;
        if (((type == 1 || type == 3) && !cdn) || (type == 2 && cdn)) {
          url = u;
          break;
        }
      }
    }
    // The installer's channel is added only while channel tracking is on.
    if (!url.empty() && state.channelTracking.load()) {
      url = Utf8ToWide(AdviceLink(WideToUtf8(url), m_context.executablePath()));
    }
    // The line is written also when no page qualified; an empty address is not opened.
    LOG(INFO) << " Open Advice Url: " << WideToUtf8(url);
    if (!url.empty()) OpenUrl(WideToUtf8(url));
  }
}

void InstallUIMainWnd::OnItemSelect(TNotifyUI& msg) {
  // The run state's language is updated only when the controller accepted the selection.
  if (m_language->OnItemSelect(msg)) m_port->State().uiLanguage = m_language->Current();
}

void InstallUIMainWnd::OnSelectChanged(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  // Dot options of the carousel group are handled before the license check box.
  if (auto* dot = dynamic_cast<COptionUI*>(msg.pSender); dot != nullptr && dot->GetGroup() == kCarouselDotGroup) {
    OnDotChanged(dot);
    return;
  }
  if (msg.pSender->GetName() == "license_checkbox" && m_pLicenseCheck != nullptr) {
    m_controller->OnLicenseChanged(m_pLicenseCheck->IsSelected());
  }
}

void InstallUIMainWnd::OnDotChanged(COptionUI* dot) {
  // Changes while the carousel slides, or with no carousel or dot row, are ignored.
  if (!m_pCarousel || m_pCarousel->IsSliding() || m_pDots == nullptr) return;
  if (dot->IsSelected()) {
    // Selecting a dot slides to the slide at the dot's index.
    m_pCarousel->GoTo(m_pDots->GetItemIndex(dot));
  } else if (m_bCarouselRunning && m_nBannerCount > 1) {
    // A manual choice: the automatic slides resume a full interval later.
    KillTimer(TIMER_CAROUSEL);
    SetTimer(TIMER_CAROUSEL, kCarouselIntervalMs);
  }
}

// Returns -1 when the user cancels the folder dialog, 0 otherwise.
int InstallUIMainWnd::BrowseInstallFolder() {
  std::string folder;
  if (!ChooseFolder(this, "", folder)) return -1;
  std::wstring path = Utf8ToWide(folder);
  // Free space is measured on the chosen folder before the product folder is appended.
  UpdateDiskSpace(path);
  // A path without the product folder name gets it appended with one "/": "/data" and "/data/"
  // both become "/data/" plus that name.
  if (path.find(L"Kestravian") == std::wstring::npos) {
    if (path.empty() || path.back() != L'/') path += L"/";
    path += L"Kestravian";
  }
  if (m_pPathEdit != nullptr) m_pPathEdit->SetText(path);
  SyncInstallPathToPort();
  return 0;
}

std::wstring InstallUIMainWnd::InstallPathFromEdit() const {
  // Without the edit control, the port's path stands in.
  return m_pPathEdit != nullptr ? m_pPathEdit->GetTextW() : m_port->InstallPathText();
}

void InstallUIMainWnd::SyncInstallPathToPort() {
  if (m_pPathEdit != nullptr) m_port->SetInstallPathText(m_pPathEdit->GetTextW());
  // The changed flag is taken and discarded, so only a later change made on the port side makes
  // SyncInstallPathFromPort copy back.
  m_port->TakeInstallPathChanged();
}

void InstallUIMainWnd::SyncInstallPathFromPort() {
  if (m_port->TakeInstallPathChanged() && m_pPathEdit != nullptr) m_pPathEdit->SetText(m_port->InstallPathText());
}

// --- What the controller asks for ----------------------------------------------------------------

bool InstallUIMainWnd::RunPreInstallChecks() {
  SyncInstallPathToPort();
  // PrepareInstall runs only when AppIsRunning returned true; both must succeed.
  bool ok = kv::install::AppIsRunning(*m_port) && kv::install::PrepareInstall(*m_port);
  // The checks may move the install path to a roomier drive.
  SyncInstallPathFromPort();
  return ok;
}

void InstallUIMainWnd::StartInstallThreads() {
  // The banner fetch starts with the install, detached from the install worker.
  WindowPort::RunDetached(m_port, [](WindowPort& port) { kv::remote::GetCbsBanner(port.Remote()); });
  // Stopping the product's service may wait for the service manager for seconds: the worker does
  // it before anything else, so the UI thread never waits on it.
  WindowPort::RunInstallWorker(m_port, [](WindowPort& port) {
    kv::install::StopProductService(port);
    kv::install::InstallThreadFunc(port);
  });
}

void InstallUIMainWnd::RestartSubProgramInfo() {
  WindowPort::RunDetached(m_port, [](WindowPort& port) { kv::remote::GetSubProgramInfoThreadFunc(port.Remote()); });
}

void InstallUIMainWnd::DiscardPackage() {
  const std::wstring namingUrl = Label(m_port->Labels(), "Extra_download_url");
  std::wstring folder;
  kv::install::MakeTempDownloadFolder(kv::install::PackageBaseName(namingUrl, Label(m_port->Labels(), "Software_name")),
                                      folder);
  const std::wstring file =
      kv::install::PackageFileNameWithVersion(namingUrl, m_port->Configure().Snapshot().m_strSoftwareVersion);
  // Deletion is deferred to the port until no install worker runs; folder and file are captured by
  // value.
  m_port->DiscardWhenNoWorker([folder, file] {
    kv::install::DiscardPackage(folder, file);
    LOG(INFO) << " Package discarded: " << WideToUtf8(folder + file);
  });
}

void InstallUIMainWnd::RecordInstalledLanguage() {
  // Registry writes flush to disk: they run beside the UI thread.
  const ConfigureFields config = m_port->Configure().Snapshot();
  const int language = GetLanguage();
  WindowPort::RunDetached(m_port, [language, id = config.m_nDownloaderId, name = config.m_strSoftwareName](WindowPort&) {
    kv::install::RecordInstalledLanguage(language, id, name);
  });
}

void InstallUIMainWnd::CountRequestTooMuchTimes() {
  WindowPort::RunDetached(m_port, [name = m_port->Configure().Snapshot().m_strSoftwareName](WindowPort&) {
    kv::install::CountRequestTooMuchTimes(name);
  });
}

// Sums the main package and every sub-program file. A missing file adds 0, since each error_code
// call clears the code on success.
std::int64_t InstallUIMainWnd::InstalledPackageBytes() {
  const std::wstring namingUrl = Label(m_port->Labels(), "Extra_download_url");
  std::wstring folder;
  kv::install::MakeTempDownloadFolder(kv::install::PackageBaseName(namingUrl, Label(m_port->Labels(), "Software_name")),
                                      folder);
  std::int64_t total = 0;
  std::error_code ec;
  const auto size = std::filesystem::file_size(
      WideToUtf8(folder + kv::install::PackageFileNameWithVersion(namingUrl, m_port->Configure().Snapshot().m_strSoftwareVersion)), ec);
  if (!ec) total += static_cast<std::int64_t>(size);
  for (const std::wstring& path : m_port->State().SubPrograms().paths) {
    const auto sub = std::filesystem::file_size(WideToUtf8(path), ec);
    if (!ec) total += static_cast<std::int64_t>(sub);
  }
  return total;
}

void InstallUIMainWnd::StartApp() {
  CConfigure& live = m_port->Configure();
  const std::wstring installDir = kv::install::CurrentInstallDirectory(*m_port);
  const ConfigureFields config = live.Snapshot();
  // Only an installer (".exe" package) is started; anything else is shown in its folder.
  if (EndsWith(config.m_strExtraDownloadUrl, L".exe")) {
    int gif = config.m_nGifDuration;
    // When the net-framework check will show, the splash is dropped both here and in the live
    // configuration, because RunStartApp takes its own snapshot.
    if (FuntionImpl::WillShowNetFrameCheck(installDir)) {
      gif = 0;
      live.Update([](ConfigureFields& f) { f.m_nGifDuration = 0; });
    }
    // The wait flag is true when no splash follows.
    Event("Download", "7.ProgramLaunch", "", gif == 0);
    Funnel("CoreFuncEvent", "Starting", 0, "Download", "CoreFuncStart", "null");
    Funnel("CoreFuncEvent", "Starting", 1, "Download", "ProgramLaunch", "null");
    RunStartApp();
    return;
  }
  // A package that is not an installer: show it in its folder.
  const std::wstring namingUrl = Label(m_port->Labels(), "Extra_download_url");
  const std::wstring folder = kv::install::MakeDownloadFolder(
      config.m_strExtraDownloadUrl, kv::install::PackageBaseName(namingUrl, Label(m_port->Labels(), "Software_name")));
  ShowInFolder(WideToUtf8(folder + L"/" + kv::install::PackageFileNameWithVersion(namingUrl, config.m_strSoftwareVersion)));
}

void InstallUIMainWnd::RunStartApp() {
  m_port->State().programStarting = true;
  std::wstring subExe;
  int subId = 0;
  // GetMainExe also fills subExe and subId; both exe paths are wrapped in double quotes.
  const std::wstring mainExe = L"\"" + kv::install::GetMainExe(*m_port, subExe, subId) + L"\"";
  subExe = L"\"" + subExe + L"\"";
  LOG(INFO) << " get main exe: " << WideToUtf8(mainExe) << " and sub exe: " << WideToUtf8(subExe);
  const ConfigureFields config = m_port->Configure().Snapshot();
  const int gif = config.m_nGifDuration;
  Event("Download", "9.StartWindow", std::to_string(gif), gif == 0);
  Funnel("CoreFuncEvent", "Starting", 2, "Download", "StartWindow", "null");
  // A nonzero sub-program id adds its own event and funnel step.
  if (subId != 0) {
    Event("Download", "9.StartWindowIsChToolKit", std::to_string(subId), false);
    m_context.userLog->AddUserLog_funnel("CoreFuncEvent", "Starting", 3, "Download",
                                         "StartWindow_" + std::to_string(subId), "null", false, true);
  }
  Funnel("CoreFuncEvent", "Starting", 0, "Download", "CoreFuncEnd", "null");
  // The splash starts the product itself. Only when the splash duration is 0 or its layout fails
  // does this method start the product directly.
  if (gif != 0 && RunSplash(mainExe, subExe, config)) {
    Close(0);
    return;
  }
  // A start result of -1 sends the failure event and shows box 12 modal over this window before
  // closing.
  if (m_context.startProduct(mainExe, config.m_nAdminFlag, subExe) == -1) {
    Event("Other", "FlowError", "DL019", false);
    ShowMessageBox(12, true);
  }
  Close(0);
}

bool InstallUIMainWnd::RunSplash(const std::wstring& mainExe, const std::wstring& subExe,
                                 const ConfigureFields& config) {
  // The main window hides while the splash shows.
  ShowWindow(false);
  const EnumLanguage language = GetLanguage();
  SplashServices services;
  services.start = m_context.startProduct;
  // Boxes from the splash are modal over the splash, not over the hidden main window.
  services.showBox = [this](int kind, WindowImplBase* owner) { return ShowMessageBoxOver(kind, true, owner); };
  services.event = [this](const std::string& category, const std::string& action, const std::string& label) {
    Event(category, action, label, false);
  };
  CAlientWnd splash(mainExe, subExe, config.m_strSoftwareName, config.m_nGifDuration, language, config.m_nAdminFlag,
                    std::move(services));
  // Run returns only after the splash has closed.
  if (splash.Run()) return true;
  // Without its layout the splash cannot show: the product starts as without a splash.
  LOG(INFO) << " Splash not built: starting without it";
  return false;
}

void InstallUIMainWnd::CloseWindow(bool hide) {
  // Hiding first keeps the window off screen while it closes.
  if (hide) ShowWindow(false);
  Close(0);
}

void InstallUIMainWnd::Present() {
  // A minimised window is restored before being shown.
  if (IsMinimized()) Restore();
  ShowWindow(true, true);
}

void InstallUIMainWnd::Event(const std::string& category, const std::string& action, const std::string& label,
                             bool wait) {
  m_context.userLog->AddUserLog(category, action, label, wait);
}

void InstallUIMainWnd::Funnel(const std::string& eventType, const std::string& coreFuncName, int step,
                              const std::string& category, const std::string& action, const std::string& label) {
  m_context.userLog->AddUserLog_funnel(eventType, coreFuncName, step, category, action, label);
}

// --- Messages ------------------------------------------------------------------------------------

void InstallUIMainWnd::OnTimer(unsigned id) {
  if (id == TIMER_CAROUSEL) {
    // A minimised or hidden window slides nothing: the timer stops, and the next paint (the window
    // shown again) starts it anew.
    if (!HostIsShowing()) {
      // The carousel counts as paused only if it was running, so a stopped carousel stays stopped.
      KillTimer(TIMER_CAROUSEL);
      m_bCarouselPaused = m_bCarouselRunning;
      return;
    }
    if (m_pCarousel) m_pCarousel->Next();
    return;
  }
  // Every timer other than the carousel's belongs to the controller.
  m_controller->OnTimer(id);
}

LRESULT InstallUIMainWnd::HandleMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
  // Timers are dispatched before the base class handles the message.
  if (msg == WM_TIMER) OnTimer(static_cast<unsigned>(wParam));
  return WindowImplBase::HandleMessage(msg, wParam, lParam);
}

LRESULT InstallUIMainWnd::HandleCustomMessage(unsigned msg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Claimed unless neither the switch nor the controller takes the message.
  bHandled = true;
  switch (msg) {
    // wParam is the timer id and lParam its interval in milliseconds.
    case UM_PORT_START_TIMER:
      SetTimer(static_cast<unsigned>(wParam), static_cast<unsigned>(lParam));
      return 0;
    case UM_PORT_STOP_TIMER:
      KillTimer(static_cast<unsigned>(wParam));
      return 0;
    case UM_PORT_SHOW_BOX:
      ShowMessageBox(static_cast<int>(wParam), true);
      return 0;
    case UM_PORT_CLOSE:
      Close(0);
      return 0;
    case UM_PORT_NOTICE:
      // The notice of the "ReplacePackage" tester flag: the log holds its text; the tester swaps
      // the package while this box is open.
      ShowMessageBox(12, true);
      // The box is modal, so the port is told only after it closes.
      m_port->NoticeDone();
      return 0;
    case UM_PORT_PRESENT:
      LOG(INFO) << " Brought to the front by another copy";
      Present();
      return 0;
    case kv::remote::UM_BANNERS_READY:
      OnBannersReady();
      return 0;
    default:
      break;
  }
  // Worker result messages go to the controller; anything else is left unhandled.
  if (m_controller->OnWorkerMessage(msg, wParam)) return 0;
  bHandled = false;
  return 0;
}

LRESULT InstallUIMainWnd::OnClose(unsigned, WPARAM, LPARAM, bool& bHandled) {
  // The guard runs the closing steps once, even when several close requests arrive.
  if (!m_bClosed) {
    m_bClosed = true;
    // A running download stops now and keeps its progress; the flow starts nothing after it.
    m_port->State().closing = true;
    m_controller->OnClose();
    PostQuitMessage(0);
  }
  // Left unhandled so the base class still processes the close.
  bHandled = false;
  return 0;
}

void InstallUIMainWnd::OnFinalMessage() { m_port->Detach(); }

}  // namespace kv::app
