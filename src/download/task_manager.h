// The task lists of one download, the size probe, and the task-info file that lets a later run
// resume. Everything here runs on one thread at a time (the caller of downloadInit, then the
// downloader's driver); workers touch only the task they hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_task.h"
#include "download/engine_settings.h"

// The generic task list: owns its tasks; the taken and waiting lists point into it.
class CTaskManager {
 public:
  virtual ~CTaskManager() = default;

  // Hands out the front of the waiting list (status becomes 3, moved to the taken list); null when empty.
  virtual CTask* getTask();
  virtual void addWaitingTask(CTask* task);
  virtual void addTakenTask(CTask* task);

  int TasksCount = 0;

 protected:
  std::vector<std::unique_ptr<CTask>> m_allTasks;
  std::deque<CTask*> m_takenTasks;
  std::deque<CTask*> m_waitingTasks;
};

class CDownloadTaskManager : public CTaskManager {
 public:
  static constexpr std::int64_t kTaskSize = 1048576;
  // Requests one size probe may make: redirect hops and the GET after a refused HEAD.
  static constexpr int kProbeRequestBudget = 10;

  CDownloadTaskManager(const char* url, const char* localPath, const char* taskInfoPath,
                       const kv::download::EngineSettings* settings = nullptr);
  ~CDownloadTaskManager() override;

  // Probes the remote size (following redirects; a "Location:" replaces the manager's URL; one to
  // another scheme than http or https is refused with code 1). Returns 0 when not found; `code`
  // gets the last probe's libcurl result, `cdnStatus` the CDN status, `validator` the reply's ETag
  // (else Last-Modified) when it has one. The reply's Last-Modified is kept for probedLastModified.
  std::int64_t getContentLength(int& code, std::string& cdnStatus, std::string& validator);
  std::int64_t getContentLength(int& code, std::string& cdnStatus);

  // Probes up to 5 times and splits the file into 1 MiB tasks: 1, 6 or 13 (7 when the disk
  // cannot hold the file and the free-space margin of the settings).
  int generateDownloadTask(const std::string& reportTag);
  // Reuses a valid task-info file (and an output file of the full size), else generates. When the
  // size probe of the check fails 5 times the saved list is kept on disk untouched and 6 or 13 is
  // returned: a server that is down for a while does not cost the bytes already fetched.
  int loadDownloadTask(const std::string& reportTag);
  // True when the last loadDownloadTask generated new tasks (the output file must be prepared).
  bool tasksAreNew() const { return m_tasksAreNew; }

  int parseTaskFile();
  // Writes the task-info file atomically. The positions are read first, then `m_beforeSave`
  // (which makes the output file's data durable) runs, so the file never claims bytes that are
  // not on disk. 1 on success, 0 when the data could not be made durable or the file written, or
  // when the list is empty or one that loadDownloadTask neither accepted nor built (an unchecked
  // list never replaces a task-info file), or after fence().
  int saveTaskFile();
  // The second half of saveTaskFile for a text taken earlier with taskFileText (may run on another
  // thread than the one that took it; saves are serialised).
  int saveTaskText(const std::string& text);
  // No save writes the task-info file after this returns (a save in progress is waited for).
  // Used when the driver is given up on, so that the next attempt is the file's only writer.
  void fence();
  bool isTaskFileExist() const;
  // 1 valid, 2 remote file changed (size or validator), 3 inconsistent, 4 the size probe failed
  // 5 times (nothing can be said about the saved list).
  int checkTasks();

  int addTask(CDownloadTask* task);
  CDownloadTask* getTask() override;
  // Failed tasks whose retry time has come go back to the waiting list.
  void resetFailedTasks();
  bool hasUnfinishedTask() const;
  bool isAllTaskFinished() const;
  // Bytes in the file (exact: a complete download sums to ContentLength).
  std::int64_t getDownloadedSize() const;
  int getRequestTimes() const;
  std::int64_t addDownloadTime(int ms);
  void clearTasks();
  void resetTasks();

  // The version of the remote file the tasks describe, and the one the last probe saw.
  kv::download::RemoteVersion version() const;
  kv::download::RemoteVersion probedVersion(std::int64_t size) const;
  // Probes the remote file once more (the download saw replies of another version). Returns 1
  // when the probe found the version the tasks describe, 2 when it found another one and
  // `mayStartOver` let the tasks be built anew for it (every position back at its start: nothing
  // of the old version is kept), 3 when it found another one and the tasks stay, 0 when no size
  // was found. `found` receives what the probe saw.
  int reprobeForChange(kv::download::RemoteVersion& found, bool mayStartOver);
  // Tasks whose bytes are all in the file (a whole-file stream filled them) are marked finished.
  void finishCompleteTasks();

  // Steady milliseconds at which the next failed task becomes due again, 0 when none waits.
  std::uint64_t nextRetryAt() const;

  const std::deque<CTask*>& takenTasks() const { return m_takenTasks; }
  std::size_t waitingCount() const { return m_waitingTasks.size(); }
  const std::vector<std::unique_ptr<CTask>>& allTasks() const { return m_allTasks; }

  std::string url() const { return m_url; }
  std::string localPath() const { return m_localPath; }
  std::string taskInfoPath() const { return m_taskInfoPath; }
  std::string validator() const { return m_validator; }
  // Last-Modified of the remote file the tasks describe ("" when the server sends none).
  std::string lastModified() const { return m_lastModified; }
  void setBeforeSave(std::function<bool()> hook) { m_beforeSave = std::move(hook); }

  std::int64_t ContentLength = 0;
  std::int64_t DownloadTime = 0;

  // Task-info document text for the current state (exposed for tests).
  std::string taskFileText() const;
  // Parses a task-info document; false when it is not well-formed or a value is not a number.
  bool parseTaskText(const std::string& text);

 private:
  bool localFileHasFullSize() const;
  // Replaces the tasks by a fresh split of `size` bytes from the manager's current URL.
  void buildTasks(std::int64_t size, const std::string& cdnStatus);
  // Up to 5 size probes with the settings' pause between them; one "Success" or "error:N" per
  // probe is appended to `results`. Returns the size, 0 when every probe failed.
  std::int64_t probeWithRetries(int& code, std::string& cdnStatus, std::vector<std::string>& results);

  std::string m_url;
  std::string m_localPath;
  std::string m_taskInfoPath;
  std::string m_validator;        // of the remote file the tasks describe
  std::string m_probedValidator;  // of the last probe
  std::string m_lastModified;         // of the remote file the tasks describe
  std::string m_probedLastModified;   // of the last probe
  int m_lastProbeCode = 0;             // libcurl result of checkTasks' last probe
  bool m_tasksAreNew = false;
  // Set while loadDownloadTask has neither built nor accepted a list: such a list (or an empty
  // one) never replaces the task-info file.
  std::atomic<bool> m_saveBlocked{false};
  std::mutex m_saveMutex;  // one save at a time; guards m_fenced
  bool m_fenced = false;
  bool m_parseFailed = false;
  std::function<bool()> m_beforeSave;
  const kv::download::EngineSettings* m_settings;
  kv::download::EngineSettings m_ownSettings;
};
