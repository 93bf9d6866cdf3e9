// What the install flow needs from the installer window, and the run state the window owns.
//
// The install worker, the product query threads and the pre-install checks reach the window only
// through IInstallWindow: posted messages, window timers, a few flags, the install-path text and
// two blocking notices. The real window implements it on its toolkit; tests use a fake that records
// what was posted, so the whole flow runs headless.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/configure.h"
#include "config/label_source.h"
#include "download/download_task.h"

class CSingleUserLog;

namespace kv::platform {
struct ProcessEntry;
}

namespace kv::install {

// Worker-to-window messages (WM_USER + 1919 ... WM_USER + 1929).
enum WindowMessage : unsigned {
  UM_DISCARD_PACKAGE = 2943,
  UM_DOWNLOAD_FAILED = 2944,    // wParam: an EnumErrorCode, the last download result or ERROR_CODE_NO_USABLE_URL
  UM_PACKAGE_READY = 2945,      // a package that is not an installer was downloaded
  UM_DOWNLOAD_DONE = 2946,      // verification starts
  UM_INSTALLER_STARTED = 2947,
  UM_INSTALL_TIMEOUT = 2948,    // the installer did not end in time, ended with a failure code, or was
                                // not started (its command line refused): the failure page
  UM_INSTALL_DONE = 2949,
  UM_VERIFY_FAILED = 2950,
  UM_NO_DISK_SPACE = 2951,
  UM_PROGRESS = 2952,           // wParam: percent of the bar
  UM_AUTO_LAUNCH = 2953,
};

// Window timers the flow starts and stops.
enum WindowTimer : unsigned {
  TIMER_QUERY_CREEP = 2001,  // 2000 ms, around the worker's product query
};

// One sub-program of a toolkit build (filled by the sub-program information thread).
struct SubProgramRecord {
  int id = 0;
  bool downloaded = false;
  std::wstring sizeText;  // decimal bytes
  std::wstring md5Text;   // 32 hexadecimal digits
  std::wstring exeName;   // the program's executable file name inside its folder
};

// The four parallel lists of the sub-programs, by index.
struct SubProgramLists {
  std::vector<std::wstring> urls;
  std::vector<std::wstring> paths;    // local package paths
  std::vector<std::wstring> folders;  // folder names below the install directory
  std::vector<SubProgramRecord> records;
};

// Limits of the install worker. The defaults are the product's; tests shorten them.
struct InstallLimits {
  // The installer is waited for in steps of this length...
  std::int64_t installWaitStepMs = 1000;
  // ...and given up on after the step that finds the counter above this value (about 242 steps).
  int installWaitMaxSteps = 240;
  // Pause between two looks at the sub-program lists (at most 10 looks per wait).
  std::int64_t subProgramPollMs = 1000;
  // Pause before the unattended restart.
  std::int64_t autoRunPauseMs = 2000;
  // Longest wait for the product's service to stop.
  std::int64_t serviceStopWaitMs = 30000;
  // Whether the machine has a network connection, for the download engine; empty: the system's.
  std::function<bool()> isNetworkAlive;
  // The process list the running-product check reads (false: it cannot be read); empty: the
  // system's.
  std::function<bool(std::vector<kv::platform::ProcessEntry>&)> listProcesses;
};

// The window's run state that threads read and write. Plain flags are atomics; texts and lists are
// guarded by their own lock and copied out.
//
// The install-started flag and the asynchronous query's parse are serialised by `queryParseLock`:
// the worker sets the flag under it, and the asynchronous thread checks the flag and parses under
// it, so once the worker has begun no late asynchronous reply can change the configuration.
struct RunState {
  std::atomic<bool> installStarted{false};
  std::mutex queryParseLock;

  std::atomic<bool> retried{false};           // the user pressed Retry
  std::atomic<bool> channelTracking{true};    // hand the installer's own name to the product installer
  std::atomic<std::int64_t> packageSize{0};   // total of the first progress report, 0 before
  std::atomic<int> verified{0};               // 1 once the package is trusted
  std::atomic<int> installerFinished{0};      // 1 once every installer ended
  std::atomic<int> subProgramIndex{0};        // 0 main package, n the n-th sub-program
  std::atomic<bool> toolkit{false};           // IsToolkit of the configuration
  std::atomic<int> uiLanguage{0};             // EnumLanguage value
  std::atomic<bool> programStarting{false};   // the launch has begun
  // The window closed: a running download stops at once keeping its progress for the next run,
  // and nothing later in the flow (sub-programs, verification, installer) starts.
  std::atomic<bool> closing{false};

  InstallLimits limits;

  void SetUsedUrl(const std::wstring& url) {
    std::lock_guard<std::mutex> lock(m_textLock);
    m_usedUrl = url;
  }
  std::wstring UsedUrl() const {
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_usedUrl;
  }
  void SetDownloadFolder(const std::wstring& folder, const std::wstring& productFolderName) {
    std::lock_guard<std::mutex> lock(m_textLock);
    m_downloadFolder = folder;
    m_productFolderName = productFolderName;
  }
  std::wstring DownloadFolder() const {
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_downloadFolder;
  }
  std::wstring ProductFolderName() const {
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_productFolderName;
  }

  SubProgramLists SubPrograms() const {
    std::lock_guard<std::mutex> lock(m_subLock);
    return m_sub;
  }
  void SetSubPrograms(SubProgramLists lists) {
    std::lock_guard<std::mutex> lock(m_subLock);
    m_sub = std::move(lists);
  }
  // Appends `more` to the four lists in one step under the lists' lock, so a reader never sees the
  // lists at different lengths (a second run of the sub-program information thread appends).
  void AppendSubPrograms(const SubProgramLists& more) {
    std::lock_guard<std::mutex> lock(m_subLock);
    m_sub.urls.insert(m_sub.urls.end(), more.urls.begin(), more.urls.end());
    m_sub.paths.insert(m_sub.paths.end(), more.paths.begin(), more.paths.end());
    m_sub.folders.insert(m_sub.folders.end(), more.folders.begin(), more.folders.end());
    m_sub.records.insert(m_sub.records.end(), more.records.begin(), more.records.end());
  }
  void SetSubProgramDownloaded(std::size_t index, bool downloaded) {
    std::lock_guard<std::mutex> lock(m_subLock);
    if (index < m_sub.records.size()) m_sub.records[index].downloaded = downloaded;
  }

 private:
  mutable std::mutex m_textLock;
  std::wstring m_usedUrl;
  std::wstring m_downloadFolder;
  std::wstring m_productFolderName;
  mutable std::mutex m_subLock;
  SubProgramLists m_sub;
};

// The window as the install flow sees it. Posting and the timers may be called from any thread;
// the blocking notices block the calling thread until the user has closed them.
class IInstallWindow {
 public:
  virtual ~IInstallWindow() = default;

  virtual void PostMessage(unsigned message, std::uintptr_t wParam) = 0;
  virtual void StartTimer(unsigned id, unsigned periodMs) = 0;
  virtual void StopTimer(unsigned id) = 0;

  virtual RunState& State() = 0;
  virtual CConfigure& Configure() = 0;
  // The labels of the configuration file (for the full load and the label lookups of the flow).
  virtual const kv::config::ISettingsSource& ConfigureLabels() const = 0;
  virtual CSingleUserLog& UserLog() = 0;

  // The text of the install-path edit box, read and written (the relocation of the install path).
  virtual std::wstring InstallPathText() const = 0;
  virtual void SetInstallPathText(const std::wstring& text) = 0;

  // A system notice with an OK button, owned by the window ("ReplacePackage").
  virtual void ShowBlockingNotice(const std::wstring& title, const std::wstring& text) = 0;
  // The installer's own message box of `kind`, modal (pre-install checks, launch failure).
  virtual void ShowMessageBox(int kind) = 0;

  // The unattended restart: give up the single-instance lock and close the window.
  virtual void ReleaseInstanceMutex() = 0;
  virtual void CloseWindow() = 0;
};

}  // namespace kv::install
