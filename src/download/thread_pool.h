// A fixed pool of long-lived worker threads that run one task at a time.
//
// Threading contract: the free, busy and handle lists belong to the one thread that drives the
// pool (the downloader's driver). A worker shares with it only `m_status` (atomic), `m_pTask`
// (written before the status becomes 1, read by the worker after it sees 1) and its wake-up
// condition. When a worker finishes a task it sets its status back to 2 and then notifies the
// pool, so the driver can block in waitForChange instead of polling.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "download/download_task.h"

class CThreadManager;

class CThread {
 public:
  enum Status { kExit = 0, kAssigned = 1, kIdle = 2 };

  explicit CThread(CThreadManager* pool);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Does the work of m_pTask on the worker's own thread. The base version does nothing.
  virtual int run();

  // Starts the thread: 1 on success, 0 otherwise.
  int init();
  // Assigns a task and wakes the worker. Returns 1.
  int doTask(CTask* task);
  // Asks the worker to end once it is idle.
  void stop();
  // Waits at most `ms` for the thread to end; true when it ended (and was joined).
  bool waitForExit(std::int64_t ms);

  std::atomic<int> m_status{kIdle};
  CTask* m_pTask = nullptr;

 protected:
  CThreadManager* m_pPool;

 private:
  void ThreadFunc();

  std::thread m_hThread;
  std::mutex m_mutex;
  std::condition_variable m_hEvent;
  bool m_signalled = false;  // auto-reset: consumed by the wait
  bool m_exited = false;
};

class CThreadManager {
 public:
  CThreadManager();
  virtual ~CThreadManager();

  // Starts `count` workers; returns how many started.
  virtual int createThreads(int count);

  CThread* getOneFreeThreads();
  int giveTaskToAThreadTodo(CTask* task);
  void reclaimThreads();
  bool hasBusyThread() const { return !m_busyThreads.empty(); }
  bool hasFreeThread() const { return !m_freeThreads.empty(); }
  // Stops the workers and waits for every started one, at most `waitMs` for all together; a
  // worker still running then is abandoned (its object is never freed). Returns 1.
  int stopThreads(std::int64_t waitMs = 30000);
  // How many workers stopThreads abandoned: they may still touch their task, the pool and its file.
  int abandonedCount() const { return m_abandoned; }
  virtual void closeThreads();

  // Blocks until a worker finished a task or `notifyChange` was called since the last call, or
  // until `ms` passed. Called by the driving thread only.
  void waitForChange(std::int64_t ms);
  // Wakes waitForChange (called by workers and by whoever changes the driver's state).
  void notifyChange();

 protected:
  // Adds a constructed worker: started ones join the free list.
  void addWorker(std::unique_ptr<CThread> worker);

  std::vector<CThread*> m_freeThreads;  // a stack: last in, first out
  std::vector<CThread*> m_busyThreads;
  std::vector<CThread*> m_handles;      // every worker that started
  std::vector<std::unique_ptr<CThread>> m_owned;
  int m_abandoned = 0;

 private:
  std::mutex m_changeMutex;
  std::condition_variable m_changeCv;
  std::uint64_t m_changes = 0;
  std::uint64_t m_seenChanges = 0;
};
