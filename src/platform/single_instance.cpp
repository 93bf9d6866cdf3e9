/*
 * Keeps one installer per product running by way of files in the user's runtime folder. A lock
 * file held with flock serves as a named mutex, and a Unix stream socket per window class lets a
 * second copy ask the first to present its window. RuntimeFileName turns any name into a file
 * name, and SocketPath joins it to RuntimeDir. Start probes for a live server and replaces a stale
 * socket under a side lock file; a thread then accepts clients until Stop writes to a wake pipe.
 * Both ends require a peer of the same user and exchange a fixed request and reply.
 */
#include "platform/single_instance.h"

#include "platform/file_lock.h"
#include "platform/shell_folders.h"
#include "util/log.h"
#include "util/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kv::platform {
namespace {

// The whole protocol: the client sends kRequest, and the server answers kReply after running the
// callback; any other bytes end the exchange.
constexpr char kRequest[] = "PRESENT\n";
constexpr char kReply[] = "OK\n";
// How long the server gives a connected client to send its request.
constexpr int kRequestTimeoutMs = 1000;
// Longest encoded name kept whole; a longer one becomes its first 43 bytes, "~" and 16 hex digits
// of the hash, 60 bytes in all.
constexpr std::size_t kMaxEncodedName = 60;

// Each UTF-8 byte is XORed into the 64-bit state, which is then multiplied by the prime.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // An empty path (no runtime folder) is refused, and so is one that leaves no room in sun_path
  // for the terminating zero, so no caller binds or connects to a truncated name.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool PeerIsUs(int fd) {
  ucred cred {};
  socklen_t len = sizeof(cred);
  // The peer counts only when the kernel reports its credentials and its user id equals our
  // effective one; a failed query counts as a stranger.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Connects to a listening socket. -1 when nobody listens there (no file, or a dead server's file).
int ConnectTo(const std::string& path) {
  sockaddr_un addr {};
  if (!FillAddress(path, addr)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until `expected` has arrived, the peer closes, or the deadline passes.
bool ReceiveExactly(int fd, const std::string& expected, int timeoutMs) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each recv asks for at most the bytes still missing, so nothing after the expected text is
  // consumed. Each chunk is compared with the matching part of `expected`, so a wrong byte fails
  // at once instead of waiting for the deadline.
  while (got.size() < expected.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p {fd, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char buf[16];
    const ssize_t n = recv(fd, buf, std::min(sizeof(buf), expected.size() - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    if (expected.compare(0, got.size(), got) != 0) return false;
  }
  return true;
}

bool SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a peer that already closed produce an error here instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string SocketPath(const std::wstring& className) {
  const std::string dir = RuntimeDir();
  if (dir.empty()) return {};
  return dir + "/" + RuntimeFileName("wnd-", className, ".sock");
}

}  // namespace

std::string RuntimeDir() {
  std::string dir;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute XDG_RUNTIME_DIR is used; a relative or empty value falls back to the per-user
  // folder under /tmp. An empty result from EnsurePrivateFolder reaches every caller, which then
  // gives up.
  if (xdg && xdg[0] == '/') {
    dir = std::string(xdg) + "/kestravian";
  } else {
    dir = "/tmp/kv-" + std::to_string(geteuid());
  }
  return EnsurePrivateFolder(dir);
}

std::string RuntimeFileName(const std::string& prefix, const std::wstring& name, const std::string& suffix) {
  const std::string utf8 = FuntionImpl::WideToUtf8(name);
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : utf8) {
    // For example "Kv App/1" becomes "Kv%20App%2F1"; since "/" and "." are escaped, no name can
    // add a path separator or "..".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0xF]);
    }
  }
  if (encoded.size() > kMaxEncodedName) {
    // Keep socket paths within their 108 bytes; the hash keeps long names apart.
    char hash[17];
    std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Fnv1a(utf8)));
    // Example: a 70-byte encoded name keeps its first 43 bytes, so the result is exactly
    // kMaxEncodedName bytes before prefix and suffix are added.
    encoded = encoded.substr(0, kMaxEncodedName - 17) + "~" + hash;
  }
  return prefix + encoded + suffix;
}

// ---- NamedMutex --------------------------------------------------------------------------------

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::wstring& name, bool& alreadyExists) {
  alreadyExists = false;
  const std::string dir = RuntimeDir();
  if (dir.empty()) return nullptr;
  const std::string path = dir + "/" + RuntimeFileName("mutex-", name, ".lock");
  // O_NOFOLLOW refuses a symbolic link at the lock file's name. The file is never removed, so
  // every process locks the same file.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    LOG(INFO) << " Mutex file \"" << path << "\" not opened: " << std::strerror(errno);
    return nullptr;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // EWOULDBLOCK means another open handle holds the lock. The handle is then still returned,
  // unowned, with alreadyExists set; any other failure returns null.
  if (rc != 0 && errno != EWOULDBLOCK) {
    close(fd);
    return nullptr;
  }
  alreadyExists = rc != 0;
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd, rc == 0));
}

NamedMutex::~NamedMutex() {
  if (m_fd >= 0) close(m_fd);
}

void NamedMutex::Release() {
  // An unowned handle never held the lock, so only an owned one unlocks; the descriptor stays open
  // until the destructor.
  if (m_owned && m_fd >= 0) flock(m_fd, LOCK_UN);
  m_owned = false;
}

// ---- InstanceWindowServer ----------------------------------------------------------------------

InstanceWindowServer::~InstanceWindowServer() { Stop(); }

bool InstanceWindowServer::Start(const std::wstring& className, PresentCallback onPresent) {
  if (Running()) return false;
  const std::string path = SocketPath(className);
  sockaddr_un addr {};
  if (!FillAddress(path, addr)) return false;

  // Check-and-replace of a stale socket must not interleave with another starting server.
  ExclusiveFileLock guard(path + ".lock", 0600);
  // When the side lock cannot be taken, the server does not start.
  if (!guard.Held()) return false;
  // A successful connect means a live server already answers on this path, so this one yields.
  const int live = ConnectTo(path);
  if (live >= 0) {
    close(live);
    return false;
  }
  unlink(path.c_str());  // a dead server's socket, if any

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  // The socket file's inode is recorded right after bind so Stop can tell this file from one a
  // later server put in its place; on any failure the half-made file is removed.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0 ||
      stat(path.c_str(), &st) != 0 || pipe2(m_wakeFds, O_CLOEXEC) != 0) {
    LOG(INFO) << " Instance socket \"" << path << "\" not served: " << std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  m_path = path;
  m_listenFd = fd;
  m_inode = static_cast<unsigned long>(st.st_ino);
  m_onPresent = std::move(onPresent);
  // The thread starts only after every member it reads is set.
  m_thread = std::thread(&InstanceWindowServer::Serve, this);
  return true;
}

void InstanceWindowServer::Stop() {
  if (!Running()) return;
  const char wake = 'x';
  // One byte on the wake pipe makes the server thread's poll return. The join comes before the
  // descriptors are closed, since the thread polls them.
  while (write(m_wakeFds[1], &wake, 1) < 0 && errno == EINTR) {
  }
  if (m_thread.joinable()) m_thread.join();
  {
    // Remove the socket only when it is still ours: a later server may have replaced it.
    ExclusiveFileLock guard(m_path + ".lock", 0600);
    struct stat st {};
    // This runs under the same side lock as Start's probe and replace, so a server starting
    // meanwhile cannot bind its socket between the stat and the unlink.
    if (stat(m_path.c_str(), &st) == 0 && static_cast<unsigned long>(st.st_ino) == m_inode) unlink(m_path.c_str());
  }
  close(m_listenFd);
  close(m_wakeFds[0]);
  close(m_wakeFds[1]);
  // Resetting the descriptors makes Running false, so a second Stop, such as the destructor after
  // an explicit Stop, returns at once.
  m_listenFd = -1;
  m_wakeFds[0] = m_wakeFds[1] = -1;
  m_onPresent = nullptr;
}

void InstanceWindowServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
    const int rc = poll(fds, 2, -1);  // blocks until a client or Stop
    if (rc < 0 && errno == EINTR) continue;
    // Any readiness or error on the wake pipe, or a poll failure other than EINTR, ends the
    // thread.
    if (rc < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Clients are served one at a time: a connected client of the same user has up to
    // kRequestTimeoutMs to send kRequest, and the reply goes out only after the callback returns.
    if (PeerIsUs(client) && ReceiveExactly(client, kRequest, kRequestTimeoutMs)) {
      if (m_onPresent) m_onPresent();
      SendAll(client, kReply);
    }
    close(client);
  }
}

bool FindAndActivateInstanceWindow(const std::wstring& className, std::chrono::milliseconds timeout) {
  const std::string path = SocketPath(className);
  const int fd = ConnectTo(path);
  if (fd < 0) return false;
  bool found = false;
  if (PeerIsUs(fd) && SendAll(fd, kRequest)) {
    found = true;
    // The request counts as delivered once sent; a reply missing after the timeout is only logged,
    // and the result stays true.
    if (!ReceiveExactly(fd, kReply, static_cast<int>(timeout.count()))) {
      LOG(INFO) << " Instance window \"" << path << "\" did not answer the request to come to the front";
    }
  }
  close(fd);
  return found;
}

}  // namespace kv::platform
