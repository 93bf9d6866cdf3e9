// A file written at explicit 64-bit offsets by several threads at once (no shared seek position,
// no user-space buffer that a killed process could lose), plus the durability and space
// reservation calls a resumable download needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>

namespace kv::platform {

class PositionalFile {
 public:
  PositionalFile() = default;
  ~PositionalFile();
  PositionalFile(const PositionalFile&) = delete;
  PositionalFile& operator=(const PositionalFile&) = delete;

  // Opens `path` for reading and writing without truncating it; creates it empty when missing.
  // False (with `LastError()` set) when it cannot be opened.
  bool Open(const std::string& path);
  bool IsOpen() const { return m_fd >= 0; }
  void Close();

  // Writes `length` bytes at `offset`, retrying partial writes, and returns the number of bytes
  // that reached the file. Fewer than `length` means an error (disk full, file too large, I/O,
  // revoked); `LastError()` then holds its system code. Safe to call from several threads for
  // disjoint ranges.
  std::size_t WriteAt(const void* data, std::size_t length, std::int64_t offset);

  // Refuses every later WriteAt (EBADF), waiting for writes in progress to end: after it returns no
  // thread changes the file through this object, even one that was given up on. Close does the same.
  void Revoke();

  // Current size in bytes, -1 on error.
  std::int64_t Size() const;

  enum class AllocResult { Ok, NoSpace, Failed };
  // Makes the file exactly `length` bytes long and reserves its blocks, so that later writes
  // cannot run out of space. A file system without reservation support gets a plain resize.
  AllocResult Allocate(std::int64_t length);

  // Makes every byte written so far durable (fdatasync). False on error.
  bool SyncData();
  // Starts writing back the given range without waiting, so that a later SyncData has less to do.
  void StartWriteback(std::int64_t offset, std::int64_t length);

  int LastError() const { return m_lastError; }

 private:
  int m_fd = -1;
  int m_lastError = 0;
  // Held shared by each WriteAt, exclusively by Revoke and Close: a descriptor is never written
  // after it was closed (its number could name another file by then).
  std::shared_mutex m_writeGate;
  bool m_revoked = false;
};

// Text of a system error code (strerror).
std::string SystemErrorText(int code);

// A write beyond the process's file-size limit then fails with an error instead of ending the process.
void IgnoreFileSizeSignal();

}  // namespace kv::platform
