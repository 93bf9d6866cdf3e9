#include "download/downloader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "download/stream_check.h"
#include "util/log.h"

CDownloader::CDownloader(const char* url, const char* localPath, const char* taskInfoPath, int threadCount,
                         const kv::download::EngineSettings* settings)
    : m_url(url ? url : ""),
      m_localPath(localPath ? localPath : ""),
      m_taskInfoPath(taskInfoPath ? taskInfoPath : ""),
      m_threadCount(threadCount),
      m_ownSettings(settings ? kv::download::EngineSettings{} : kv::download::DefaultEngineSettings()),
      m_settings(settings ? settings : &m_ownSettings),
      m_taskManager(m_url.c_str(), m_localPath.c_str(), m_taskInfoPath.c_str(), m_settings),
      m_threadManager(m_localPath.c_str()) {
  m_downloadInfo.tick = m_settings->tickMs();
  m_taskManager.setBeforeSave([this] { return m_threadManager.syncFile(); });
  m_threadManager.setSettings(m_settings);
  m_saver = std::thread(&CDownloader::saverThread, this);
  m_hThread = std::thread(&CDownloader::downloaderThread, this);
}

CDownloader::~CDownloader() {
  if (m_hThread.joinable()) {
    stopDownload();
    m_hThread.join();
  }
  endBackgroundSaves();
}

void CDownloader::saveInBackground() {
  std::string text = m_taskManager.taskFileText();
  {
    std::lock_guard<std::mutex> lock(m_saveMutex);
    m_pendingSave = std::move(text);
    m_hasPendingSave = true;
  }
  m_saveCv.notify_all();
}

void CDownloader::saverThread() {
  std::unique_lock<std::mutex> lock(m_saveMutex);
  for (;;) {
    m_saveCv.wait(lock, [this] { return m_hasPendingSave || m_saverStop; });
    if (!m_hasPendingSave) return;
    std::string text = std::move(m_pendingSave);
    m_hasPendingSave = false;
    m_saving = true;
    lock.unlock();
    m_taskManager.saveTaskText(text);
    lock.lock();
    m_saving = false;
    m_saveCv.notify_all();
  }
}

void CDownloader::waitForBackgroundSaves() {
  std::unique_lock<std::mutex> lock(m_saveMutex);
  m_saveCv.wait(lock, [this] { return (!m_hasPendingSave && !m_saving) || m_saverStop; });
}

void CDownloader::endBackgroundSaves() {
  {
    std::lock_guard<std::mutex> lock(m_saveMutex);
    m_saverStop = true;
  }
  m_saveCv.notify_all();
  if (m_saver.joinable()) m_saver.join();
}

int CDownloader::downloadInit(const std::string& reportTag) {
  int n = m_threadManager.createThreads(m_threadCount);
  if (n == -1) return ERROR_CODE_FILE_NOT_OPENED;
  if (n == 0) {
    LOG(INFO) << " [Error]: " << " createThreads is empty";
    return ERROR_CODE_NO_WORKER;
  }
  int r = m_taskManager.loadDownloadTask(reportTag);
  if (r != ERROR_CODE_SUCCESS) {
    LOG(INFO) << " [Error]: " << "error to loadDownloadTask";
    return r;
  }
  if (m_taskManager.tasksAreNew()) {
    // The full size at once: a disk that cannot hold the file fails now, and a later run finds a
    // file of the remote size and resumes from the task-info file.
    // A task-info file left from the rejected list must not describe the new file's bytes.
    std::error_code ec;
    std::filesystem::remove(m_taskInfoPath, ec);
    r = m_threadManager.prepareFile(m_taskManager.ContentLength);
    if (r != ERROR_CODE_SUCCESS) return r;
  }
  m_threadManager.setVersion(m_taskManager.version(), false);
  m_bDownloading = false;
  return ERROR_CODE_SUCCESS;
}

void CDownloader::setState(int state) {
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = state;
  }
  m_stateCv.notify_all();
  m_threadManager.notifyChange();
}

int CDownloader::startDownload() {
  setState(kRunning);
  return 1;
}

int CDownloader::stopDownload() {
  m_threadManager.setStopping(true);
  setState(kStop);
  return 1;
}

int CDownloader::saveTaskFile() { return m_taskManager.saveTaskFile(); }

void CDownloader::downloaderThread() {
  std::uint64_t lastSaveTick = m_settings->tickMs();
  std::int64_t lastSavedSize = -1;
  for (;;) {
    int state = m_state;
    if (state == kIdle) {
      m_threadManager.waitForChange(1000);
      continue;
    }
    if (state == kRunning) {
      DownloadInfo info = downloadInfo();
      std::uint64_t now = m_settings->tickMs();
      // One progress save per interval at most: each one flushes the output and the task-info
      // file to the disk, and on a fast link saves at every tenth of the file cost more in
      // flushes than a crash could lose (at most one interval of progress, fetched again).
      if (now - lastSaveTick >= static_cast<std::uint64_t>(m_settings->saveIntervalMs) &&
          info.downloadedSize != lastSavedSize) {
        saveInBackground();
        lastSaveTick = now;
        lastSavedSize = info.downloadedSize;
      }
      m_threadManager.reclaimThreads();
      m_taskManager.resetFailedTasks();
      const bool suspect = m_threadManager.changeSuspected();
      const bool toStream = !m_streamMode && m_threadManager.rangesIgnored();
      if (suspect || toStream) {
        // Nothing more goes out until the requests under way have ended.
        m_bDownloading = true;
        updateDownloadInfo();
        if (m_threadManager.hasBusyThread()) {
          m_threadManager.waitForChange(100);
          continue;
        }
        if (suspect) {
          handleSuspectedChange();
          continue;
        }
        m_streamMode = true;
        m_threadManager.clearFailures();
        LOG(INFO) << " the server answers range requests with the whole file (200): the file is fetched in one"
                     " stream over one connection, from byte 0; an interrupted stream starts again at byte 0, and a"
                     " later run cannot resume from the middle either";
        continue;
      }
      if (m_taskManager.hasUnfinishedTask() || m_threadManager.hasBusyThread()) {
        m_bDownloading = true;
        updateDownloadInfo();
        reportCompletePrefix();
        std::int64_t wait = 100;
        if (m_streamMode)
          handOutStream(wait);
        else
          handOutTasks(wait);
        // The last range was just taken back: nothing is left to wait for, the download stops now.
        if (!m_taskManager.hasUnfinishedTask() && !m_threadManager.hasBusyThread()) wait = 0;
        if (wait > 0) m_threadManager.waitForChange(wait);
      } else {
        reportCompletePrefix();  // the last range landed: the readers go on while the driver stops
        stopByItself(nullptr);
      }
      continue;
    }
    if (state == kStop) {
      // The saves below come after every earlier one.
      endBackgroundSaves();
      // Transfers are cut at their next progress callback; a worker that still does not come back
      // within the bound (stuck in the system) is given up on, and its writes are refused first,
      // so the positions saved below stay true and no later attempt shares the file with it.
      const std::uint64_t drainEnd = m_settings->tickMs() + static_cast<std::uint64_t>(m_settings->workerWaitMs);
      while (m_threadManager.hasBusyThread()) {
        m_threadManager.reclaimThreads();
        m_taskManager.resetFailedTasks();
        updateDownloadInfo();
        if (!m_threadManager.hasBusyThread()) break;
        if (m_settings->tickMs() >= drainEnd) {
          LOG(INFO) << " workers did not end within " << m_settings->workerWaitMs << " ms, their writes refused";
          m_threadManager.file().Revoke();
          break;
        }
        m_threadManager.waitForChange(100);
      }
      reportCompletePrefix();
      if (!m_taskManager.isAllTaskFinished()) {
        LOG(INFO) << " Stopping Download," << "Mission Failed";
        saveTaskFile();
      }
      // Idle workers end as soon as they are told; a second at least keeps a slow save above from
      // turning them into abandoned ones.
      const std::uint64_t now = m_settings->tickMs();
      const std::int64_t left = now < drainEnd ? static_cast<std::int64_t>(drainEnd - now) : 0;
      m_threadManager.stopThreads(std::max<std::int64_t>(left, std::min<std::int64_t>(1000, m_settings->workerWaitMs)));
      updateDownloadInfo();
      LOG(INFO) << " Stopping Download," << "Update DownloadInfo";
      saveTaskFile();
      LOG(INFO) << " Download Stopped！";
      break;
    }
    m_threadManager.waitForChange(100);
  }
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_driverEnded = true;
  }
  m_stateCv.notify_all();
}

void CDownloader::stopByItself(const char* reason) {
  int expected = kRunning;
  if (m_state.compare_exchange_strong(expected, kStop)) {
    if (reason != nullptr) LOG(INFO) << " [Error]: " << reason;
    LOG(INFO) << " Download will stop";
    m_stateCv.notify_all();
  }
}

bool CDownloader::mayHandOut(std::int64_t& waitMs) {
  const int failures = m_threadManager.consecutiveFailures();
  if (failures == 0) return true;
  // While requests keep failing, one goes out at a time, after a pause that grows with the failures.
  if (m_threadManager.requestResults() == m_handedAtResult) return false;
  const std::uint64_t due = m_threadManager.lastFailureMs() + static_cast<std::uint64_t>(m_threadManager.backoffMs(failures));
  const std::uint64_t now = m_settings->tickMs();
  if (now >= due) return true;
  waitMs = std::min<std::int64_t>(waitMs, static_cast<std::int64_t>(due - now));
  return false;
}

void CDownloader::handOutTasks(std::int64_t& waitMs) {
  while (m_taskManager.waitingCount() > 0 && m_threadManager.hasFreeThread()) {
    if (!mayHandOut(waitMs)) break;
    const bool backingOff = m_threadManager.consecutiveFailures() > 0;
    if (backingOff) m_handedAtResult = m_threadManager.requestResults();
    m_threadManager.giveTaskToAThreadTodo(m_taskManager.getTask());
    if (backingOff) break;
  }
  if (std::uint64_t due = m_taskManager.nextRetryAt(); due != 0 && m_taskManager.waitingCount() == 0) {
    std::uint64_t t = m_settings->tickMs();
    waitMs = due > t ? std::min<std::int64_t>(waitMs, static_cast<std::int64_t>(due - t)) : 0;
  }
}

void CDownloader::handOutStream(std::int64_t& waitMs) {
  if (m_threadManager.hasBusyThread()) return;  // the stream is under way
  m_taskManager.finishCompleteTasks();
  if (!m_taskManager.hasUnfinishedTask()) {
    waitMs = 0;  // the next pass ends the download
    return;
  }
  if (m_streamTask.RetryAtMs > m_settings->tickMs()) {
    waitMs = std::min<std::int64_t>(waitMs, static_cast<std::int64_t>(m_streamTask.RetryAtMs - m_settings->tickMs()));
    return;
  }
  if (!mayHandOut(waitMs) || !m_threadManager.hasFreeThread()) return;
  if (m_threadManager.consecutiveFailures() > 0) m_handedAtResult = m_threadManager.requestResults();
  m_streamTask.StreamParts.clear();
  for (const auto& base : m_taskManager.allTasks()) m_streamTask.StreamParts.push_back(static_cast<CDownloadTask*>(base.get()));
  const CDownloadTask* first = m_streamTask.StreamParts.front();
  m_streamTask.TaskId = 1;
  m_streamTask.StartPos = 0;
  m_streamTask.EndPos = m_taskManager.ContentLength;
  m_streamTask.ContentLength = m_taskManager.ContentLength;
  m_streamTask.DownloadedPos = 0;
  m_streamTask.RemotePath = first->RemotePath;
  m_streamTask.LocalPath = first->LocalPath;
  m_streamTask.CdnStatus = first->CdnStatus;
  m_streamTask.TaskStatus = CTask::kTaken;
  m_threadManager.giveTaskToAThreadTodo(&m_streamTask);
}

void CDownloader::handleSuspectedChange() {
  const kv::download::RemoteVersion suspect = m_threadManager.takeSuspect();
  // Two probes without a byte fetched between them settle it: the server will not serve this file.
  const std::int64_t fetched = m_taskManager.getDownloadedSize();
  if (fetched > m_fetchedAtReprobe) m_reprobes = 0;
  m_fetchedAtReprobe = fetched;
  if (m_reprobes >= 2) {
    stopByItself("the server keeps refusing this file or answering with another version of it: the run ends, its"
                 " progress kept");
    return;
  }
  ++m_reprobes;
  kv::download::RemoteVersion found;
  const int r = m_taskManager.reprobeForChange(found, !m_startedOver);
  if (r == 0) {
    stopByItself("after refused replies the remote file cannot be probed again: the run ends");
    return;
  }
  if (r == 3) {
    stopByItself("the remote file changed again during the download: the run ends");
    return;
  }
  m_threadManager.clearFailures();
  if (r == 1) {
    if (suspect.size == m_taskManager.ContentLength) {
      LOG(INFO) << " the probe still finds the version the download started with: replies labelled ETag " << suspect.etag
                << ", Last-Modified " << suspect.lastModified
                << " come from another server of the same name; accepted, the final MD5 decides";
      m_threadManager.acceptAlso(suspect);
    } else if (suspect.size > 0) {
      LOG(INFO) << " the probe still finds the version the download started with: replies of " << suspect.size
                << " bytes stay refused";
    } else {
      LOG(INFO) << " the probe still finds the file: the refused ranges are asked for again";
    }
    return;
  }
  // Started over on the new version: no byte of the old one is kept, the old task-info text
  // (being written by the saver, perhaps) is replaced once it is out.
  m_startedOver = true;
  waitForBackgroundSaves();
  m_streamMode = false;
  m_threadManager.clearRangesIgnored();
  m_streamTask.StreamParts.clear();
  m_streamTask.RetryAtMs = 0;
  m_threadManager.setVersion(m_taskManager.version(), true);
  if (m_threadManager.prepareFile(m_taskManager.ContentLength) != ERROR_CODE_SUCCESS) {
    stopByItself("the output file cannot take the new version of the remote file");
    return;
  }
  saveTaskFile();
}

void CDownloader::reportCompletePrefix() {
  if (m_prefixListener) m_prefixListener(kv::download::CompletePrefix(m_taskManager.allTasks()));
}

bool CDownloader::waitForDriver(std::int64_t ms) {
  std::unique_lock<std::mutex> lock(m_stateMutex);
  bool ended = m_stateCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_driverEnded; });
  lock.unlock();
  if (ended && m_hThread.joinable()) m_hThread.join();
  return ended;
}

void CDownloader::waitForStateChange(std::int64_t ms) {
  std::unique_lock<std::mutex> lock(m_stateMutex);
  int seen = m_state;
  m_stateCv.wait_for(lock, std::chrono::milliseconds(ms), [this, seen] { return m_state != seen || m_driverEnded; });
}

DownloadInfo CDownloader::downloadInfo() const {
  std::lock_guard<std::mutex> lock(m_infoMutex);
  return m_downloadInfo;
}

int CDownloader::updateDownloadInfo() {
  DownloadInfo previous = downloadInfo();
  DownloadInfo sample;
  sample.tick = m_settings->tickMs();
  sample.downloadedSize = m_taskManager.getDownloadedSize();
  sample.requestTimes = m_taskManager.getRequestTimes() + m_streamTask.RequestTimes;
  const std::int64_t total = m_taskManager.ContentLength;
  sample.contentLength = total;
  sample.tasksCount = m_taskManager.TasksCount;
  sample.percent = total > 0 ? std::floor(static_cast<double>(sample.downloadedSize) / static_cast<double>(total) * 10000) / 100 : 0;
  if (sample.tick == previous.tick) {
    // No time has passed since the last sample, so no speed can be measured; the amounts are
    // still the current ones (a resumed, already complete file stops within one millisecond).
    std::lock_guard<std::mutex> lock(m_infoMutex);
    m_downloadInfo.downloadedSize = sample.downloadedSize;
    m_downloadInfo.requestTimes = sample.requestTimes;
    m_downloadInfo.percent = sample.percent;
    m_downloadInfo.contentLength = sample.contentLength;
    m_downloadInfo.tasksCount = sample.tasksCount;
    return 1;
  }
  std::uint64_t interval = sample.tick - previous.tick;
  sample.downloadTime = m_taskManager.addDownloadTime(static_cast<int>(std::min<std::uint64_t>(interval, INT32_MAX)));
  std::int64_t speed = (sample.downloadedSize - previous.downloadedSize) * 1000 / static_cast<std::int64_t>(interval);
  sample.speedText = formatSize(speed) + "/S";
  sample.averageSpeedText = formatSize(sample.getAverageSpeed()) + "/S";
  std::lock_guard<std::mutex> lock(m_infoMutex);
  m_downloadInfo = sample;
  return 1;
}

void CDownloader::fence() {
  m_threadManager.setStopping(true);
  m_threadManager.file().Revoke();
  m_taskManager.fence();
}

bool CDownloader::hasAbandonedWorkers() const { return m_threadManager.abandonedCount() > 0; }

int CDownloader::resetDownloader() {
  m_taskManager.clearTasks();
  m_threadManager.closeThreads();
  m_state = kIdle;
  std::lock_guard<std::mutex> lock(m_infoMutex);
  m_downloadInfo.tick = m_settings->tickMs();
  return 1;
}

std::string CDownloader::getCdnSummary() const {
  std::string cdn, ranges;
  for (CTask* base : m_taskManager.takenTasks()) {
    auto* task = static_cast<CDownloadTask*>(base);
    cdn = task->CdnStatus;
    if (!task->RangeCdnStatus.empty()) ranges += task->RangeCdnStatus + ";";
  }
  if (ranges.empty()) return "";
  return "T(" + cdn + ");C(" + ranges + ")";
}

std::string CDownloader::formatSize(std::int64_t bytes) {
  if (bytes == 0) return "0.00B";
  struct Part {
    std::int64_t value;
    char letter;
  };
  std::vector<Part> parts;
  std::int64_t rest = bytes;
  const std::pair<std::int64_t, char> units[] = {{1073741824, 'G'}, {1048576, 'M'}, {1024, 'K'}};
  for (auto [unit, letter] : units) {
    if (rest > unit) {
      parts.push_back({rest / unit, letter});
      rest %= unit;
    }
  }
  if (rest > 0) parts.push_back({rest, 'B'});
  if (parts.empty()) return "0.00B";  // negative values
  const Part& top = parts.front();
  const char* order = "GMKB";
  char next = order[std::string(order).find(top.letter) + 1];
  double b = 0;
  if (parts.size() > 1 && parts[1].letter == next) b = static_cast<double>(parts[1].value);
  double value = static_cast<double>(top.value) + std::floor(b / 1024 * 100) / 100;
  std::ostringstream os;
  os << value << top.letter;
  return os.str();
}
