#include "platform/watched_file.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kv::platform {

WatchedFile::~WatchedFile() {
  if (m_notify >= 0) ::close(m_notify);
  if (m_fd >= 0) ::close(m_fd);
}

bool WatchedFile::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the opener.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  m_path = path;
  m_fd = fd;
  return true;
}

bool WatchedFile::ReadAt(void* data, std::size_t length, std::int64_t offset) const {
  if (m_fd < 0 || offset < 0) return false;
  auto* out = static_cast<unsigned char*>(data);
  while (length > 0) {
    const ssize_t got = ::pread(m_fd, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WatchedFile::StartChangeWatch() {
  if (m_fd < 0 || m_notify >= 0) return false;
  const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify < 0) return false;
  // The watch is set on the name first and the file it names is compared with ours afterwards:
  // a file put in its place in between is then told apart by its identity.
  if (::inotify_add_watch(notify, m_path.c_str(), IN_MODIFY) < 0) {
    ::close(notify);
    return false;
  }
  struct stat mine {}, named {};
  if (::fstat(m_fd, &mine) != 0 || ::stat(m_path.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
      mine.st_ino != named.st_ino) {
    ::close(notify);
    return false;
  }
  m_notify = notify;
  m_device = static_cast<std::uint64_t>(mine.st_dev);
  m_inode = static_cast<std::uint64_t>(mine.st_ino);
  m_size = static_cast<std::int64_t>(mine.st_size);
  return true;
}

bool WatchedFile::UnchangedSinceWatch() {
  if (m_notify < 0 || m_changed) return false;
  // Any event at all is a content change: IN_MODIFY is the only one asked for (IN_IGNORED, which
  // comes when the watched file is gone, counts as well).
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    const ssize_t got = ::read(m_notify, buf, sizeof buf);
    if (got > 0) {
      m_changed = true;
      return false;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    m_changed = true;  // the watch itself failed: nothing can be vouched for
    return false;
  }
  struct stat named {};
  if (::stat(m_path.c_str(), &named) != 0 || static_cast<std::uint64_t>(named.st_dev) != m_device ||
      static_cast<std::uint64_t>(named.st_ino) != m_inode || static_cast<std::int64_t>(named.st_size) != m_size)
    return false;
  return true;
}

}  // namespace kv::platform
