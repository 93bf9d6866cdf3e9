// Starting, watching and listing processes; the shell's "open"; the system's service manager.
//
// A package is started the way a Windows program would be: with an application path and one
// command-line text. The text is split into arguments by the rules Windows programs apply to their
// own command line (see SplitWindowsCommandLine), and the program is started with posix_spawn.
// Every wait has a bound given by the caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::platform {

// Splits the argument part of a Windows command line (no program name in front) by the rules of
// the system's own splitter:
//  - blanks (space, tab) separate arguments outside double quotes;
//  - 2n backslashes before a double quote give n backslashes, and the quote opens or closes
//    quoting; 2n + 1 backslashes before a double quote give n backslashes and a literal quote;
//  - backslashes that are not followed by a double quote are taken as they are;
//  - inside quotes, two double quotes give one literal quote and end the quoting; in general every
//    third quote of a run of consecutive quotes is a literal one.
std::vector<std::string> SplitWindowsCommandLine(const std::string& line);

// The text that SplitWindowsCommandLine reads back as exactly `value` when it stands between two
// double quotes: backslashes that come right before the closing quote are doubled. False when the
// value holds a double quote or a control character (nothing can then end its quoting early).
bool QuoteWindowsArgument(const std::string& value, std::string& quoted);

// A started child process. Not copyable; the destructor forgets an unfinished child without
// killing it (an installer the user waits for keeps running after the installer has given up).
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Valid() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }

  enum class Wait { Ended, TimedOut, Failed };
  // Waits at most `timeoutMs` (negative: without limit) for the child to end. On Ended,
  // `exitCode` receives its exit status (128 + signal number when a signal ended it).
  Wait WaitFor(std::int64_t timeoutMs, int& exitCode);

 private:
  friend bool StartProcess(const std::string&, const std::string&, const std::string&, ChildProcess&, int&);
  friend bool StartProcessArgv(const std::vector<std::string>&, const std::string&, ChildProcess&, int&);
  void Reset();
  pid_t m_pid = -1;
  int m_pidfd = -1;
  bool m_ended = false;
  int m_exitCode = 0;
};

// Starts `application` with the arguments that SplitWindowsCommandLine finds in `commandLine`
// (argv[0] is the application path), in `workingDir` (empty: the current folder), with the
// environment of this process. False with an errno value in `error` when it cannot be started
// (missing file, not executable...).
bool StartProcess(const std::string& application, const std::string& commandLine, const std::string& workingDir,
                  ChildProcess& child, int& error);
// The same with the arguments given one by one (argv[0] included).
bool StartProcessArgv(const std::vector<std::string>& argv, const std::string& workingDir, ChildProcess& child,
                      int& error);

// Runs a program, collects its standard output (at most `maxOutput` bytes kept) and waits at most
// `timeoutMs` for it. False when it cannot be started or does not end in time (then it is killed).
bool RunAndCapture(const std::vector<std::string>& argv, std::int64_t timeoutMs, std::string& output, int& exitCode,
                   std::size_t maxOutput = 65536);

// One running process: its id and the file name of its executable.
struct ProcessEntry {
  int pid = 0;
  std::string exeName;
};

// Every process of the machine that this user may look at, in the order of /proc. The executable's
// file name comes from the /proc/PID/exe link (a " (deleted)" mark removed), else from the first
// word of the command line; never from the kernel's 15-character short name. False when the
// process list cannot be read at all.
bool ListProcesses(std::vector<ProcessEntry>& out);

// Opens a document, folder, URL or program with the desktop's default handler (xdg-open), without
// waiting for it. Returns 0 when the handler was started, else an errno value. Tests replace the
// handler with SetShellOpenForTesting (an empty function restores it).
int ShellOpen(const std::string& target);
void SetShellOpenForTesting(std::function<int(const std::string&)> handler);

// The system's service manager (systemd). Units are named "<service>.service".
enum class ServiceState { Unknown, NotFound, Running, Stopping, Stopped };
// True when the machine runs systemd (the folder /run/systemd/system exists).
bool ServiceManagerAvailable();
// Reads the unit's state; false when systemctl cannot be run or answers nothing usable.
bool QueryService(const std::string& service, ServiceState& state);
// Asks the manager to stop the unit without waiting for it; false when the request is refused.
bool RequestServiceStop(const std::string& service);

}  // namespace kv::platform
