/*
 * Runs the installer's worker thread, which fetches a download description, downloads the package,
 * checks it and starts its installer. `InstallThreadFunc` builds one `InstallRun`, whose `Run`
 * goes through fixed phases in order: configuration and URL choice, the local package path and its
 * cache, the download with retries, then verification, installation and finish. Each phase logs
 * funnel events and tells the window about its outcome with `PostMessage`. The download engine
 * reports its progress through `ProgressToWindow` to `OnDownloadProgress`, which turns it into a
 * percentage for the window. The window's thread and this worker share `RunState`: `closing` stops
 * the work, `installStarted` under `queryParseLock` keeps `AsyncGetCbsInfoThreadFunc` from parsing
 * once the worker owns the description, and `subProgramIndex` and `packageSize` shape the
 * progress.
 */
#include "install/install_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/download_host_type.h"
#include "download/download_impl.h"
#include "install/checks.h"
#include "install/command_line.h"
#include "install/locations.h"
#include "net/download_host.h"
#include "net/endpoints.h"
#include "net/libcurl_tool.h"
#include "platform/dev_flags.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell_folders.h"
#include "platform/signature.h"
#include "platform/system_info.h"
#include "telemetry/single_user_log.h"
#include "util/log.h"
#include "util/path_component.h"
#include "util/percent_encode.h"
#include "util/text.h"
#include "util/url.h"

namespace kv::install {
namespace {

using Clock = std::chrono::steady_clock;

// Converts between the UTF-8 `std::string` used for paths, logs and curl and the wide strings used
// for labels, URLs and command lines.
std::string Narrow(const std::wstring& text) { return FuntionImpl::WideToUtf8(text); }
std::wstring Widen(const std::string& text) { return FuntionImpl::Utf8ToWide(text); }

// `duration_cast` truncates, so 1999 ms since `start` gives 1999 here and 1 from `SecondsSince`.
std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
std::int64_t SecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}
std::string Decimal(std::int64_t n) { return std::to_string(n); }

// Compares exactly, including case: a URL ending in ".EXE" does not count as ending in ".exe".
bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A downloaded file arrives without execute permission; it gets it only once it is verified, just
// before it is run (the owner alone may run it).
void AllowToRun(const std::wstring& path) {
  // Any failure is only stored in `ec`; the caller still tries to start the file.
  std::error_code ec;
  std::filesystem::permissions(Narrow(path), std::filesystem::perms::owner_exec | std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::add, ec);
}

void Sleep(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Only the bytes 'A' to 'Z' change, so the bytes of multi-byte UTF-8 characters pass through
// unchanged; used to compare MD5 hex text regardless of its case.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The suffixes of the "product_url_" labels, in EnumLanguage order.
constexpr const char* kProductUrlSuffix[20] = {
    "english", "japanese", "chinesesimp", "spanish", "german",     "french",   "russian",
    "portuguese", "arabic", "italiano", "chinesetrad", "korean",   "nederlands", "indonesian",
    "turkish", "hindi",   "thai",     "malay",       "swedish",    "czech"};

// Forwards the download engine's events to the window's event queue while a worker runs.
class EventForwarder : public kv::download::DownloadEventSink {
 public:
  // Registers itself as the engine's event sink when it is built and clears it when it is
  // destroyed. In `Run` it is declared before the engine, so the engine is destroyed first and
  // cannot send events to a sink that is already gone.
  explicit EventForwarder(CSingleUserLog& log) : m_log(log) { kv::download::SetEventSink(this); }
  ~EventForwarder() override { kv::download::SetEventSink(nullptr); }
  void AddUserLog(const std::string& category, const std::string& action, const std::string& label) override {
    m_log.AddUserLog(category, action, label);
  }
  void AddUserLog_funnelKV(const std::string& category, const std::string& action, const std::string& key,
                           const std::string& value) override {
    m_log.AddUserLog_funnelKV(category, action, key, value);
  }

 private:
  CSingleUserLog& m_log;
};

// Adapts the engine's progress callback to the free function `OnDownloadProgress`, which needs the
// window to reach its state and post messages.
class ProgressToWindow : public IDownloadProgress {
 public:
  explicit ProgressToWindow(IInstallWindow& window) : m_window(window) {}
  void OnDownloadProgress(std::int64_t done, std::int64_t total) override {
    kv::install::OnDownloadProgress(m_window, done, total);
  }

 private:
  IInstallWindow& m_window;
};

// Maps the engine's result codes to the "FlowError" label in the user log; every code not listed,
// success included, gives "DL017", so callers pass only failures.
const char* FlowErrorOfDownload(int result) {
  switch (result) {
    case ERROR_CODE_NETWORK_DOWN: return "DL010";
    case ERROR_CODE_NO_PROGRESS: return "DL011";
    case ERROR_CODE_SIZE_NOT_FOUND: return "DL012";
    case ERROR_CODE_TOO_MANY_REDIRECTS: return "DL022";
    default: return "DL017";
  }
}

// One run of the worker: the window, its configuration and the values the phases hand on.
class InstallRun {
 public:
  // Keeps references to the window's shared state, configuration object and user log, so the
  // window must outlive the run. `m_cfg` stays empty until `LoadConfiguration` copies the
  // description into it.
  explicit InstallRun(IInstallWindow& window)
      : m_window(window), m_state(window.State()), m_config(window.Configure()), m_log(window.UserLog()) {}

  int Run();

 private:
  bool LoadConfiguration();
  bool CheckSpace();
  void Check64BitLink();
  void PreparePackagePath();
  void CheckMd5Cache();
  int Download(CDownLoadImpl& engine);
  void DownloadSubPrograms(CDownLoadImpl& engine);
  void VerifySubPrograms(CDownLoadImpl& engine);
  int VerifyAndInstall(CDownLoadImpl& engine);
  bool RunMainInstaller(const std::wstring& commandLine);
  void InstallSubPrograms(const std::wstring& langValue, const std::wstring& channel);
  void Finish();
  void AutoRunRestart();
  void Report(ExceptionKind kind, const char* logPrefix);
  // `retried` marks a run the user started again, and it selects the label that the progress
  // events carry.
  std::string RetryLabel() const { return m_state.retried ? "Retry" : "First"; }
  // Returns whatever `FindLabel` writes into an initially empty string, so callers test `empty()`
  // to detect a label they cannot use.
  std::wstring Label(const char* name) const {
    std::wstring text;
    m_window.ConfigureLabels().FindLabel(name, text);
    return text;
  }

  IInstallWindow& m_window;
  RunState& m_state;
  CConfigure& m_config;
  ConfigureFields m_cfg;  // the description this run works with, taken once it is loaded
  CSingleUserLog& m_log;

  // `m_start` times the whole configuration phase; `m_downloadStart` starts just before the
  // download; `m_speedTime` is taken when the downloads end, so `Finish` measures verification
  // plus installation from it.
  Clock::time_point m_start;
  Clock::time_point m_downloadStart;
  Clock::time_point m_speedTime;
  // The URL the package is downloaded from: chosen in `Run` and possibly replaced by
  // `Check64BitLink` before it is published to the state.
  std::wstring m_usedUrl;
  std::string m_configReadyLabel;
  std::wstring m_tempFolder;
  std::wstring m_packagePath;
  // Sum of the sizes that the sub-program records declare, added to the main package size when the
  // download speed is computed.
  std::int64_t m_subProgramBytes = 0;
  bool m_usedCdn = false;
  // Counts the wait steps of the main installer, not seconds; `RunMainInstaller` resets it and
  // `VerifyAndInstall` logs it.
  int m_waitSeconds = 0;
};

// When no description is loaded yet, fetches it synchronously while the creep timer runs, parses
// it, and falls back to the labels of the configuration file if it still is not loaded. It always
// returns true: an unloaded description is carried on in `m_cfg` and handled by later checks.
bool InstallRun::LoadConfiguration() {
  if (m_config.Snapshot().m_nLoadState != CConfigure::kLoaded) {
    m_window.StartTimer(TIMER_QUERY_CREEP, 2000);
    m_config.getDownloadInfoXml(true, &m_log);
    m_window.StopTimer(TIMER_QUERY_CREEP);
    m_config.parseDownloadInfoXml();
    if (m_config.Snapshot().m_nLoadState != CConfigure::kLoaded) {
      m_config.LoadFromConfigureFile(m_window.ConfigureLabels());
    }
  }
  // From here on this worker is the only writer of the description (the install-started flag keeps
  // the asynchronous parse out): one copy serves every later phase.
  m_cfg = m_config.Snapshot();
  // `printContent` is called only for a loaded description.
  if (m_cfg.m_nLoadState == CConfigure::kLoaded) m_config.printContent();
  return true;
}

// Checks space only for a description that came from the server reply, since only that one gives a
// trusted `m_llFilesize`. `EnoughFreeSpace` returning -2 leads to one relocation of the install
// path and a second check. Only a result of 1 lets the run go on; any other value posts
// `UM_NO_DISK_SPACE` and stops the run.
bool InstallRun::CheckSpace() {
  if (m_cfg.m_nLoadState != CConfigure::kLoaded || m_cfg.m_nLoadSource != CConfigure::kFromReply) return true;
  std::uint64_t free = 0;
  int r = EnoughFreeSpace(m_window, true, m_cfg.m_llFilesize, free);
  if (r == -2) {
    RelocateInstallPath(m_window);
    r = EnoughFreeSpace(m_window, true, m_cfg.m_llFilesize, free);
    if (r == -2) {
      m_log.AddUserLog("Other", "FlowError", "DL008");
      // `free` holds the space that the second check found, in whatever unit `EnoughFreeSpace`
      // reports it.
      m_log.AddUserLog("Other", "NoEnoughSpace", "install_" + Decimal(static_cast<std::int64_t>(free)));
    }
  }
  if (r == 1) return true;
  m_window.PostMessage(UM_NO_DISK_SPACE, 0);
  return false;
}

// Acts only for a process running under WOW64 whose chosen URL names a "_64.exe" file. When a
// header request for that URL returns 404, the first non-CDN URL among the labels "Download_url"
// and "Extra_download_url" replaces it. If curl fails, `status` stays 0 and the URL is kept.
void InstallRun::Check64BitLink() {
  if (!FuntionImpl::IsWow64() || m_usedUrl.find(L"_64.exe") == std::wstring::npos) return;
  CLibcurlTool tool;
  if (!tool.hasHandle()) {
    LOG(INFO) << " Curl object create failed!";
    return;
  }
  // A fixed buffer of 2000 bytes receives the response headers; only the HTTP status is used here.
  std::string headers(2000, '\0');
  long status = 0;
  const CURLcode rc = tool.GetHeader(Narrow(m_usedUrl).c_str(), headers.data(), status);
  LOG(INFO) << " Curl check 64Bit link, http code is " << status << ", curl code is " << static_cast<int>(rc);
  if (status != 404) return;
  const std::wstring before = m_usedUrl;
  const std::wstring download = Label("Download_url");
  if (!download.empty() && !FuntionImpl::IsCdnUrl(download)) {
    m_usedUrl = download;
  } else {
    const std::wstring extra = Label("Extra_download_url");
    if (!extra.empty() && !FuntionImpl::IsCdnUrl(extra)) m_usedUrl = extra;
  }
  if (m_usedUrl != before) {
    LOG(INFO) << " UrlUsed change to: " << Narrow(m_usedUrl);
    m_log.AddUserLog("Download", "64PC32Link", "");
  }
}

// A package URL ending in ".exe" is saved in the temporary folder. Any other package goes into the
// state's download folder, which is created from the package base name when the state has none.
// The file name adds the software version to the name taken from "Extra_download_url".
void InstallRun::PreparePackagePath() {
  std::wstring folder;
  if (EndsWith(m_cfg.m_strExtraDownloadUrl, L".exe")) {
    folder = m_tempFolder;
  } else {
    std::wstring downloadFolder = m_state.DownloadFolder();
    if (downloadFolder.empty()) {
      downloadFolder = MakeDownloadFolder(m_cfg.m_strExtraDownloadUrl,
                                          PackageBaseName(Label("Extra_download_url"), Label("Software_name")));
    }
    folder = downloadFolder + L"/";
  }
  m_packagePath = folder + PackageFileNameWithVersion(Label("Extra_download_url"), m_cfg.m_strSoftwareVersion);
}

// The ".db" file beside the package holds one line of the form "version###md5". The partly
// downloaded package is kept only when that version equals the current version and the lower-cased
// hash matches either configured MD5. Otherwise the package and its ".xml" companion are deleted,
// so the download starts over.
void InstallRun::CheckMd5Cache() {
  const std::string cache = Narrow(m_packagePath) + ".db";
  std::ifstream in(cache, std::ios::binary);
  if (!in) return;
  std::string line;
  std::getline(in, line);
  in.close();
  // The line is cut to 259 bytes, and a trailing '\r' from a file with CRLF line ends is dropped
  // before it is split.
  if (line.size() > 259) line.resize(259);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string version, hash;
  const std::size_t mark = line.find("###");
  // Without the "###" mark, both parts stay empty.
  if (mark != std::string::npos) {
    version = line.substr(0, mark);
    hash = line.substr(mark + 3);
  }
  std::error_code ec;
  const std::string package = Narrow(m_packagePath);
  bool discard = version != Narrow(m_cfg.m_strSoftwareVersion);
  if (!discard) {
    hash = LowerAscii(hash);
    discard = hash != Narrow(m_cfg.m_strMd5) && hash != Narrow(m_cfg.m_strMd5Extra);
  }
  if (discard) {
    std::filesystem::remove(package, ec);
    std::filesystem::remove(package + ".xml", ec);
  }
  // The cache file is always removed, whether or not the package was kept.
  std::filesystem::remove(cache, ec);
}

// Builds a form-encoded exception report from the description and the published URL and posts it.
// The outcome only goes to the log, so a failed report never changes the flow.
void InstallRun::Report(ExceptionKind kind, const char* logPrefix) {
  const std::string body = ExceptionReportBody(kind, m_cfg.m_nDownloaderId, m_cfg.m_nLoadSource,
                                               m_config.GetQueryUrl(), Narrow(m_state.UsedUrl()));
  std::string response;
  const int rc = SendExceptionReport(body, response);
  LOG(INFO) << logPrefix << response << ", return " << rc;
}

// Makes up to four attempts with no pause between them; the engine is expected to resume from what
// is already on disk. When the window closes it returns at once, without the finish events, and
// `Run` treats that as the user leaving. The finish label is "Retry" for a run the user restarted,
// "AutoRetry" when more than one attempt was needed, and "First" otherwise.
int InstallRun::Download(CDownLoadImpl& engine) {
  m_usedCdn = FuntionImpl::IsCdnUrl(m_usedUrl);
  m_log.AddUserLog("Download", "3.Downloading...", RetryLabel());
  m_log.AddUserLog_funnel("CoreFuncEvent", "Downloading", 2, "Download", "Downloading", "null");
  int result = 0;
  int attempts = 0;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    attempts = attempt;
    m_log.AddUserLog_funnelKV("Download", "SliceDownloadStart", "", "");
    std::string cdnSummary;
    result = engine.SuperDownloadFile(m_usedUrl.c_str(), m_packagePath.c_str(), cdnSummary, true, true);
    if (m_state.closing) return result;  // not a failure: the user left
    if (!cdnSummary.empty()) m_log.AddUserLog("Other", "CDNInfor", cdnSummary);
    if (result != ERROR_CODE_SUCCESS) {
      m_log.AddUserLog("Other", "FlowError", FlowErrorOfDownload(result));
      // Only too many redirects leads to a server exception report; the other failures are only
      // logged.
      if (result == ERROR_CODE_TOO_MANY_REDIRECTS) Report(ExceptionKind::TooManyRedirects, " Send error report1, response is ");
      m_log.AddUserLog("Other", "DownErrorCode", "error" + Decimal(result));
    }
    if (result == ERROR_CODE_SUCCESS) {
      if (attempt > 1) LOG(INFO) << " Success\xEF\xBC\x8C" << "The Retry Frequency is: " << attempt - 1;
      break;
    }
    if (attempt == 4) {
      LOG(INFO) << " The Retry Frequency is: " << 3;
      break;
    }
    LOG(INFO) << " The Retry Frequency is: " << attempt - 1;
  }
  // With `retried` false and success on attempt 2, `attempts` is 2, so the label is "AutoRetry".
  const char* finishLabel = m_state.retried ? "Retry" : attempts > 1 ? "AutoRetry" : "First";
  m_log.AddUserLog("Download", "4.DownFinsh", finishLabel);
  m_log.AddUserLog_funnel("CoreFuncEvent", "Downloading", 3, "Download", "DownFinsh", "null");
  m_log.AddUserLog("Other", "MDownloadTime", Decimal(SecondsSince(m_downloadStart)));
  return result;
}

// Another thread fills the sub-program lists, so they are polled: up to 10 waits of
// `subProgramPollMs` for the first folder name, then up to 10 waits for each URL. `count` is taken
// from the folders once, so a folder added later is not downloaded. Each sub-program gets up to
// three attempts; an empty or missing URL or path only uses up an attempt.
void InstallRun::DownloadSubPrograms(CDownLoadImpl& engine) {
  const std::int64_t pollMs = m_state.limits.subProgramPollMs;
  for (int look = 0; look < 10; ++look) {
    const SubProgramLists lists = m_state.SubPrograms();
    if (!lists.folders.empty() && !lists.folders[0].empty()) break;
    Sleep(pollMs);
  }
  const std::size_t count = m_state.SubPrograms().folders.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Raises the index before the sub-program's download, so `OnDownloadProgress` maps its bytes
    // to that sub-program's band: the first sub-program is 1, and the main package used 0.
    m_state.subProgramIndex.fetch_add(1);
    for (int look = 0; look < 10; ++look) {
      const SubProgramLists lists = m_state.SubPrograms();
      if (i < lists.urls.size() && !lists.urls[i].empty()) break;
      Sleep(pollMs);
    }
    for (int j = 0; j < 3; ++j) {
      const std::string numbers = Decimal(static_cast<std::int64_t>(i)) + "/" + Decimal(static_cast<std::int64_t>(count)) +
                                  ", " + Decimal(j) + "/3";
      LOG(INFO) << " SubProgram Info: " << numbers;
      const SubProgramLists lists = m_state.SubPrograms();
      if (i >= lists.urls.size() || i >= lists.paths.size()) {
        LOG(INFO) << " SubProgram no url: " << numbers;
        continue;
      }
      if (lists.urls[i].empty() || lists.paths[i].empty()) {
        LOG(INFO) << " SubProgram url no length: " << numbers;
        continue;
      }
      const bool hasRecord = i < lists.records.size();
      const std::string id = hasRecord ? Decimal(lists.records[i].id) : std::string();
      // Each sub-program has two funnel step numbers of its own: for i = 1 they are 6 and 7 here,
      // and 4 and 5 during checking and installing.
      const int step = 2 * static_cast<int>(i);
      if (hasRecord) {
        m_log.AddUserLog("Download", "3.DownloadingIsChToolKit", id);
        m_log.AddUserLog_funnel("CoreFuncEvent", "Downloading", step + 4, "Download", "Downloading_" + id, "null",
                                false, true);
        // Added on each attempt that finds a record, before its download result is known.
        m_subProgramBytes += CConfigure::ParseInt64(lists.records[i].sizeText);
      }
      std::string cdnSummary;
      const int result = engine.SuperDownloadFile(lists.urls[i].c_str(), lists.paths[i].c_str(), cdnSummary, false, true);
      if (!cdnSummary.empty()) m_log.AddUserLog("Other", "CDNInfor", cdnSummary);
      if (result != ERROR_CODE_SUCCESS) {
        m_log.AddUserLog("Other", "DownErrorIsChToolKitErrorCode", "error" + Decimal(result));
        const char* code = result == ERROR_CODE_NETWORK_DOWN    ? "DL010"
                           : result == ERROR_CODE_NO_PROGRESS   ? "DL011"
                           : result == ERROR_CODE_SIZE_NOT_FOUND ? "DL012"
                                                                 : "DL017";
        m_log.AddUserLog("Other", "FlowErrorIsChToolKitErrorCode", code);
        LOG(INFO) << " SubProgram Download Fail: " << result << ", " << numbers;
        continue;
      }
      // Only a sub-program with a record can be marked downloaded, and only the marked ones are
      // checked and installed later.
      if (hasRecord) {
        m_state.SetSubProgramDownloaded(i, true);
        m_log.AddUserLog("Download", "4.DownFinshIsChToolKit", id);
        m_log.AddUserLog_funnel("CoreFuncEvent", "Downloading", step + 5, "Download", "DownFinsh_" + id, "null", false,
                                true);
      }
      break;
    }
  }
}

// A sub-program's package is installed only when its embedded signature verifies and its MD5
// equals the record's MD5 text; otherwise it is marked not downloaded and skipped.
void InstallRun::VerifySubPrograms(CDownLoadImpl& engine) {
  // Works on one copy of the lists; the marks set here go into the shared state, so
  // `InstallSubPrograms` reads them afresh.
  const SubProgramLists lists = m_state.SubPrograms();
  for (std::size_t i = 0; i < lists.records.size(); ++i) {
    const SubProgramRecord& record = lists.records[i];
    if (!record.downloaded) continue;
    const std::string id = Decimal(record.id);
    const int step = 2 * static_cast<int>(i);
    m_log.AddUserLog("Download", "Md5CheckStartIsChToolKit", id);
    m_log.AddUserLog_funnel("CoreFuncEvent", "Md5Check", step + 3, "Download", "Md5CheckStart_" + id, "null", false,
                            true);
    bool trusted = false;
    if (i < lists.paths.size()) {
      const std::string md5 = engine.fileMd5Hex(lists.paths[i]);
      trusted = !record.md5Text.empty() && md5 == LowerAscii(Narrow(record.md5Text)) &&
                engine.verifyEmbeddedSignature(lists.paths[i]);
    }
    if (!trusted) {
      LOG(INFO) << " SubProgram check failed, not installed: " << id;
      m_state.SetSubProgramDownloaded(i, false);
    }
    m_log.AddUserLog("Download", "Md5CheckFinshIsChToolKit", id);
    m_log.AddUserLog_funnel("CoreFuncEvent", "Md5Check", step + 4, "Download", "Md5CheckFinsh_" + id, "null", false,
                            true);
  }
}

// Sets `verified` and clears `installerFinished`, then posts `UM_INSTALLER_STARTED` even when the
// start failed, so the window's state matches what the failure messages that follow expect.
// Returns true only when the installer ends with exit code 0.
bool InstallRun::RunMainInstaller(const std::wstring& commandLine) {
  kv::platform::ChildProcess child;
  int error = 0;
  AllowToRun(m_packagePath);
  const bool started = kv::platform::StartProcess(Narrow(m_packagePath), Narrow(commandLine), "", child, error);
  m_waitSeconds = 0;
  m_state.verified = 1;
  m_state.installerFinished = 0;
  m_window.PostMessage(UM_INSTALLER_STARTED, 0);
  if (!started) {
    // Nothing to wait for: report it as the installer that did not finish, at once.
    LOG(INFO) << " CreateProcess failed (" << error << ")";
    m_log.AddUserLog("Other", "FlowError", "DL016");
    m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncEnd", "null");
    m_window.PostMessage(UM_INSTALL_TIMEOUT, 0);
    return false;
  }
  const InstallLimits& limits = m_state.limits;
  int exitCode = 0;
  while (true) {
    // Each wait lasts `installWaitStepMs`. A time-out is declared when the step count already
    // exceeds `installWaitMaxSteps`: with a maximum of 3, the fifth timed-out wait gives up, after
    // about 5 steps, which is the same bound that `InstallSubPrograms` uses.
    const auto wait = child.WaitFor(limits.installWaitStepMs, exitCode);
    if (wait == kv::platform::ChildProcess::Wait::Failed) {
      // The outcome cannot be known: not a success either.
      LOG(INFO) << " Installer wait failed";
      exitCode = -1;
      break;
    }
    if (wait == kv::platform::ChildProcess::Wait::Ended) break;
    if (m_waitSeconds > limits.installWaitMaxSteps) {
      m_log.AddUserLog("Other", "FlowError", "DL016");
      m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncEnd", "null");
      LOG(INFO) << " Cmd nWaitSeconds timed out: " << m_waitSeconds;
      m_window.PostMessage(UM_INSTALL_TIMEOUT, 0);
      return false;
    }
    ++m_waitSeconds;
  }
  LOG(INFO) << " Installer exit code: " << exitCode;
  if (exitCode != 0) {
    // The installer ended and said it failed: that is no installation. The user gets the failure
    // page of an installer that did not finish (with its advice link), the event carries the code,
    // and nothing is launched.
    m_state.installerFinished = 1;  // it did end: the window's install creep may stop
    m_log.AddUserLog("Other", "InstallErrorCode", "error" + Decimal(exitCode));
    m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncEnd", "null");
    m_window.PostMessage(UM_INSTALL_TIMEOUT, 0);
    return false;
  }
  return true;
}

// Installs, one after another, each sub-program whose mark survived verification and has both a
// path and a folder. Every failure, whether a rejected folder name, a command line that cannot be
// built, a start that fails or a time-out, is only logged under "Install finish" and does not
// affect the main product.
void InstallRun::InstallSubPrograms(const std::wstring& langValue, const std::wstring& channel) {
  const SubProgramLists lists = m_state.SubPrograms();
  const std::wstring installDir = CurrentInstallDirectory(m_window);
  for (std::size_t i = 0; i < lists.records.size(); ++i) {
    if (!lists.records[i].downloaded || i >= lists.paths.size() || i >= lists.folders.size()) continue;
    const std::string id = Decimal(lists.records[i].id);
    const int step = 2 * static_cast<int>(i);
    m_log.AddUserLog("Download", "5.ProgramInstallIsChToolKit", id);
    m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", step + 3, "Download", "ProgramInstall_" + id, "null", false,
                            true);
    std::wstring line;
    std::string result = "not started";
    // The folder name comes from the kit service: only one plain name is joined to the product's
    // folder.
    if (kv::util::IsPlainPathComponent(lists.folders[i]) &&
        BuildSubProgramCommandLine(installDir, lists.folders[i], lists.paths[i], langValue, channel, line)) {
      LOG(INFO) << " [Download File Path]: " << Narrow(lists.paths[i]);
      LOG(INFO) << " [Start Install CmdLine]: " << Narrow(line);
      kv::platform::ChildProcess child;
      int error = 0;
      AllowToRun(lists.paths[i]);
      if (kv::platform::StartProcess(Narrow(lists.paths[i]), Narrow(line), "", child, error)) {
        // Bounded like the main installer: a hanging sub-program must not hold the product back.
        int exitCode = 0;
        // `installWaitMaxSteps + 2` steps in one wait: with a step of 1000 ms and a maximum of 3,
        // 5000 ms.
        const std::int64_t limit = m_state.limits.installWaitStepMs * (m_state.limits.installWaitMaxSteps + 2);
        const auto wait = child.WaitFor(limit, exitCode);
        result = wait == kv::platform::ChildProcess::Wait::Ended ? Decimal(exitCode) : "timed out";
      }
    }
    LOG(INFO) << " Install finish: " << result;
    m_log.AddUserLog("Download", "6.ProgramFinshIsChToolKit", id);
    m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", step + 4, "Download", "ProgramFinsh_" + id, "null", false,
                            true);
  }
}

// Checks the MD5 and the signature, then runs the installer. A package loaded from the
// configuration file skips the MD5 check, and `checkMD5` must return exactly 1 to pass. A failed
// MD5 is logged and reported but does not stop the installation; only a failed signature does.
// Returns 1 after `Finish` and -1 on any failure, always after the matching message has been
// posted.
int InstallRun::VerifyAndInstall(CDownLoadImpl& engine) {
  // Verification.
  const Clock::time_point verifyStart = Clock::now();
  // Cleared until the signature has passed, then set to 1 before the installer starts.
  m_state.verified = 0;
  m_window.PostMessage(UM_DOWNLOAD_DONE, 0);
  m_log.AddUserLog("Download", "Md5CheckStart", "");
  m_log.AddUserLog_funnel("CoreFuncEvent", "Md5Check", 0, "Download", "CoreFuncStart", "null");
  m_log.AddUserLog_funnel("CoreFuncEvent", "Md5Check", 1, "Download", "Md5CheckStart", "null");
  const bool md5ok = m_cfg.m_nLoadSource == CConfigure::kFromFile ||
                     engine.checkMD5(m_packagePath, m_cfg.m_strMd5, m_cfg.m_strMd5Extra,
                                     m_cfg.m_strSoftwareVersion) == 1;
  LOG(INFO) << " after md5 ";
  bool sigok = engine.verifyEmbeddedSignature(m_packagePath);
  m_log.AddUserLog("Download", "Md5CheckFinsh", "");
  m_log.AddUserLog("Other", "MMD5CheckTime", Decimal(SecondsSince(verifyStart)));
  m_log.AddUserLog_funnel("CoreFuncEvent", "Md5Check", 2, "Download", "Md5CheckFinsh", "null");
  VerifySubPrograms(engine);
  m_log.AddUserLog("Other", "MD5CheckTime", Decimal(SecondsSince(verifyStart)));
  m_log.AddUserLog_funnel("CoreFuncEvent", "Md5Check", 0, "Download", "CoreFuncEnd", "null");
  if (!md5ok || !sigok) {
    // Both checks failing gives DL015, only the MD5 failing gives DL013, and only the signature
    // failing gives DL014; the report kind follows the same three cases.
    const char* code = !md5ok && !sigok ? "DL015" : !md5ok ? "DL013" : "DL014";
    const ExceptionKind kind = !md5ok && !sigok ? ExceptionKind::Md5AndHash : !md5ok ? ExceptionKind::Md5 : ExceptionKind::Hash;
    m_log.AddUserLog("Other", "FlowError", code);
    Report(kind, " Send error report, response is ");
  }
  if (!sigok) {
    m_window.PostMessage(UM_VERIFY_FAILED, 0);
    return -1;
  }

  // Installation.
  m_state.verified = 1;
  // Lets someone swap the package while a blocking notice is shown; the signature is then checked
  // again on the file as it now stands.
  if (FuntionImpl::IsReplacePackage()) {
    m_window.ShowBlockingNotice(L"提示", L"程序包下载已完成且通过了校验，请手动替换程序包再继续。程序包路径是：\r\n" + m_packagePath);
    // The file may have been replaced: whatever is there now is run only if it is signed too.
    if (!FuntionImpl::VerifyEmbeddedSignature(m_packagePath)) {
      LOG(INFO) << " ReplacePackage: the replaced package is not signed, not run";
      m_window.PostMessage(UM_VERIFY_FAILED, 0);
      return -1;
    }
  }
  // The last point before a process is started at which a closed window stops the run.
  if (m_state.closing) {
    LOG(INFO) << " The window closed: the installer is not started";
    return -1;
  }
  const Clock::time_point installStart = Clock::now();
  const std::wstring installDir = CurrentInstallDirectory(m_window);
  MainLineInput input;
  input.installDir = installDir;
  input.uiLanguage = m_state.uiLanguage;
  input.downloaderId = m_cfg.m_nDownloaderId;
  input.softwareName = m_cfg.m_strSoftwareName;
  // The channel is worked out from the tracking value and the path of this executable, and the
  // same value is passed to the sub-program installers.
  input.channel = ChannelValue(m_state.channelTracking, Widen(kv::platform::ExecutablePath()));
  input.tempDir = InstallerLogFolder(Widen(kv::platform::TempDir()));
  input.now = kv::platform::LocalTimeNow();
  std::wstring commandLine;
  const bool lineOk = BuildMainCommandLine(input, commandLine);
  LOG(INFO) << " [Download File Path]: " << Narrow(m_packagePath);
  LOG(INFO) << " [Start Install CmdLine]: " << Narrow(commandLine);
  m_log.AddUserLog("Download", "5.ProgramInstall", RetryLabel());
  m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncStart", "null");
  m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", 1, "Download", "ProgramInstall", "null");
  if (!lineOk) {
    // A value that would break out of its quotes: the installer is not started with it.
    LOG(INFO) << " The install folder cannot be handed to the installer: " << Narrow(installDir);
    // Posts the same start-then-time-out pair as a failed start, so the window shows the failure
    // page of an installer that did not finish.
    m_window.PostMessage(UM_INSTALLER_STARTED, 0);
    m_log.AddUserLog("Other", "FlowError", "DL016");
    m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncEnd", "null");
    m_window.PostMessage(UM_INSTALL_TIMEOUT, 0);
    return -1;
  }
  if (!RunMainInstaller(commandLine)) return -1;
  m_log.AddUserLog("Other", "MInstallTime", Decimal(SecondsSince(installStart)));
  m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", 2, "Download", "ProgramFinsh", "null");
  // Sub-programs are installed only after the main installer has ended with code 0, and before
  // `installerFinished` is set, so the window's creep covers them too.
  if (m_state.toolkit) InstallSubPrograms(InstallerLangValue(input.uiLanguage, input.downloaderId), input.channel);
  m_state.installerFinished = 1;
  LOG(INFO) << " Cmd Finished, nWaitSeconds: " << m_waitSeconds;
  m_log.AddUserLog("Download", "6.ProgramFinsh", RetryLabel());
  m_log.AddUserLog_funnel("CoreFuncEvent", "Installing", 0, "Download", "CoreFuncEnd", "null");
  m_log.AddUserLog("Other", "InstallTime", Decimal(SecondsSince(installStart)));
  if (!m_cfg.m_strSoftwareVersion.empty()) {
    m_log.AddUserLog("Other", "ProductVersion", Narrow(m_cfg.m_strSoftwareVersion));
  }
  Finish();
  return 1;
}

// Opens the product page for the UI language by indexing `kProductUrlSuffix`. The bounds test
// against its 20 entries guards that index; a language outside it, or an empty label, opens
// nothing. The installed language is always recorded, and `UM_INSTALL_DONE` is posted before the
// optional restart and the launch request.
void InstallRun::Finish() {
  const int language = m_state.uiLanguage;
  if (language >= 0 && language < 20) {
    const std::string name = std::string("product_url_") + kProductUrlSuffix[language];
    const std::wstring url = Label(name.c_str());
    if (!url.empty()) {
      LOG(INFO) << " Open Url: " << Narrow(url);
      kv::platform::ShellOpen(Narrow(url));
    }
  }
  RecordInstalledLanguage(language, m_cfg.m_nDownloaderId, m_cfg.m_strSoftwareName);
  m_window.PostMessage(UM_INSTALL_DONE, 0);
  char minutes[32];
  // Minutes since the downloads ended, to one decimal: 90000 ms gives "1.5".
  std::snprintf(minutes, sizeof minutes, "%.1f", static_cast<double>(MsSince(m_speedTime)) / 60000.0);
  LOG(INFO) << " Install Totally Take " << minutes << " minutes And Send To Server";
  if (FuntionImpl::IsAutoRun()) AutoRunRestart();
  if (m_cfg.m_nNeedStartFlag == 1) m_window.PostMessage(UM_AUTO_LAUNCH, 0);
}

// Pauses, deletes the package and its ".xml" and ".db" companions, and releases the instance mutex
// before starting this executable again. The release comes first so that the new instance is not
// blocked by this one; the window then closes.
void InstallRun::AutoRunRestart() {
  Sleep(m_state.limits.autoRunPauseMs);
  std::error_code ec;
  const std::string package = Narrow(m_packagePath);
  LOG(INFO) << " Force Exit 1";
  std::filesystem::remove(package, ec);
  LOG(INFO) << " Force Exit 2";
  std::filesystem::remove(package + ".xml", ec);
  LOG(INFO) << " Force Exit 3";
  std::filesystem::remove(package + ".db", ec);
  LOG(INFO) << " Force Exit 4";
  m_window.ReleaseInstanceMutex();
  LOG(INFO) << " Force Exit 5";
  const std::string self = kv::platform::ExecutablePath();
  LOG(INFO) << " Force Exit 6";
  kv::platform::ChildProcess child;
  int error = 0;
  // The new instance is started with no arguments other than its own path.
  const bool started = kv::platform::StartProcessArgv({self}, "", child, error);
  LOG(INFO) << " Force Exit 7 error code = " << (started ? 0 : -1) << ", " << error;
  m_window.CloseWindow();
  LOG(INFO) << " Force Exit 8";
}

int InstallRun::Run() {
  // Phase 1: configuration and URL.
  m_start = Clock::now();
  // Resetting the index to 0 makes the main download use the first progress band.
  m_state.subProgramIndex = 0;
  {
    // The flag is set under the same lock that `AsyncGetCbsInfoThreadFunc` holds while it parses,
    // so a parse already running finishes before `LoadConfiguration` reads, and none starts after
    // it.
    std::lock_guard<std::mutex> lock(m_state.queryParseLock);
    m_state.installStarted = true;
  }
  LoadConfiguration();
  m_usedUrl = checkRemotePath(m_cfg.m_vecDownloadUrls, 1, IsRequestTooMuchTimes(m_cfg.m_strSoftwareName));
  // A URL served by the Ali CDN host type is logged with the "Extra_download_url" label and any
  // other with "Download_url"; the same label goes with the later success event.
  m_configReadyLabel = m_config.GetDownloadHostType(m_usedUrl) == kv::config::kHostAliCdn ? "Extra_download_url"
                                                                                            : "Download_url";
  m_log.AddUserLog_funnelKV("Download", "DownloadConfigReady", "DownloadConfigReadyCDN", m_configReadyLabel);
  if (!CheckSpace()) return -1;
  if (!MakeTempDownloadFolder(PackageBaseName(Label("Extra_download_url"), Label("Software_name")), m_tempFolder)) {
    // Without a folder there is nothing to download into; tell the window like a file that
    // cannot be opened, so the user gets the failure page and can retry.
    LOG(INFO) << " Temporary download folder cannot be created: " << Narrow(m_tempFolder);
    m_window.PostMessage(UM_DOWNLOAD_FAILED, ERROR_CODE_FILE_NOT_OPENED);
    return -1;
  }
  Check64BitLink();
  m_state.SetUsedUrl(m_usedUrl);
  // A URL shorter than 5 characters, an empty one included, counts as no usable URL. The
  // description is marked not loaded, which also leaves it to be fetched again.
  if (m_usedUrl.size() < 5) {
    m_config.Update([](ConfigureFields& f) { f.m_nLoadState = CConfigure::kNotLoaded; });
    m_log.AddUserLog("Other", "FlowError", "DL023");
    m_window.PostMessage(UM_DOWNLOAD_FAILED, ERROR_CODE_NO_USABLE_URL);
    return -1;
  }
  m_downloadStart = Clock::now();
  LOG(INFO) << " Speed-Test Totally Take " << MsSince(m_start) << " ms";
  FuntionImpl::GetIEProxyConfig();

  // Phase 2: local package.
  PreparePackagePath();
  CheckMd5Cache();
  // The forwarder, the progress adapter and the engine live only for the rest of `Run`, and the
  // engine refers to both of them.
  EventForwarder forwarder(m_log);
  ProgressToWindow progress(m_window);
  CDownLoadImpl engine;
  engine.m_pWnd = &progress;
  // The network check is replaced only when the limits provide one; otherwise the engine keeps its
  // own.
  if (m_state.limits.isNetworkAlive) engine.m_settings.isNetworkAlive = m_state.limits.isNetworkAlive;
  // The engine polls this while downloading, so closing the window stops a transfer in progress.
  engine.m_settings.isCancelled = [&state = m_state] { return state.closing.load(); };
  // A package left from a description that was loaded from the file is discarded before
  // downloading, rather than resumed.
  if (m_cfg.m_nLoadSource == CConfigure::kFromFile) {
    LOG(INFO) << " Configure Load From File, clearAppData Before Download! ";
    DiscardPackage(m_tempFolder, PackageFileNameWithVersion(Label("Extra_download_url"), m_cfg.m_strSoftwareVersion));
  }

  // Phase 3: download.
  const int result = Download(engine);
  if (m_state.closing) {
    LOG(INFO) << " The window closed: the download stopped, its progress kept for the next run";
    return -1;
  }
  if (m_state.toolkit) DownloadSubPrograms(engine);
  m_log.AddUserLog_funnel("CoreFuncEvent", "Downloading", 0, "Download", "CoreFuncEnd", "null");
  // At least 1 ms, so the speed never divides by zero. For example, 104857600 bytes in 20000 ms
  // gives 104857600 / 20000 / 1048576 × 1000 = 5.00MB/s.
  const std::int64_t ms = std::max<std::int64_t>(1, MsSince(m_downloadStart));
  m_speedTime = Clock::now();
  const double bytes = static_cast<double>(m_state.packageSize.load() + m_subProgramBytes);
  char speed[64];
  std::snprintf(speed, sizeof speed, "%.2fMB/s", bytes / static_cast<double>(ms) / 1024.0 / 1024.0 * 1000.0);
  m_log.AddUserLog("Other", "DownloadSpeed", speed);
  const std::int64_t seconds = SecondsSince(m_downloadStart);
  const std::string bucket = DurationBucket(seconds);
  LOG(INFO) << " Download Totally Takes about " << bucket << " And Send To Server";
  m_log.AddUserLog("DownloadTime", m_usedCdn ? "CDN" : "Server", bucket);
  m_log.AddUserLog("Other", "DownloadTime", Decimal(seconds));
  if (result != ERROR_CODE_SUCCESS) {
    m_window.PostMessage(UM_DOWNLOAD_FAILED, static_cast<std::uintptr_t>(result));
    return -1;
  }
  m_log.AddUserLog_funnelKV("Download", "DownloadSuccess", "DownloadSuccessCDN", m_configReadyLabel);
  // Only a package URL ending in ".exe" is verified and installed here; any other package is
  // reported as ready to the window and the run ends successfully.
  if (!EndsWith(m_cfg.m_strExtraDownloadUrl, L".exe")) {
    m_window.PostMessage(UM_PACKAGE_READY, 0);
    LOG(INFO) << "APP DownloaderSucceed";
    return 1;
  }

  // Phases 4 and 5: verification, installation, finish.
  return VerifyAndInstall(engine);
}

}  // namespace

// Each call makes a fresh `InstallRun` for the duration of a single run.
int InstallThreadFunc(IInstallWindow& window) { return InstallRun(window).Run(); }

// Fetches the description in the background. The predicate asks the fetch to stop once the worker
// has started. The check under `queryParseLock` drops a result that arrives after that point, so
// only one of the two threads ever parses after the install begins.
int AsyncGetCbsInfoThreadFunc(IInstallWindow& window) {
  RunState& state = window.State();
  window.Configure().getDownloadInfoXml(false, &window.UserLog(), [&state] { return !state.installStarted.load(); });
  std::lock_guard<std::mutex> lock(state.queryParseLock);
  if (state.installStarted) {
    LOG(INFO) << " GetDownloaderInfo(Async) abandon";
    return 0;
  }
  window.Configure().parseDownloadInfoXml();
  return 0;
}

// Maps progress into the window's percent range. Without sub-programs the main package fills 0 to
// 80. With them, the main package (index 0) fills 0 to 40; a single sub-program fills 40 to 80;
// two sub-programs fill 40 to 60 and 60 to 80. Any other combination falls back to 0 to 80. For
// example, with index 2 of two records, 50 of 100 bytes gives 50 / 100 × 20 + 60 = 70.
void OnDownloadProgress(IInstallWindow& window, std::int64_t done, std::int64_t total) {
  RunState& state = window.State();
  float base = 0, width = 80;
  const int index = state.subProgramIndex;
  if (state.toolkit) {
    const std::size_t records = state.SubPrograms().records.size();
    if (index == 0) {
      width = 40;
    } else if (index == 1 && records == 1) {
      base = 40, width = 40;
    } else if (index == 1 && records == 2) {
      base = 40, width = 20;
    } else if (index == 2 && records == 2) {
      base = 60, width = 20;
    }
  }
  // The first report of the main package records its total size, once it is non-zero, for the
  // speed and size statistics; sub-program reports never change it.
  if (state.packageSize == 0 && (!state.toolkit || index == 0)) {
    state.packageSize = total;
    char size[64];
    std::snprintf(size, sizeof size, "%.2fMB", static_cast<double>(total) / 1024.0 / 1024.0);
    window.UserLog().AddUserLog("Other", "PackageSize", size);
  }
  // A total of zero or less posts no progress, which avoids a division by zero.
  if (total <= 0) return;
  const float percent = static_cast<float>(done) / static_cast<float>(total) * width + base;
  window.PostMessage(UM_PROGRESS, static_cast<std::uintptr_t>(percent < 0 ? 0 : percent));
}

// Puts a duration into buckets of ten seconds, with the upper end included: 0 gives "0s", 20 gives
// "[11~20s]", and 23 gives "[21~30s]".
std::string DurationBucket(std::int64_t s) {
  const std::int64_t q = s / 10, r = s % 10;
  char text[64];
  if (q == 0 && r == 0) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(q));
  } else if (r == 0) {
    std::snprintf(text, sizeof text, "[%lld~%llds]", static_cast<long long>((q - 1) * 10 + 1),
                  static_cast<long long>(q * 10));
  } else {
    std::snprintf(text, sizeof text, "[%lld~%llds]", static_cast<long long>(q * 10 + 1),
                  static_cast<long long>((q + 1) * 10));
  }
  return text;
}

// Builds a form-encoded body in which only the two URLs are percent-encoded. For example, `Md5`
// with pid 7 and load source 1 gives "pid=7&type=2&exception_code=MD5_Check_Fail_Cfg1&other="
// followed by the two encoded URLs joined by a comma.
std::string ExceptionReportBody(ExceptionKind kind, int pid, int loadSource, const std::string& queryUrl,
                                const std::string& usedUrl) {
  std::string code;
  switch (kind) {
    case ExceptionKind::TooManyRedirects: code = "Url_Too_Many_Redirects"; break;
    case ExceptionKind::Md5AndHash: code = "MD5_Hash_Check_Fail_Cfg" + std::to_string(loadSource); break;
    case ExceptionKind::Md5: code = "MD5_Check_Fail_Cfg" + std::to_string(loadSource); break;
    case ExceptionKind::Hash: code = "Hash_Check_Fail_Cfg" + std::to_string(loadSource); break;
  }
  return "pid=" + std::to_string(pid) + "&type=2&exception_code=" + code + "&other=" +
         kv::util::EncodeQueryValue(queryUrl) + "," + kv::util::EncodeQueryValue(usedUrl);
}

// Posts the body to the exception report endpoint, fills `response` with the reply, and returns
// the result of `HttpPost` unchanged.
int SendExceptionReport(const std::string& body, std::string& response) {
  CLibcurlTool tool;
  return tool.HttpPost(kv::net::ExceptionReportUrl(), body, response, nullptr);
}

}  // namespace kv::install
