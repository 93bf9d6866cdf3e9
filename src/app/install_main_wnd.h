// InstallUIMainWnd: the installer's main window on the toolkit. A thin view: it binds the skin's
// controls by name, renders what the run controller decides (pages, progress, boxes, timers),
// forwards clicks, list choices, timer ticks and worker messages to it, and starts the threads.
//
// The threads never see this object: they hold the WindowPort (window_port.h) by shared_ptr, and
// reach the window only through messages posted to its mailbox.
//
// Threading contract: UI thread only, like every toolkit window.
#pragma once

#include <memory>
#include <string>

#include "app/anima_ex.h"
#include "app/language.h"
#include "app/message_box_wnd.h"
#include "app/run_context.h"
#include "app/run_controller.h"
#include "app/window_port.h"
#include "ui/ui.h"

namespace kv::app {

class InstallUIMainWnd : public kv::ui::WindowImplBase,
                         public IRunView,
                         public IEventSink,
                         public ICarouselOwner {
 public:
  // `windowClass`: "KV_UI_Frame_" + the early downloader id ("KV_UI_Frame" when empty).
  InstallUIMainWnd(const RunContext& context, std::wstring windowClass);
  ~InstallUIMainWnd() override;

  // Toolkit overrides.
  std::string GetWindowClassName() const override;
  std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  kv::ui::LRESULT HandleMessage(unsigned msg, kv::ui::WPARAM wParam, kv::ui::LPARAM lParam) override;
  kv::ui::LRESULT HandleCustomMessage(unsigned msg, kv::ui::WPARAM wParam, kv::ui::LPARAM lParam,
                                      bool& bHandled) override;
  kv::ui::LRESULT OnClose(unsigned msg, kv::ui::WPARAM wParam, kv::ui::LPARAM lParam, bool& bHandled) override;
  void Notify(kv::ui::TNotifyUI& msg) override;
  void OnClick(kv::ui::TNotifyUI& msg) override;

  // Operations other parts call on the window.
  void SetProgress(int percent);
  // Measures the free space of `folder`'s volume into space_free; false when the query failed.
  bool UpdateDiskSpace(const std::wstring& folder);
  void ResizeForSettings(bool apply, bool collapsed);
  // No compositor call equals the blur-behind accent here: always false.
  bool SetAccentPolicy(bool on);
  void ShowFailPage();
  // The message box of `kind`, modal over this window when `modal`; its result.
  int ShowMessageBox(int kind, bool modal = true);
  // Launches the installed product, behind the splash when Gif_duration is not 0, and closes the
  // window.
  void RunStartApp();

  // The carousel of the running page: created on hor_banner and hor_option at the first start,
  // then TIMER_CAROUSEL slides it every 3 seconds.
  void StartCarousel() override;
  void StopCarouselTimer() override;
  // 0 banner count, 1 slide width 650, 2 slide height 300; anything else 0.
  int GetBannerInfo(int what) const override;
  std::string GetLanguageFont() const override;
  std::string BannerImage(int key) const override;
  // UM_BANNERS_READY: the carousel refreshes its slides (nothing without a carousel).
  void OnBannersReady();
  // The carousel, once StartCarousel made it (null before).
  CAnimaEx* Carousel() const { return m_pCarousel.get(); }

  EnumLanguage GetLanguage() const;
  // The package download page offered after a failure: the URL the install worker used (empty:
  // chosen from the URL list).
  void SetAdviceUrl(const std::wstring& url) { m_port->State().SetUsedUrl(url); }
  std::wstring GetAdviceUrl() const { return m_port->State().UsedUrl(); }
  const std::shared_ptr<WindowPort>& Port() const { return m_port; }
  RunController& Controller() { return *m_controller; }
  const std::wstring& DefaultInstallRoot() const { return m_defaultInstallRoot; }
  const std::wstring& LogPath() const { return m_logPath; }
  // The country check of the entry, bounded by the context's countryCheckBound: true when the
  // installer must not run here. A lookup still running at the bound counts as allowed.
  bool IsNotSupport();
  // The answer of the check made during initialisation.
  bool CountrySupported() const { return m_bCountrySupported; }
  // The downloader id of the startup settings (a product reply parsed later may change the
  // configuration's; the instance mutex is named after this one).
  int StartupDownloaderId() const { return m_nStartupDownloaderId; }
  // Brings the window to the front (a second copy asked for it).
  void Present();

 private:
  // Paints, and logs the first frame once (start-up is measured against it).
  void OnBackendPaint(cairo_t* cr, const kv::ui::Rect& clip) override;

  // IRunView
  void ShowPage(Page page) override;
  void ShowProgress(int percent) override { SetProgress(percent); }
  void EnableInstall(bool enabled) override;
  int ShowMessageBox(int kind) override { return ShowMessageBox(kind, true); }
  void StartTimer(unsigned id, unsigned periodMs) override { SetTimer(id, periodMs); }
  void StopTimer(unsigned id) override { KillTimer(id); }
  bool RunPreInstallChecks() override;
  void StartInstallThreads() override;
  void RestartSubProgramInfo() override;
  void DiscardPackage() override;
  void RecordInstalledLanguage() override;
  void CountRequestTooMuchTimes() override;
  std::int64_t InstalledPackageBytes() override;
  void StartApp() override;
  void CloseWindow(bool hide) override;
  // IEventSink
  void Event(const std::string& category, const std::string& action, const std::string& label,
             bool wait) override;
  void Funnel(const std::string& eventType, const std::string& coreFuncName, int step, const std::string& category,
              const std::string& action, const std::string& label) override;

  void BindControls();
  // ShowMessageBox over `owner` (the splash shows its box over itself).
  int ShowMessageBoxOver(int kind, bool modal, kv::ui::WindowImplBase* owner);
  // Hides the window and runs the splash, which starts the product; false when it cannot show.
  bool RunSplash(const std::wstring& mainExe, const std::wstring& subExe, const ConfigureFields& config);
  int CountBannerImages();
  void StartBackgroundThreads();
  void SendStartupEvents(long long startMs);
  void OnLinkClicked(kv::ui::TNotifyUI& msg);
  void OnItemSelect(kv::ui::TNotifyUI& msg);
  void OnSelectChanged(kv::ui::TNotifyUI& msg);
  void OnDotChanged(kv::ui::COptionUI* dot);
  void OnSettingsToggle();
  int BrowseInstallFolder();
  void OnTimer(unsigned id);
  std::wstring InstallPathFromEdit() const;
  // The edit box text becomes the install path of the flow.
  void SyncInstallPathToPort();
  // A path the flow changed (the worker moved it to a roomier drive) goes into the edit box.
  void SyncInstallPathFromPort();

  RunContext m_context;
  std::wstring m_windowClass;
  std::shared_ptr<WindowPort> m_port;
  std::unique_ptr<RunController> m_controller;
  std::unique_ptr<LanguageController> m_language;
  std::unique_ptr<CAnimaEx> m_pCarousel;

  // Bound controls; any may be missing.
  kv::ui::CControlUI* m_pRoot = nullptr;
  kv::ui::CTabLayoutUI* m_pMainTab = nullptr;
  kv::ui::CTabLayoutUI* m_pPageTab = nullptr;
  kv::ui::CTabLayoutUI* m_pSetLayout = nullptr;
  kv::ui::CControlUI* m_pInstallBtn = nullptr;
  kv::ui::CControlUI* m_pExtraText = nullptr;
  kv::ui::CCheckBoxUI* m_pLicenseCheck = nullptr;
  kv::ui::CControlUI* m_pInstallOk = nullptr;
  kv::ui::CControlUI* m_pInstallFail = nullptr;
  kv::ui::CControlUI* m_pStartApp = nullptr;
  kv::ui::CControlUI* m_pStartShortcut = nullptr;
  kv::ui::CComboUI* m_pLanguageCombo = nullptr;
  kv::ui::CControlUI* m_pPathEdit = nullptr;
  kv::ui::CControlUI* m_pSpaceNeed = nullptr;
  kv::ui::CControlUI* m_pSpaceFree = nullptr;
  kv::ui::CContainerUI* m_pDots = nullptr;
  kv::ui::CControlUI* m_pInstallLabel = nullptr;
  kv::ui::CProgressUI* m_pProgress = nullptr;

  int m_fullHeight = 571;
  bool m_bSettingsExpanded = false;
  int m_nBannerCount = 0;
  bool m_bCarouselRunning = false;
  // TIMER_CAROUSEL stopped while the window could not be seen; the next paint restarts it.
  bool m_bCarouselPaused = false;
  std::wstring m_defaultInstallRoot;
  std::wstring m_runTimestamp;
  std::wstring m_logPath;
  bool m_bCountrySupported = true;
  int m_nStartupDownloaderId = 0;
  bool m_bClosed = false;
  bool m_bPainted = false;
};

}  // namespace kv::app
