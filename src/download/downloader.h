// One segmented download: the task list, the worker pool and the driver thread that hands waiting
// tasks to free workers, takes finished ones back, retries failed ranges, saves the task-info
// file and keeps a progress sample for its owner.
//
// Threading contract: the owner constructs, calls downloadInit, startDownload / stopDownload and
// reads downloadInfo(); the driver thread alone touches the lists and the pool; the owner reads
// the lists (taskManager(), getCdnSummary) and calls resetDownloader only after waitForDriver
// returned true. The driver blocks on the pool's change signal (a worker finished, the state
// changed) with a bound, never spins; its stop waits for busy workers at most workerWaitMs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "download/download_thread.h"
#include "download/engine_settings.h"
#include "download/task_manager.h"

struct DownloadInfo {
  std::uint64_t tick = 0;
  std::int64_t downloadedSize = 0;
  std::string speedText = "0.0B/S";
  double percent = 0;
  std::int64_t downloadTime = 0;
  std::string averageSpeedText = "0.0B/S";
  int requestTimes = 0;
  // The remote size and the number of tasks (they change when the download starts over on a new
  // version of the file).
  std::int64_t contentLength = 0;
  int tasksCount = 0;

  // Bytes per second over the accumulated download time.
  std::int64_t getAverageSpeed() const { return downloadTime == 0 ? 0 : downloadedSize / downloadTime * 1000; }
};

class CDownloader {
 public:
  enum State { kStop = 0, kRunning = 1, kIdle = 2 };

  CDownloader(const char* url, const char* localPath, const char* taskInfoPath, int threadCount,
              const kv::download::EngineSettings* settings = nullptr);
  ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  int downloadInit(const std::string& reportTag);
  int startDownload();
  // Stops the download; running transfers are cut at their next progress callback.
  int stopDownload();
  int updateDownloadInfo();
  int resetDownloader();
  std::string getCdnSummary() const;
  static std::string formatSize(std::int64_t bytes);

  // Waits at most `ms` for the driver thread to end; true when it ended.
  bool waitForDriver(std::int64_t ms);
  // For a downloader that is given up on: cuts its transfers, refuses every later write into the
  // output file and every later save of the task-info file (waiting for one in progress). Any
  // thread may call it; afterwards a new download may use the same paths.
  void fence();
  // True when the driver gave up on a worker that did not end: the downloader must then be
  // fenced and never freed (that worker may still touch its task and the pool).
  bool hasAbandonedWorkers() const;
  // Blocks at most `ms`, returning early when the state changes.
  void waitForStateChange(std::int64_t ms);

  // Called by the driver thread with the end of the part of the file that is complete from its
  // first byte on, whenever that may have grown (restored ranges included). Set before
  // startDownload; the function must stay callable as long as the driver runs.
  void setPrefixListener(std::function<void(std::int64_t)> listener) { m_prefixListener = std::move(listener); }

  DownloadInfo downloadInfo() const;
  int state() const { return m_state; }
  bool downloading() const { return m_bDownloading; }
  CDownloadTaskManager& taskManager() { return m_taskManager; }

  std::atomic<int> m_state{kIdle};
  std::atomic<bool> m_bDownloading{false};

 private:
  void downloaderThread();
  void setState(int state);
  int saveTaskFile();
  // Progress saves while running: the driver takes the positions, the saver thread makes the data
  // durable and writes the file, so the driver keeps handing out ranges meanwhile. Saves run one
  // at a time and in order; a newer pending text replaces an older one.
  void saveInBackground();
  void saverThread();
  void endBackgroundSaves();
  // Waits until every save handed to the saver thread is written.
  void waitForBackgroundSaves();

  // Whether the back-off of failing requests lets the driver hand out a request now; `waitMs`
  // is lowered to the time until it does.
  bool mayHandOut(std::int64_t& waitMs);
  // Hands waiting tasks to free workers as far as the back-off allows.
  void handOutTasks(std::int64_t& waitMs);
  // The download saw replies of another version of the file: probes it once more and continues,
  // starts over on the new version, or stops the run. Runs with no worker busy.
  void handleSuspectedChange();
  // Hands the whole-file stream to a worker when it is due.
  void handOutStream(std::int64_t& waitMs);
  // Ends the running state by itself (finished, or given up on with `reason`).
  void stopByItself(const char* reason);
  // Tells the prefix listener how far the file is complete from byte 0.
  void reportCompletePrefix();

  std::string m_url;
  std::string m_localPath;
  std::string m_taskInfoPath;
  int m_threadCount;
  kv::download::EngineSettings m_ownSettings;
  const kv::download::EngineSettings* m_settings;
  CDownloadTaskManager m_taskManager;
  CDownloadThreadManager m_threadManager;

  mutable std::mutex m_infoMutex;
  DownloadInfo m_downloadInfo;

  std::mutex m_stateMutex;
  std::condition_variable m_stateCv;
  bool m_driverEnded = false;

  // Driver-only state of the special modes of a run.
  bool m_streamMode = false;   // the server does not serve ranges: one stream fetches the file
  CDownloadTask m_streamTask;  // that stream (not in the task list)
  int m_reprobes = 0;          // probes made because of refused replies, since bytes last arrived
  std::int64_t m_fetchedAtReprobe = 0;  // bytes in the file at the last of them
  bool m_startedOver = false;  // the tasks were built anew for a changed remote file
  std::uint64_t m_handedAtResult = UINT64_MAX;  // request results seen when the last request under back-off went out

  std::mutex m_saveMutex;
  std::condition_variable m_saveCv;
  std::string m_pendingSave;
  bool m_hasPendingSave = false;
  bool m_saving = false;
  bool m_saverStop = false;
  std::thread m_saver;

  std::function<void(std::int64_t)> m_prefixListener;

  std::thread m_hThread;
};
