#include "app/run_controller.h"

#include <algorithm>

#include "util/log.h"

namespace kv::app {

using namespace kv::install;

const char* PageName(Page page) {
  switch (page) {
    case Page::Welcome: return "welcome";
    case Page::Running: return "running";
    case Page::Success: return "success";
    case Page::Failure: return "failure";
  }
  return "?";
}

RunController::RunController(IRunView& view, IEventSink& events, RunState& state, RunFacts facts)
    : m_view(view), m_events(events), m_state(state), m_facts(std::move(facts)) {
  if (!m_facts.isAutoRun) m_facts.isAutoRun = [] { return false; };
  if (!m_facts.needsSubProgramInfo) m_facts.needsSubProgramInfo = [] { return false; };
}

void RunController::OnWindowReady() {
  if (m_facts.isAutoRun()) m_view.StartTimer(TIMER_AUTO_INSTALL, 2000);
}

std::string RunController::FirstOrRetry() const { return m_state.retried.load() ? "Retry" : "First"; }

void RunController::SetProgress(int percent) {
  m_progress = std::clamp(percent, 0, 100);
  m_view.ShowProgress(m_progress);
}

void RunController::OnInstallClicked(const std::string& languageName, bool pathChanged) {
  LOG(INFO) << " Click install button";
  m_events.Event("Download", "2.DownStart", "");
  m_events.Funnel("CoreFuncEvent", "Downloading", 0, "Download", "CoreFuncStart", "null");
  m_events.Funnel("CoreFuncEvent", "Downloading", 1, "Download", "DownStart", "null");
  if (!m_startTimeSent && m_facts.chinaTime) {
    m_startTimeSent = true;
    const std::string now = m_facts.chinaTime();
    m_events.Event("Download", "StartTimeDate", now.substr(0, 10));
    m_events.Event("Download", "StartTimeHour", now.size() >= 13 ? now.substr(11, 2) : std::string());
  }
  m_events.Event("Other", "SetLanguage", languageName.empty() ? std::string("English") : languageName);
  if (pathChanged) m_events.Event("Other", "SetPath", "");
  StartInstall();
}

void RunController::OnRetryClicked() {
  LOG(INFO) << " User click try again button to retry";
  m_events.Event("Download", "8-1.ClickTryAgain", FirstOrRetry());
  m_events.Funnel("CoreFuncEvent", "Downloading", 0, "Download", "CoreFuncStart", "null");
  m_state.retried = true;
  SetProgress(0);
  if (m_facts.needsSubProgramInfo()) m_view.RestartSubProgramInfo();
  StartInstall();
}

void RunController::OnStartAppClicked() {
  // The product is started from the success page only: after a failure the install folder may
  // hold anything (an earlier installation, a half-written one).
  if (m_page != Page::Success) {
    LOG(INFO) << " Product not started: the " << PageName(m_page) << " page shows";
    return;
  }
  m_view.StartApp();
}

int RunController::Ask(int kind) {
  ++m_boxesOpen;
  const int result = m_view.ShowMessageBox(kind);
  --m_boxesOpen;
  return result;
}

void RunController::OnLicenseChanged(bool checked) {
  m_installEnabled = checked;
  m_view.EnableInstall(checked);
}

int RunController::StartInstall() {
  // One worker at a time: the running page belongs to the worker that runs.
  if (m_page == Page::Running) {
    LOG(INFO) << " Install already running";
    return -1;
  }
  // A failed check has shown its own box; the welcome (or result) page stays as it is.
  if (!m_view.RunPreInstallChecks()) return -1;
  m_page = Page::Running;
  m_view.ShowPage(Page::Running);
  // The text says 0 before the first report; the bar keeps its value (0, or 0 again after Retry).
  m_view.ShowProgress(m_progress);
  m_view.StartInstallThreads();
  m_view.StartCarousel();
  return 0;
}

void RunController::ShowFailPage() {
  ShowResultPage(Page::Failure);
  if (m_facts.isAutoRun()) m_view.StartTimer(TIMER_AUTO_RETRY, 1000);
}

void RunController::ShowResultPage(Page page) {
  m_view.StopCarouselTimer();
  m_page = page;
  m_closeMode = kCloseAtOnce;
  m_view.ShowPage(m_page);
}

int RunController::DownloadFailureBoxKind(std::uintptr_t code) {
  switch (code) {
    case 9: return 9;
    case 10:
    case 11: return 10;
    default: return 8;
  }
}

unsigned RunController::InstallCreepPeriodMs(std::int64_t bytes) {
  if (bytes <= 0) return 0;
  return static_cast<unsigned>(((bytes / 71680) / 10) * 4);
}

bool RunController::OnWorkerMessage(unsigned message, std::uintptr_t wParam) {
  switch (message) {
    case UM_DISCARD_PACKAGE:
      m_view.DiscardPackage();
      return true;
    case UM_DOWNLOAD_FAILED: {
      if (wParam == 11) m_view.CountRequestTooMuchTimes();
      Ask(DownloadFailureBoxKind(wParam));
      m_events.Event("Download", "8.DownFail", FirstOrRetry());
      ShowFailPage();
      return true;
    }
    case UM_PACKAGE_READY:
      SetProgress(100);
      m_view.RecordInstalledLanguage();
      ShowResultPage(Page::Success);
      return true;
    case UM_DOWNLOAD_DONE:
      SetProgress(80);
      m_view.StartTimer(TIMER_VERIFY_CREEP, 2000);
      return true;
    case UM_INSTALLER_STARTED: {
      m_view.StopTimer(TIMER_VERIFY_CREEP);
      SetProgress(90);
      // A period of 0 is the shortest the timers allow.
      m_view.StartTimer(TIMER_INSTALL_CREEP, std::max(InstallCreepPeriodMs(m_view.InstalledPackageBytes()), 10u));
      return true;
    }
    // Every failure answers its box first and only then shows the failure page, whose automatic
    // retry (AutoRun) therefore never starts a worker under an open box.
    case UM_INSTALL_TIMEOUT:
      Ask(6);
      ShowFailPage();
      return true;
    case UM_INSTALL_DONE:
      ShowResultPage(Page::Success);
      return true;
    case UM_VERIFY_FAILED:
      Ask(7);
      ShowFailPage();
      return true;
    case UM_NO_DISK_SPACE:
      // The worker found too little room after the checks had passed: the same box as theirs.
      Ask(11);
      ShowFailPage();
      return true;
    case UM_PROGRESS:
      // The bar never moves back.
      if (static_cast<int>(std::min<std::uintptr_t>(wParam, 100)) > m_progress) SetProgress(static_cast<int>(wParam));
      return true;
    case UM_AUTO_LAUNCH:
      OnStartAppClicked();
      return true;
    default:
      return false;
  }
}

void RunController::OnTimer(unsigned id) {
  switch (id) {
    case TIMER_QUERY_CREEP:
      if (m_progress >= 5) {
        m_view.StopTimer(TIMER_QUERY_CREEP);
      } else {
        SetProgress(m_progress + 1);
      }
      break;
    case TIMER_VERIFY_CREEP: {
      const int next = m_progress + 1;
      if (m_state.verified.load() == 1 || next > 90) {
        m_view.StopTimer(TIMER_VERIFY_CREEP);
      } else {
        SetProgress(next);
      }
      break;
    }
    case TIMER_INSTALL_CREEP: {
      const int next = m_progress + 1;
      if (m_state.installerFinished.load() != 0 || next >= 100) {
        m_view.StopTimer(TIMER_INSTALL_CREEP);
      } else {
        SetProgress(next);
      }
      break;
    }
    case TIMER_AUTO_INSTALL:
      m_view.StopTimer(TIMER_AUTO_INSTALL);
      if (m_facts.isAutoRun()) OnInstallClicked("", false);
      break;
    case TIMER_AUTO_RETRY:
      // Not under an open box: the timer ticks again once it is answered.
      if (m_boxesOpen > 0) break;
      m_view.StopTimer(TIMER_AUTO_RETRY);
      if (m_facts.isAutoRun()) OnRetryClicked();
      break;
    default:
      break;
  }
}

void RunController::RequestClose() {
  if (m_closeMode == kCloseAtOnce) {
    m_view.CloseWindow(true);
    return;
  }
  // The box hides the main window itself when the user confirms.
  if (Ask(m_closeMode) == kBoxConfirmCancel) m_view.CloseWindow(false);
}

CloseStage RunController::CurrentCloseStage() const {
  switch (m_page) {
    case Page::Welcome: return {"close01", "BeforeDownload"};
    case Page::Running:
      if (m_progress <= 79) return {"close02", "Downloading"};
      if (m_progress <= 90) return {"close04", "Md5Check"};
      return {"close03", "Installing"};
    case Page::Failure: return {"close05", "Installing"};
    case Page::Success:
      if (m_state.programStarting.load()) return {"close07", "Starting"};
      return {"close06", "Installing"};
  }
  return {};
}

CloseStage RunController::OnClose() {
  LOG(INFO) << "OnClose()...";
  const CloseStage stage = CurrentCloseStage();
  m_events.Event("CrashRate", "Close", stage.code);
  m_events.Funnel("Keypoint", stage.stage, 0, "CorePublicModule", "Close", "null");
  return stage;
}

}  // namespace kv::app
