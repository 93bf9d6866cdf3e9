// A file read at explicit 64-bit offsets while another part of the process is still writing it,
// and a watch that tells whether its content changed after a given moment.
//
// What counts as a change: a write or truncation of the file's content (by any process), or its
// name now naming another file or a file of another size. Attribute changes (times, permissions)
// are not changes. Writes through a shared memory mapping are not seen by the kernel's change
// notification; the installer never writes its package that way.
//
// Threading: ReadAt may run on several threads at once; StartChangeWatch and UnchangedSinceWatch
// are called by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::platform {

class WatchedFile {
 public:
  WatchedFile() = default;
  ~WatchedFile();
  WatchedFile(const WatchedFile&) = delete;
  WatchedFile& operator=(const WatchedFile&) = delete;

  // Opens the regular file `path` for reading; false when it cannot be (or is no regular file).
  bool Open(const std::string& path);
  bool IsOpen() const { return m_fd >= 0; }

  // Reads exactly `length` bytes at `offset`; false on any shortfall or error.
  bool ReadAt(void* data, std::size_t length, std::int64_t offset) const;

  // Starts watching: from now on every content change is remembered. Also notes which file the
  // name stands for and its size. False when no watch could be set up.
  bool StartChangeWatch();
  // True when the watch is running, nothing changed the content since StartChangeWatch, and the
  // name still stands for the same file with the same size.
  bool UnchangedSinceWatch();

 private:
  std::string m_path;
  int m_fd = -1;
  int m_notify = -1;
  bool m_changed = false;
  std::uint64_t m_device = 0;
  std::uint64_t m_inode = 0;
  std::int64_t m_size = -1;
};

}  // namespace kv::platform
