// kv-fetch as a process: exit codes, a full disk (file-size limit) and a kill -9 in the middle of
// a download followed by a new run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/vendor_sim.h"
#include "download_test_support.h"
#include "download/task_manager.h"

// Handed to posix_spawnp so the child gets the test's environment, including the PATH it searches
// for argv[0] such as prlimit.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kv::test::PackageDirTest;
using kv::test::ReadFile;
using kv::test::SavedTask;
using kv::test::SavedTasks;
using kv::test::VendorSim;

// Runs the kv-fetch program as a separate process against a VendorSim, in the per-test folder
// PackageDirTest creates, and checks its exit status and the files it leaves.
class FetchToolTest : public PackageDirTest {
 protected:
  FetchToolTest() : PackageDirTest("kv_fetch_") {}

  void Start(const std::string& scenario) {
    m_sim = std::make_unique<VendorSim>(scenario, false);
    ASSERT_TRUE(m_sim->Started()) << m_sim->StartError();
  }
  // Starts `argv` with standard error in <dir>/stderr.txt; returns the pid.
  pid_t Spawn(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (m_dir / "stderr.txt").string();
    // O_APPEND lets every run in one test add to the same stderr.txt, so later checks search the
    // log of all runs together.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // args is held by value, so the strings behind these pointers live until posix_spawnp has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp reports failure through its return code, not errno, so any nonzero rc becomes
    // pid -1.
    return rc == 0 ? pid : -1;
  }
  // Waits at most `seconds` for the process; its exit status, or -1 (killed) on time-out.
  int Wait(pid_t pid, int seconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so this polls every 20 ms until
    // it exits or the deadline passes.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // The blocking wait after SIGKILL reaps the child, so no zombie outlives the test.
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal also gives -1, the same value as a time-out; a normal exit(7)
    // gives 7.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Fetch(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {KV_FETCH_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    // The options come first, then the URL, then the output path.
    args.push_back(m_sim->HttpBase() + "/pkg.exe");
    args.push_back(m_out);
    return Wait(Spawn(args));
  }
  ::testing::AssertionResult OutputIs(std::int64_t version, std::int64_t size) {
    std::string got = ReadFile(m_out);
    // The whole file is compared, so a file that is too short or too long fails as well.
    if (got == VendorSim::PatternBytes("/pkg.exe", version, 0, static_cast<std::size_t>(size)))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "output differs (" << got.size() << " bytes)";
  }

  std::unique_ptr<VendorSim> m_sim;
};

TEST_F(FetchToolTest, ExitCodes) {
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 1500000}}})");
  std::string md5 = VendorSim::PatternMd5("/pkg.exe", 1, 1500000);
  EXPECT_EQ(Fetch({"--md5", md5}), 0);
  EXPECT_TRUE(OutputIs(1, 1500000));
  EXPECT_EQ(Fetch({"--md5", std::string(32, '0')}), 20);
  m_sim->SetScenario(R"({"defaults": false, "paths": {}})");
  EXPECT_EQ(Fetch(), ERROR_CODE_SIZE_NOT_FOUND);
  EXPECT_EQ(Fetch({"--bogus"}), 2);
  // Log lines and progress go to standard error.
  EXPECT_NE(ReadFile((m_dir / "stderr.txt").string()).find("Get Contentlength"), std::string::npos);
}

TEST_F(FetchToolTest, FullDiskIsAFailureWhosePositionsNeverClaimMissingBytes) {
  const std::int64_t size = 4 * 1048576 + 500;
  // prlimit's file-size limit makes every write past byte 2621540 fail, which is less than the
  // 4194804 bytes of the package.
  const std::int64_t limit = 2 * 1048576 + 524388;  // writes beyond this offset fail
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 4194804}}})");
  const std::string url = m_sim->HttpBase() + "/pkg.exe";
  // A new file that cannot be reserved in full fails at once with 7.
  EXPECT_EQ(Wait(Spawn({"prlimit", "--fsize=" + std::to_string(limit), KV_FETCH_PATH, url, m_out})),
            ERROR_CODE_FILE_NOT_OPENED);
  EXPECT_NE(ReadFile((m_dir / "stderr.txt").string()).find("the disk cannot hold 4194804 bytes"), std::string::npos);
  fs::remove(m_out);
  fs::remove(m_out + ".xml");
  // A file of the full size from an earlier attempt: the reservation succeeds, the writes do not.
  { std::ofstream(m_out, std::ios::binary); }
  // A file already at full size needs no growth, so the reservation succeeds and only the writes
  // past the limit fail.
  fs::resize_file(m_out, static_cast<std::uintmax_t>(size));
  // The short no-progress limit ends the stuck run quickly instead of leaving it to the 60 s
  // time-out of Wait.
  int rc = Wait(Spawn({"prlimit", "--fsize=" + std::to_string(limit), KV_FETCH_PATH, "--no-progress-ms", "1000",
                       m_sim->HttpBase() + "/pkg.exe", m_out}));
  EXPECT_EQ(rc, ERROR_CODE_NO_PROGRESS);
  EXPECT_NE(ReadFile((m_dir / "stderr.txt").string()).find("Write Error"), std::string::npos);
  std::string got = ReadFile(m_out);
  std::int64_t claimed = 0;
  for (const auto& t : SavedTasks(m_out + ".xml")) {
    // A task that starts before the limit can claim bytes only up to the limit; a task that starts
    // beyond it can claim none, so its pos stays at its start.
    EXPECT_LE(t.pos, std::max(limit, t.start)) << "task at " << t.start;
    std::string want = VendorSim::PatternBytes("/pkg.exe", 1, t.start, static_cast<std::size_t>(t.pos - t.start));
    EXPECT_EQ(got.compare(static_cast<std::size_t>(t.start), want.size(), want), 0) << "task at " << t.start;
    claimed += t.pos - t.start;
  }
  // More than 2 MiB of claimed bytes shows that the writes below the limit were kept.
  EXPECT_GT(claimed, 2 * 1048576);
  // Without the limit the same files resume to a complete download.
  EXPECT_EQ(Fetch(), 0);
  EXPECT_TRUE(OutputIs(1, size));
}

TEST_F(FetchToolTest, KilledMidDownloadResumesByteExactWithoutRefetching) {
  const std::int64_t size = 12 * 1048576 + 99;
  // At 1.5 MB/s the 12 MiB file takes about eight seconds, which leaves time to kill the process
  // mid-download.
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 12583011, "throttle_bps": 1500000}}})");
  pid_t pid = Spawn({KV_FETCH_PATH, m_sim->HttpBase() + "/pkg.exe", m_out});
  ASSERT_GT(pid, 0);
  // Kill as soon as the task-info file records two finished ranges.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int finished = 0;
  while (finished < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    finished = 0;
    for (const auto& t : SavedTasks(m_out + ".xml")) finished += t.status == 1;
  }
  // SIGKILL gives the process no chance to save anything more, so the next run can rely only on
  // what the task-info file already held.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_GE(finished, 2);
  std::vector<SavedTask> saved = SavedTasks(m_out + ".xml");

  m_sim->SetScenario(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 12583011}}})");
  // Clearing the requests leaves only the resumed run's range requests to check.
  m_sim->ClearRequests();
  EXPECT_EQ(Fetch(), 0);
  EXPECT_TRUE(OutputIs(1, size));
  for (const auto& r : m_sim->RequestsTo("/pkg.exe")) {
    std::string range = r.Header("Range");
    if (range.rfind("bytes=", 0) != 0) continue;
    std::int64_t start = std::stoll(range.substr(6));
    for (const auto& t : saved) {
      // Each range start is checked against the saved task whose range holds it.
      if (start < t.start || start >= t.end) continue;
      EXPECT_NE(t.status, 1) << "finished range at " << t.start << " fetched again";
      EXPECT_GE(start, t.pos) << "bytes before " << t.pos << " fetched again";
    }
  }
}

}  // namespace
