/*
 * Runs the worker threads and the pool that hands them tasks. Each CThread loops in ThreadFunc:
 * while idle it sleeps on its condition variable; when assigned it calls run(), goes back to idle
 * and notifies the pool; on exit it leaves the loop and sets m_exited. The driving thread keeps
 * the free and busy lists: giveTaskToAThreadTodo moves a free worker to busy, and reclaimThreads
 * returns idle ones to the free list. stopThreads ends every worker under one shared deadline.
 */
#include "download/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "util/log.h"

namespace {

std::string ThreadIdText() {
  std::ostringstream os;
  os << std::this_thread::get_id();
  return os.str();
}

}  // namespace

CThread::CThread(CThreadManager* pool) : m_pPool(pool) {}

// Joins without a time bound, so it waits until the worker has left run().
CThread::~CThread() {
  if (m_hThread.joinable()) {
    stop();
    m_hThread.join();
  }
}

int CThread::run() { return 1; }

int CThread::init() {
  try {
    m_hThread = std::thread(&CThread::ThreadFunc, this);
  } catch (const std::system_error& e) {
    LOG(INFO) << "  creat thread error code =  " << e.code().value();
    return 0;
  }
  return 1;
}

// m_pTask is written before the status becomes kAssigned under the lock, so the worker sees the
// task once it sees kAssigned.
int CThread::doTask(CTask* task) {
  m_pTask = task;
  LOG(INFO) << "do task task id = " << task->TaskId << "   task  sattus = " << task->TaskStatus
            << "  thread status = " << m_status;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = kAssigned;
    m_signalled = true;
  }
  m_hEvent.notify_one();
  return 1;
}

void CThread::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = kExit;
    m_signalled = true;
  }
  m_hEvent.notify_one();
}

void CThread::ThreadFunc() {
  for (;;) {
    // The status is read again on every turn. A stop() while idle sets m_signalled, so the wait
    // returns, and the next turn reads kExit and breaks.
    int status = m_status;
    if (status == kIdle) {
      LOG(INFO) << "wait befor thread" << ThreadIdText();
      std::unique_lock<std::mutex> lock(m_mutex);
      m_hEvent.wait(lock, [this] { return m_signalled; });
      // Consuming the flag makes the signal auto-reset. Two signals sent before the wait wake the
      // worker only once, which is enough because the status is read afresh.
      m_signalled = false;
      lock.unlock();
      LOG(INFO) << "wait after thread" << ThreadIdText();
    } else if (status == kExit) {
      break;
    } else if (status == kAssigned) {
      run();
      // A stop that arrived during the task wins over going idle.
      int expected = kAssigned;
      // This succeeds only while the status is still kAssigned. If stop() set kExit during run(),
      // it fails and the next turn breaks.
      m_status.compare_exchange_strong(expected, kIdle);
      if (m_pPool) m_pPool->notifyChange();
    }
  }
  // m_exited is set under the mutex so that the predicate in waitForExit cannot miss it.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_exited = true;
  m_hEvent.notify_all();
}

bool CThread::waitForExit(std::int64_t ms) {
  if (!m_hThread.joinable()) return true;
  std::unique_lock<std::mutex> lock(m_mutex);
  bool ended = m_hEvent.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_exited; });
  lock.unlock();
  // The join happens only after the exit is seen, so a stuck worker never blocks the caller.
  if (ended) m_hThread.join();
  return ended;
}

CThreadManager::CThreadManager() = default;

CThreadManager::~CThreadManager() {
  // Workers abandoned by a bounded wait may still run: they keep their objects (leaked on purpose).
  for (auto& worker : m_owned) {
    if (!worker) continue;
    worker->stop();
    // A zero wait covers workers that have already ended; others get up to 30 s and are released
    // if still running.
    if (!worker->waitForExit(0) && !worker->waitForExit(30000)) (void)worker.release();
  }
}

void CThreadManager::addWorker(std::unique_ptr<CThread> worker) {
  if (worker->init() == 1) {
    // If init fails, the unique_ptr is destroyed. Its thread is not joinable, so the destructor
    // does nothing.
    m_freeThreads.push_back(worker.get());
    m_handles.push_back(worker.get());
    m_owned.push_back(std::move(worker));
  }
}

int CThreadManager::createThreads(int count) {
  for (int i = 0; i < count; ++i) addWorker(std::make_unique<CThread>(this));
  return static_cast<int>(m_handles.size());
}

CThread* CThreadManager::getOneFreeThreads() {
  if (m_freeThreads.empty()) {
    LOG(INFO) << "is no free threads";
    return nullptr;
  }
  CThread* worker = m_freeThreads.back();
  m_freeThreads.pop_back();
  return worker;
}

int CThreadManager::giveTaskToAThreadTodo(CTask* task) {
  CThread* worker = getOneFreeThreads();
  if (!worker) {
    LOG(INFO) << "get free thread is null" << task->TaskId;
    return 0;
  }
  worker->doTask(task);
  m_busyThreads.push_back(worker);
  return 1;
}

void CThreadManager::reclaimThreads() {
  for (auto it = m_busyThreads.begin(); it != m_busyThreads.end();) {
    if ((*it)->m_status == CThread::kIdle) {
      m_freeThreads.push_back(*it);
      it = m_busyThreads.erase(it);
    } else {
      ++it;
    }
  }
}

int CThreadManager::stopThreads(std::int64_t waitMs) {
  for (CThread* worker : m_freeThreads) worker->stop();
  LOG(INFO) << "start wait threads eixt";
  // One bound for all: workers stuck together do not add up their waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (auto& owned : m_owned) {
    if (!owned) continue;
    owned->stop();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!owned->waitForExit(std::max<std::int64_t>(0, left.count()))) {
      LOG(INFO) << " worker did not end within " << waitMs << " ms, abandoned";
      (void)owned.release();  // it may still touch its own object; never freed
      ++m_abandoned;
    }
  }
  LOG(INFO) << "end wait threads eixt";
  return 1;
}

// Only the lists are emptied; the worker objects stay in m_owned.
void CThreadManager::closeThreads() {
  m_busyThreads.clear();
  m_freeThreads.clear();
  m_handles.clear();
}

void CThreadManager::waitForChange(std::int64_t ms) {
  std::unique_lock<std::mutex> lock(m_changeMutex);
  // Comparing counters rather than waiting for a bare notify keeps a notifyChange made before the
  // wait from being lost.
  m_changeCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_changes != m_seenChanges; });
  m_seenChanges = m_changes;
}

void CThreadManager::notifyChange() {
  {
    std::lock_guard<std::mutex> lock(m_changeMutex);
    ++m_changes;
  }
  m_changeCv.notify_all();
}
