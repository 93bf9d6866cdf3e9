// The worker count, checkMD5 with its cache file, and the worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "download/download_impl.h"
#include "download/thread_pool.h"

namespace {

namespace fs = std::filesystem;

// Each row pairs a processor count with the expected worker count, which is the count times 8/5
// with the fraction dropped and never less than 4. For example, 16 gives 25.6, so 25 workers, and
// 8 gives 12.8, so 12. Anything from 0 to 3 gives at most 4.8, which is raised to 4.
TEST(WorkerCount, ProcessorsTimesEightFifthsAtLeastFour) {
  struct Case {
    unsigned processors;
    int workers;
  } cases[] = {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 6}, {8, 12}, {16, 25}};
  for (const auto& c : cases) EXPECT_EQ(CDownLoadImpl::workerCount(c.processors), c.workers) << c.processors;
}

// Each test gets a directory named after the process id, and it is removed afterwards, so cache
// files from one test never reach the next.
class Md5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("kv_md5_" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path m_dir;
};

TEST_F(Md5Test, MatchesEitherValueAndWritesTheCacheFirst) {
  fs::path file = m_dir / "pkg.exe";
  // Larger than one 1 MiB block, so the blocks are chained.
  std::string content(1048576 + 3, 'a');
  std::ofstream(file, std::ios::binary) << content;
  const std::wstring digest = L"1b4c1d1c0e7e5fbd8ea77c0a9c37d42e";
  std::string real = kv::download::FileMd5Hex(file.string());
  std::wstring wreal = kv::download::FromUtf8(real);
  CDownLoadImpl impl;
  // The expected digest is passed as the second argument and matches. The cache file next to the
  // package then holds the version, "###" and the MD5 actually computed.
  EXPECT_EQ(impl.checkMD5(file.wstring(), wreal, L"", L"1.2.3"), 1);
  EXPECT_EQ(Read(m_dir / "pkg.exe.db"), "1.2.3###" + real);
  // The same digest passed as the third argument matches as well.
  EXPECT_EQ(impl.checkMD5(file.wstring(), L"", wreal, L""), 1);
  // Upper case does not match (exact comparison); a mismatch still leaves the actual MD5.
  std::wstring upper = wreal;
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_EQ(impl.checkMD5(file.wstring(), upper, L"", L"9"), 0);
  EXPECT_EQ(Read(m_dir / "pkg.exe.db"), "9###" + real);
  // With both expected digests empty nothing can match, so the result is 0.
  EXPECT_EQ(impl.checkMD5(file.wstring(), L"", L"", L""), 0);
  (void)digest;
}

// An absent file gives the MD5 of zero bytes instead of an error.
TEST_F(Md5Test, MissingFileHashesAsEmpty) {
  EXPECT_EQ(kv::download::FileMd5Hex((m_dir / "none").string()), "d41d8cd98f00b204e9800998ecf8427e");
}

// Each run increments the counter shared through the pool and marks the worker's current task
// finished. The test later checks both effects across all ten tasks.
class CountingThread : public CThread {
 public:
  CountingThread(CThreadManager* pool, std::atomic<int>* runs) : CThread(pool), m_runs(runs) {}
  int run() override {
    ++*m_runs;
    m_pTask->TaskStatus = CTask::kFinished;
    return 1;
  }
  std::atomic<int>* m_runs;
};

class CountingPool : public CThreadManager {
 public:
  // All workers added here share the pool's `runs` counter. The return value is the total number
  // of handles, not just the number added by this call.
  int createThreads(int count) override {
    for (int i = 0; i < count; ++i) addWorker(std::make_unique<CountingThread>(this, &runs));
    return static_cast<int>(m_handles.size());
  }
  std::atomic<int> runs{0};
};

TEST(WorkerPool, HandsOutReclaimsAndStops) {
  CountingPool pool;
  ASSERT_EQ(pool.createThreads(4), 4);
  CThread* last = pool.getOneFreeThreads();  // last in, first out
  ASSERT_NE(last, nullptr);
  std::vector<CTask> tasks(10);
  int given = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The dequeued worker is gone from the free list; the three others do all the work.
  while (given < 10 && std::chrono::steady_clock::now() < deadline) {
    // Finished workers go back on the free list before more tasks are handed out; otherwise the
    // inner loop would find no free worker after the first round.
    pool.reclaimThreads();
    while (given < 10 && pool.hasFreeThread()) pool.giveTaskToAThreadTodo(&tasks[given++]);
    pool.waitForChange(100);
  }
  // Waits until every handed-out task has been reclaimed, or until the shared ten-second deadline
  // passes.
  while (pool.hasBusyThread() && std::chrono::steady_clock::now() < deadline) {
    pool.waitForChange(100);
    pool.reclaimThreads();
  }
  EXPECT_EQ(pool.runs, 10);
  for (auto& t : tasks) EXPECT_EQ(t.TaskStatus, CTask::kFinished);
  // A return of 1 means a free worker accepted the task.
  EXPECT_EQ(pool.giveTaskToAThreadTodo(&tasks[0]), 1);  // a free one is there again
  while (pool.hasBusyThread() && std::chrono::steady_clock::now() < deadline) {
    pool.waitForChange(100);
    pool.reclaimThreads();
  }
  // The worker dequeued at the start never went back to the pool, so it is stopped on its own
  // before the rest are stopped with a 5000 ms limit.
  last->stop();
  EXPECT_EQ(pool.stopThreads(5000), 1);
}

}  // namespace
