/*
 * Backs the shared test fixtures. LogCapture installs a logging dispatch callback that appends
 * each message to one process-wide, mutex-guarded list while a flag is set. SettingsDir points the
 * platform's executable-folder lookup at a temporary folder for its lifetime. SilentListener opens
 * a loopback socket that listens but never accepts. The line list and its flag are globals shared
 * by every LogCapture, so destroying any one of them stops and empties the capture for all.
 */
#include "common/test_support.h"

#include "platform/paths.h"
#include "util/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace kv::test {
namespace {

// Guards g_lines and g_active, which the callback touches from whatever thread logs.
std::mutex g_mutex;
std::vector<std::string> g_lines;
// The callback stays installed after a capture ends, so this flag is what stops recording.
bool g_active = false;

class Dispatch : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_active) g_lines.push_back(data->logMessage()->message());
  }
};

}  // namespace

LogCapture::LogCapture() {
  // Messages that arrive between installing the callback and setting the flag are dropped, so a
  // capture starts from an empty list.
  el::Helpers::installLogDispatchCallback<Dispatch>("KvTestCapture");
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
  g_active = true;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_active = false;
  g_lines.clear();
}

// Returns a copy taken under the lock, so Contains, StartingWith and Mentions scan a fixed list
// while logging goes on.
std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

bool LogCapture::Contains(const std::string& line) const {
  for (const auto& l : Lines()) {
    if (l == line) return true;
  }
  return false;
}

std::vector<std::string> LogCapture::StartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& l : Lines()) {
    // rfind from position 0 only matches at the start: prefix "ab" matches "abc" but not "cab".
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

bool LogCapture::Mentions(const std::string& text) const {
  for (const auto& l : Lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

// m_dir is built in the initializer, so the folder exists before it becomes the executable's
// folder; if mkdtemp failed, Path() is empty and that empty path is what gets set.
SettingsDir::SettingsDir(const std::string& prefix) : m_dir(prefix) {
  kv::platform::SetExecutableDirForTesting(m_dir.path());
}

// The executable's folder is restored before m_dir removes the folder.
SettingsDir::~SettingsDir() { kv::platform::SetExecutableDirForTesting(""); }

void SettingsDir::Write(const std::string& name, const std::string& text) const {
  // Truncates any earlier content; a failed write is not reported.
  std::ofstream(Path() + "/" + name, std::ios::binary | std::ios::trunc) << text;
}

void SettingsDir::Remove(const std::string& name) const {
  std::error_code ec;
  // The error_code overload makes removing a missing file a silent no-op.
  std::filesystem::remove(Path() + "/" + name, ec);
}

SilentListener::SilentListener() {
  // SOCK_CLOEXEC keeps the socket from being inherited by spawned children.
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed port lets the system pick a free one, and getsockname reads it back; any failed
  // step leaves m_port at 0.
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 16) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  if (m_fd >= 0) ::close(m_fd);
}

bool SilentListener::Contacted() const {
  // A zero timeout makes this a non-blocking check; a connection waiting in the backlog makes the
  // listening socket readable.
  pollfd p{m_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace kv::test
