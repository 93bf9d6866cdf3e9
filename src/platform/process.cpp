/*
 * Starts child processes with posix_spawn, waits for them in bounded loops, runs short commands
 * with captured output, lists processes from /proc and queries systemd through systemctl.
 * StartProcess turns a Windows-style command text into an argv with SplitWindowsCommandLine and
 * hands it to StartProcessArgv. StartProcessArgv fills a ChildProcess with the pid and, where the
 * kernel offers one, a pidfd that WaitFor polls. RunAndCapture is used by QueryService and
 * RequestServiceStop. ShellOpen consults a mutex-guarded test hook before it spawns xdg-open.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

namespace kv::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns a descriptor that becomes readable when the process ends, or -1 with errno set; when it
// is -1, WaitFor falls back to sleeping.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// A normal end gives the exit code and a signal gives 128 + its number (SIGKILL, 9, gives 137);
// any other status gives -1.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The steady clock is used so that changes to the wall clock do not move deadlines.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::mutex g_shellOpenMutex;
std::function<int(const std::string&)> g_shellOpen;

}  // namespace

// Example: a"b c" d gives two arguments. The quote opens quoting, so the blank after b stays in
// the argument; the closing quote takes the count to 2, which resets it to 0, so the next blank
// ends "ab c".
std::vector<std::string> SplitWindowsCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    // Trailing blanks end the loop without adding an argument, while a lone pair of quotes still
    // yields one empty argument.
    if (i >= n) break;
    std::string arg;
    // quoteCount: 0 outside quotes, 1 inside; a run of quotes counts up and every third one is
    // a literal quote.
    int quoteCount = 0;
    while (i < n) {
      const char c = line[i];
      if (IsBlank(c) && quoteCount == 0) break;
      if (c == '\\') {
        std::size_t backslashes = 0;
        while (i < n && line[i] == '\\') ++backslashes, ++i;
        if (i < n && line[i] == '"') {
          // Three backslashes before a quote give one backslash and a literal quote; four give two
          // backslashes, and the quote toggles quoting below.
          arg.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            arg.push_back('"');
            ++i;
            continue;
          }
          // An even run: the quote is a quoting quote, handled below.
        } else {
          arg.append(backslashes, '\\');
          continue;
        }
      }
      // Inside quotes (count 1), a pair of quotes counts 2, 3: one literal quote is added and
      // quoting ends. A single quote there reaches 2 and resets to 0, which closes the quote.
      if (line[i] == '"') {
        ++quoteCount;
        ++i;
        while (i < n && line[i] == '"') {
          if (++quoteCount == 3) {
            arg.push_back('"');
            quoteCount = 0;
          }
          ++i;
        }
        if (quoteCount == 2) quoteCount = 0;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

bool QuoteWindowsArgument(const std::string& value, std::string& quoted) {
  for (const char c : value) {
    if (c == '"' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7f) return false;
  }
  quoted = value;
  std::size_t trailing = 0;
  while (trailing < quoted.size() && quoted[quoted.size() - 1 - trailing] == '\\') ++trailing;
  quoted.append(trailing, '\\');
  return true;
}

ChildProcess::~ChildProcess() { Reset(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Reset();
    m_pid = other.m_pid;
    m_pidfd = other.m_pidfd;
    m_ended = other.m_ended;
    m_exitCode = other.m_exitCode;
    // Only the destination keeps the pid and pidfd, so the descriptor is closed once.
    other.m_pid = -1;
    other.m_pidfd = -1;
  }
  return *this;
}

void ChildProcess::Reset() {
  if (m_pidfd >= 0) ::close(m_pidfd);
  m_pidfd = -1;
  m_pid = -1;
  m_ended = false;
}

ChildProcess::Wait ChildProcess::WaitFor(std::int64_t timeoutMs, int& exitCode) {
  if (m_pid <= 0) return Wait::Failed;
  // The pid was already reaped, so a repeated waitpid would fail; the stored code is returned
  // instead.
  if (m_ended) {
    exitCode = m_exitCode;
    return Wait::Ended;
  }
  const std::int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_ended = true;
      m_exitCode = ExitCodeOf(status);
      exitCode = m_exitCode;
      return Wait::Ended;
    }
    if (r < 0 && errno != EINTR) return Wait::Failed;
    // Each wait lasts at most one second, so a child whose end does not wake the pidfd is still
    // seen within a second. With no deadline, the loop simply repeats.
    std::int64_t left = deadline < 0 ? 1000 : deadline - NowMs();
    if (deadline >= 0 && left <= 0) return Wait::TimedOut;
    if (left > 1000) left = 1000;
    if (m_pidfd >= 0) {
      // The descriptor becomes readable when the child ends: no polling of the process table.
      pollfd p{m_pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      // Without a pidfd, the loop checks every 20 ms, or sooner when less time is left.
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 20 ? left : 20));
    }
  }
}

bool StartProcessArgv(const std::vector<std::string>& argv, const std::string& workingDir, ChildProcess& child,
                      int& error) {
  child.Reset();
  if (argv.empty() || argv[0].empty()) {
    error = ENOENT;
    return false;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workingDir.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
#endif
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and its own process group, so that a Ctrl+C
  // meant for the installer's console does not reach the product's setup.
  sigset_t defaults;
  sigemptyset(&defaults);
  // SIGPIPE and SIGCHLD return to their default actions in the child even if this process ignores
  // them.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 makes a new process group whose id is the child's pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: argv[0] is used as a path, with no PATH search.
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) {
    error = rc;
    return false;
  }
  child.m_pid = pid;
  child.m_pidfd = PidfdOpen(pid);
  error = 0;
  return true;
}

bool StartProcess(const std::string& application, const std::string& commandLine, const std::string& workingDir,
                  ChildProcess& child, int& error) {
  std::vector<std::string> argv{application};
  for (std::string& a : SplitWindowsCommandLine(commandLine)) argv.push_back(std::move(a));
  // posix_spawn reports a missing or non-executable file only through the child's exit status;
  // check first so that the caller gets the reason, as CreateProcess would give it.
  if (::access(application.c_str(), X_OK) != 0) {
    error = errno;
    return false;
  }
  return StartProcessArgv(argv, workingDir, child, error);
}

// stdin and stderr go to /dev/null, so the child cannot wait for input and error text stays out of
// `output`. The dup2 action gives the child a stdout copy without O_CLOEXEC, while both original
// pipe ends close on exec.
bool RunAndCapture(const std::vector<std::string>& argv, std::int64_t timeoutMs, std::string& output, int& exitCode,
                   std::size_t maxOutput) {
  output.clear();
  if (argv.empty()) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  // A negative timeout counts as zero, so the first check below times out at once.
  const std::int64_t deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  bool timedOut = false;
  char buf[4096];
  while (true) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int pr = ::poll(&p, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) continue;
    const ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of output: the program closed it or ended
    // Output past maxOutput is read and dropped, so the child never blocks on a full pipe. With
    // 65000 of 65536 bytes kept, a 4096-byte read adds only 536.
    if (output.size() < maxOutput) output.append(buf, std::min<std::size_t>(static_cast<std::size_t>(got), maxOutput - output.size()));
  }
  ::close(fds[0]);
  int status = 0;
  // The child is killed and reaped, so no zombie is left.
  if (timedOut) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  // Output ended; the program normally ends right after. Bound that wait as well.
  const std::int64_t reapDeadline = NowMs() + 2000;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return false;
    if (NowMs() > reapDeadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exitCode = ExitCodeOf(status);
  return true;
}

bool ListProcesses(std::vector<ProcessEntry>& out) {
  out.clear();
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return false;
  while (const dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (*name < '0' || *name > '9') continue;
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    // strtol must consume the whole name, so an entry like "12ab" is skipped.
    if (*end != '\0' || pid <= 0) continue;
    const std::string base = std::string("/proc/") + name;
    std::string path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
      path.assign(buf, static_cast<std::size_t>(n));
      const std::string deleted = " (deleted)";
      // A replaced or removed executable shows its path followed by " (deleted)"; cutting that
      // suffix lets the name match the file name.
      if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
      }
    } else {
      // Another user's process: the link is closed to us, the command line is not.
      std::ifstream cmd(base + "/cmdline", std::ios::binary);
      // The first NUL-separated field of cmdline is argv[0] as the program set it, which may be a
      // bare name.
      std::getline(cmd, path, '\0');
    }
    if (path.empty()) continue;  // kernel threads have neither
    const std::size_t slash = path.rfind('/');
    out.push_back({static_cast<int>(pid), slash == std::string::npos ? path : path.substr(slash + 1)});
  }
  ::closedir(dir);
  return true;
}

int ShellOpen(const std::string& target) {
  // The handler is copied under the lock and called outside it, so a handler that calls
  // SetShellOpenForTesting does not deadlock.
  std::function<int(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(g_shellOpenMutex);
    handler = g_shellOpen;
  }
  if (handler) return handler(target);
  std::vector<char*> args{const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args.data(), environ);
  // A 0 result only says xdg-open was spawned, not that the target opened.
  if (rc != 0) return rc;
  // Nobody waits for the handler; a small thread collects its exit so that no zombie is left.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

void SetShellOpenForTesting(std::function<int(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(g_shellOpenMutex);
  g_shellOpen = std::move(handler);
}

bool ServiceManagerAvailable() {
  struct stat st{};
  return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

bool QueryService(const std::string& service, ServiceState& state) {
  std::string out;
  int code = 0;
  // systemctl show prints one Key=value line per property. The -- keeps a name that starts with a
  // dash from being read as an option. A nonzero exit, or no end within 5 s, gives false.
  if (!RunAndCapture({"systemctl", "show", "--property=LoadState,ActiveState", "--", service + ".service"}, 5000, out,
                     code) ||
      code != 0) {
    return false;
  }
  std::string load, active;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    const std::string line = out.substr(pos, eol - pos);
    // rfind at position 0 is a prefix test; 10 and 12 are the lengths of "LoadState=" and
    // "ActiveState=".
    if (line.rfind("LoadState=", 0) == 0) load = line.substr(10);
    if (line.rfind("ActiveState=", 0) == 0) active = line.substr(12);
    pos = eol + 1;
  }
  if (load.empty() || active.empty()) return false;
  // A unit that cannot be loaded is NotFound whatever its active state.
  if (load == "not-found") {
    state = ServiceState::NotFound;
  } else if (active == "active" || active == "activating" || active == "reloading") {
    state = ServiceState::Running;
  } else if (active == "deactivating") {
    state = ServiceState::Stopping;
  } else if (active == "inactive" || active == "failed") {
    state = ServiceState::Stopped;
  } else {
    state = ServiceState::Unknown;
  }
  return true;
}

bool RequestServiceStop(const std::string& service) {
  std::string out;
  int code = 0;
  // --no-block queues the stop job and returns, so the 10 s bound covers only the request, and
  // exit code 0 means the job was accepted.
  return RunAndCapture({"systemctl", "stop", "--no-block", "--", service + ".service"}, 10000, out, code) && code == 0;
}

}  // namespace kv::platform
