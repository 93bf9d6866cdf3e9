/*
 * Tests single-instance support. It rests on a private runtime folder under XDG_RUNTIME_DIR, file
 * names built safely from wide names, and named mutexes whose hold the kernel drops when the
 * holding process dies. A per-class socket server lets a second copy find the first and ask it to
 * present its window. HoldingChild forks a helper that takes a mutex or starts a server, reports
 * through a pipe whether that worked, then sleeps until killed; the tests use it for cross-process
 * cases. Each test points XDG_RUNTIME_DIR at a fresh temporary folder.
 */
#include "platform/process_values.h"
#include "platform/single_instance.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;
using kv::platform::FindAndActivateInstanceWindow;
using kv::platform::InstanceWindowServer;
using kv::platform::NamedMutex;

namespace {

// The window class used throughout; its socket is "wnd-" plus the class plus ".sock" in the
// runtime folder.
const std::wstring kClass = L"KV_UI_Frame_576";

// A child process that runs `hold` and then stays alive until killed.
class HoldingChild {
 public:
  // Hold is any callable returning bool, and it runs only in the child.
  template <typename Hold>
  explicit HoldingChild(Hold hold) {
    int ready[2];
    // If the pipe fails, m_pid stays -1 and Ready() is false, so the caller's assertion catches
    // it.
    if (pipe(ready) != 0) return;
    m_pid = fork();
    // The child runs hold, sends 'y' or 'n', and then pauses forever so whatever hold set up stays
    // alive; a failed write exits with 1.
    if (m_pid == 0) {
      close(ready[0]);
      const char ok = hold() ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    // The parent closes its write end so a child that dies without writing gives end of file
    // instead of a hang. poll also caps the wait at ten seconds.
    close(ready[1]);
    pollfd p {ready[0], POLLIN, 0};
    char c = 0;
    m_ready = poll(&p, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  // Killing in the destructor means a failing test never leaves the child running.
  ~HoldingChild() { Kill(); }
  bool Ready() const { return m_pid > 0 && m_ready; }
  void Kill() {
    // After the first call m_pid is -1, so repeat calls and the destructor do nothing.
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_ready = false;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  // The subfolder RuntimeDir is expected to create inside XDG_RUNTIME_DIR, as the first test
  // asserts.
  std::string Runtime() const { return m_dir.path() + "/kestravian"; }

  kv::test::TempDir m_dir;
};

TEST_F(SingleInstanceTest, RuntimeFolderIsPrivateAndNamesStayInside) {
  const std::string dir = kv::platform::RuntimeDir();
  ASSERT_EQ(dir, Runtime());
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Only the owner may read, write or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  struct Case {
    std::wstring name;
    std::string file;
  };
  const std::vector<Case> cases = {
      {L"DNW_Downloader_576", "mutex-DNW_Downloader_576.lock"},
      {L"../../etc/passwd", "mutex-%2E%2E%2F%2E%2E%2Fetc%2Fpasswd.lock"},
      {L".", "mutex-%2E.lock"},
      {L"", "mutex-.lock"},
      {L"a b/é", "mutex-a%20b%2F%C3%A9.lock"},
  };
  // Dots, slashes, spaces and non-ASCII characters become %XX of their UTF-8 bytes, while letters,
  // digits and underscores stay. So no name can leave the folder or become "." or "..", and the
  // empty name still yields a file name.
  for (const Case& c : cases) EXPECT_EQ(kv::platform::RuntimeFileName("mutex-", c.name, ".lock"), c.file);
  // Long names are cut to a bounded length and kept apart by a hash.
  const std::string a = kv::platform::RuntimeFileName("wnd-", std::wstring(300, L'a'), ".sock");
  const std::string b = kv::platform::RuntimeFileName("wnd-", std::wstring(299, L'a') + L"b", ".sock");
  // Even at 300 characters the name stays within 80, and two names that differ only in the last
  // character still map apart.
  EXPECT_LE(a.size(), 80u);
  EXPECT_NE(a, b);

  // A folder that others can enter is refused, and with it every name.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(kv::platform::RuntimeDir(), "");
  bool exists = true;
  EXPECT_EQ(NamedMutex::Create(L"x", exists), nullptr);
  InstanceWindowServer server;
  EXPECT_FALSE(server.Start(kClass, [] {}));
}

TEST_F(SingleInstanceTest, MutexHeldByAnotherProcessExistsUntilThatProcessDies) {
  HoldingChild child([] {
    bool exists = true;
    // Static, so the mutex outlives the lambda and stays held while the child pauses.
    static std::unique_ptr<NamedMutex> held;
    held = NamedMutex::Create(L"DNW_Downloader_576", exists);
    // The child must own the lock, with no earlier holder, not merely hold a handle.
    return held && !exists && held->Owned();
  });
  ASSERT_TRUE(child.Ready());

  bool exists = false;
  // While another process holds the name, Create still returns a handle, but it reports that the
  // mutex exists and does not own it.
  auto second = NamedMutex::Create(L"DNW_Downloader_576", exists);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(exists);
  EXPECT_FALSE(second->Owned());
  // A different name is independent.
  auto other = NamedMutex::Create(L"DNW_Downloader_577", exists);
  EXPECT_FALSE(exists);

  child.Kill();  // the kernel drops the lock of a dead process
  auto third = NamedMutex::Create(L"DNW_Downloader_576", exists);
  ASSERT_NE(third, nullptr);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(third->Owned());

  // Within one process a second handle also sees the mutex taken, until it is released.
  auto fourth = NamedMutex::Create(L"DNW_Downloader_576", exists);
  EXPECT_TRUE(exists);
  // Release drops the lock, so the next Create owns it; assigning that result to fourth destroys
  // the earlier, non-owning handle.
  third->Release();
  fourth = NamedMutex::Create(L"DNW_Downloader_576", exists);
  EXPECT_FALSE(exists);
  // Drops the owning handle so the store below can take the mutex.
  fourth.reset();

  // The process-wide store hands the same handle to whoever releases it.
  FuntionImpl::SetInstanceMutex(NamedMutex::Create(L"DNW_Downloader_576", exists));
  EXPECT_FALSE(exists);
  ASSERT_NE(FuntionImpl::GetInstanceMutex(), nullptr);
  EXPECT_TRUE(FuntionImpl::GetInstanceMutex()->Owned());
  FuntionImpl::SetInstanceMutex(nullptr);
  EXPECT_EQ(FuntionImpl::GetInstanceMutex(), nullptr);
  // The returned handle is discarded at once; only exists matters.
  NamedMutex::Create(L"DNW_Downloader_576", exists);
  EXPECT_FALSE(exists);

  FuntionImpl::SetMainWndClassName(kClass);
  EXPECT_EQ(FuntionImpl::GetMainWndClassName(), kClass);
}

TEST_F(SingleInstanceTest, SecondCopyFindsTheServerAndAsksItToPresentItself) {
  std::mutex m;
  std::condition_variable cv;
  int presented = 0;
  InstanceWindowServer server;
  // The callback counts under the mutex and notifies, so the test waits for a count instead of
  // sleeping.
  ASSERT_TRUE(server.Start(kClass, [&] {
    std::lock_guard<std::mutex> lock(m);
    ++presented;
    cv.notify_all();
  }));
  // A second server of the same class is refused while the first lives.
  InstanceWindowServer rival;
  // While the first server runs, a second server for the same class cannot start.
  EXPECT_FALSE(rival.Start(kClass, [] {}));

  EXPECT_TRUE(FindAndActivateInstanceWindow(kClass));
  {
    std::unique_lock<std::mutex> lock(m);
    // The callback may run after FindAndActivateInstanceWindow returns, so the count is awaited
    // with a five-second limit.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return presented == 1; }));
  }
  // A class with no server gives false.
  EXPECT_FALSE(FindAndActivateInstanceWindow(L"KV_UI_Frame_577"));

  // From another process, too.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child's exit status carries the result: 0 means the server was found.
  if (pid == 0) _exit(FindAndActivateInstanceWindow(kClass) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return presented == 2; }));
  }

  server.Stop();
  EXPECT_FALSE(FindAndActivateInstanceWindow(kClass));
  // After Stop, either the runtime folder is empty or the class's socket file is gone.
  EXPECT_TRUE(fs::is_empty(Runtime()) || !fs::exists(Runtime() + "/wnd-KV_UI_Frame_576.sock"));
}

TEST_F(SingleInstanceTest, DeadServersSocketDoesNotCountAndIsReplaced) {
  HoldingChild child([] {
    static InstanceWindowServer server;
    return server.Start(kClass, [] {});
  });
  ASSERT_TRUE(child.Ready());
  EXPECT_TRUE(FindAndActivateInstanceWindow(kClass));

  child.Kill();
  const std::string sock = Runtime() + "/wnd-KV_UI_Frame_576.sock";
  // symlink_status checks the entry itself without following it. The killed server's socket file
  // remains, yet FindAndActivateInstanceWindow reports false for it.
  EXPECT_TRUE(fs::exists(fs::symlink_status(sock)));  // left behind by the killed server
  EXPECT_FALSE(FindAndActivateInstanceWindow(kClass));

  InstanceWindowServer server;
  // A new server starts despite the leftover file and becomes findable.
  ASSERT_TRUE(server.Start(kClass, [] {}));
  EXPECT_TRUE(FindAndActivateInstanceWindow(kClass));
}

TEST_F(SingleInstanceTest, SilentServerIsStillAnInstanceAndTheWaitIsBounded) {
  // A server that accepts but never answers: the request is delivered, the answer awaited briefly.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  InstanceWindowServer server;
  ASSERT_TRUE(server.Start(kClass, [&] {
    std::unique_lock<std::mutex> lock(m);
    // The callback blocks until released or until five seconds pass.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
  }));
  const auto start = std::chrono::steady_clock::now();
  // With a 100 ms limit on the answer the call still returns true, since delivering the request
  // already proves an instance exists, and it must return within three seconds.
  EXPECT_TRUE(FindAndActivateInstanceWindow(kClass, std::chrono::milliseconds(100)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  {
    std::lock_guard<std::mutex> lock(m);
    // Setting release under the lock and then notifying lets the blocked callback return before
    // the server is destroyed at the end of the scope.
    release = true;
  }
  cv.notify_all();
}

}  // namespace
