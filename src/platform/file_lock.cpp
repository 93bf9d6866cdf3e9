/*
 * Holds an exclusive flock on a lock file from construction until destruction. A failed open or
 * lock leaves m_fd at -1, which Held() reports.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kv::platform {

ExclusiveFileLock::ExclusiveFileLock(const std::string& path, unsigned mode) {
  m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (m_fd < 0) return;
  int rc;
  do {
    rc = flock(m_fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(m_fd);
    m_fd = -1;
  }
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (m_fd >= 0) close(m_fd);
}

}  // namespace kv::platform
