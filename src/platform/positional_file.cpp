/*
 * Wraps a POSIX descriptor so that download threads can write with pwrite at their own offsets
 * while Revoke and Close can shut writing off. A shared_mutex gate is held shared by WriteAt,
 * SyncData and StartWriteback and exclusively by Open, Close and Revoke. Closing therefore waits
 * for writes in flight, and the revoked flag turns later writes into EBADF. Allocate sizes and
 * reserves the file before writing; StartWriteback and SyncData push the written data to disk.
 */
#include "platform/positional_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

PositionalFile::~PositionalFile() { Close(); }

bool PositionalFile::Open(const std::string& path) {
  // Reopening releases the earlier descriptor; Close leaves m_revoked true, which only a
  // successful open clears below.
  Close();
  std::unique_lock<std::shared_mutex> gate(m_writeGate);
  m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m_fd < 0) {
    m_lastError = errno;
    return false;
  }
  m_revoked = false;
  return true;
}

void PositionalFile::Close() {
  std::unique_lock<std::shared_mutex> gate(m_writeGate);
  m_revoked = true;
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

void PositionalFile::Revoke() {
  std::unique_lock<std::shared_mutex> gate(m_writeGate);
  m_revoked = true;
}

std::size_t PositionalFile::WriteAt(const void* data, std::size_t length, std::int64_t offset) {
  std::shared_lock<std::shared_mutex> gate(m_writeGate);
  // A revoked or closed object stores EBADF and reports zero bytes, so the caller sees a short
  // write.
  if (m_revoked || m_fd < 0) {
    m_lastError = EBADF;
    return 0;
  }
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < length) {
    // Each retry writes the remainder at offset + done: a 10-byte write at 100 that stores 6 bytes
    // continues with 4 bytes at 106.
    ssize_t n = ::pwrite(m_fd, p + done, length - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      m_lastError = errno;
      break;
    }
    // A zero return would repeat forever, so it ends the loop and is recorded as ENOSPC.
    if (n == 0) {
      m_lastError = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t PositionalFile::Size() const {
  struct stat st{};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

PositionalFile::AllocResult PositionalFile::Allocate(std::int64_t length) {
  if (m_fd < 0) return AllocResult::Failed;
  // A longer file from an earlier download is cut first so that its size is exactly `length`.
  if (Size() > length && ::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
    m_lastError = errno;
    return AllocResult::Failed;
  }
  // fallocate rejects a zero length, so after the cut above an empty file is already finished.
  if (length == 0) return AllocResult::Ok;
  // Mode 0 reserves the blocks and extends the size to at least `length`; with the earlier cut,
  // the size ends up exactly `length`.
  if (::fallocate(m_fd, 0, 0, static_cast<off_t>(length)) == 0) return AllocResult::Ok;
  int err = errno;
  if (err == EOPNOTSUPP || err == ENOSYS) {
    // No reservation on this file system: a sparse file of the right size still lets a later run
    // resume; a full disk then shows up as a short write.
    if (::ftruncate(m_fd, static_cast<off_t>(length)) == 0) return AllocResult::Ok;
    err = errno;
  }
  m_lastError = err;
  // Space and size-limit errors become NoSpace, so callers can tell a full disk from other
  // failures.
  return (err == ENOSPC || err == EFBIG || err == EDQUOT) ? AllocResult::NoSpace : AllocResult::Failed;
}

bool PositionalFile::SyncData() {
  std::shared_lock<std::shared_mutex> gate(m_writeGate);
  if (m_fd < 0) return false;
  if (::fdatasync(m_fd) != 0) {
    m_lastError = errno;
    return false;
  }
  return true;
}

void PositionalFile::StartWriteback(std::int64_t offset, std::int64_t length) {
  std::shared_lock<std::shared_mutex> gate(m_writeGate);
  if (!m_revoked && m_fd >= 0 && length > 0)
    ::sync_file_range(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::string SystemErrorText(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("error ") + std::to_string(code);
}

// With the signal ignored, a write past RLIMIT_FSIZE fails with EFBIG, which WriteAt records in
// LastError.
void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace kv::platform
