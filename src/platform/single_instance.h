// The pieces that keep one installer per product running: a named mutex and a per-window-class
// local socket through which a second copy asks the first to present its window.
//
// Both live in the user's private runtime folder: $XDG_RUNTIME_DIR/kestravian when
// XDG_RUNTIME_DIR is set, else /tmp/kv-<uid>. The folder is created 0700 and refused when it is not
// a real directory owned by us with no access for others, so no other user can take a name,
// answer in our place or read what we send. Names (any text) are encoded into file names that
// cannot leave that folder: letters, digits, "_" and "-" stay, every other byte becomes "%XX", and
// a long name is shortened and completed with a hash.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kv::platform {

// The runtime folder (without a trailing "/"), created when missing; empty when it is unsafe or
// cannot be made. The reason is logged.
std::string RuntimeDir();

// The file name (not path) a name is stored under, with `prefix` and `suffix` around it.
std::string RuntimeFileName(const std::string& prefix, const std::wstring& name, const std::string& suffix);

// A named mutex with the semantics of creating it with initial ownership: the first holder owns
// it until Release, destruction or the end of its process (the kernel drops the lock even on a
// crash). Backed by an advisory lock (flock) on "mutex-<name>.lock" in the runtime folder.
class NamedMutex {
 public:
  // Opens the mutex and tries to take it without waiting. Returns null when the runtime folder or
  // the lock file cannot be used. Otherwise `alreadyExists` tells whether another holder (another
  // process, or another handle in this one) has it; that handle then does not own it.
  static std::unique_ptr<NamedMutex> Create(const std::wstring& name, bool& alreadyExists);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool Owned() const { return m_owned; }
  // Gives up ownership; the handle stays open until destruction.
  void Release();

 private:
  explicit NamedMutex(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
  int m_fd = -1;
  bool m_owned = false;
};

// Serves one window class: listens on "wnd-<class>.sock" in the runtime folder and calls
// `onPresent` whenever another process of the same user asks this window to come to the front.
//
// Threading: one server thread accepts and answers requests one at a time; `onPresent` runs on that
// thread, so a UI must post the work to its own thread. Stop (or destruction) wakes the thread,
// joins it and removes the socket file when it is still ours.
class InstanceWindowServer {
 public:
  using PresentCallback = std::function<void()>;

  InstanceWindowServer() = default;
  ~InstanceWindowServer();
  InstanceWindowServer(const InstanceWindowServer&) = delete;
  InstanceWindowServer& operator=(const InstanceWindowServer&) = delete;

  // False when another live process already serves the class, or the socket cannot be made.
  // A socket file left by a dead server is replaced.
  bool Start(const std::wstring& className, PresentCallback onPresent);
  void Stop();
  bool Running() const { return m_listenFd >= 0; }

 private:
  void Serve();

  std::string m_path;
  int m_listenFd = -1;
  int m_wakeFds[2] = {-1, -1};
  unsigned long m_inode = 0;
  PresentCallback m_onPresent;
  std::thread m_thread;
};

// True when another live process serves `className`: it is asked to present its window (the
// request is delivered; its answer is awaited at most `timeout`). False when nobody serves it,
// including a socket left behind by a server that died.
bool FindAndActivateInstanceWindow(const std::wstring& className,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace kv::platform
