// An exclusive advisory lock on a lock file, held for the lifetime of the object.
#pragma once

#include <string>

namespace kv::platform {

// Opens (creating with `mode` when missing, never through a symbolic link) `path` and takes an
// exclusive flock on it, blocking until it is granted; the holders only do a few system calls
// under it. Held() is false when the file cannot be opened or locked. Closing releases the lock.
class ExclusiveFileLock {
 public:
  ExclusiveFileLock(const std::string& path, unsigned mode);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace kv::platform
