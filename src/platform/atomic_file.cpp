#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace kv::platform {
namespace {

constexpr std::size_t kSuffixLength = 6;  // the XXXXXX of mkostemp

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool IsSuffixChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A name for the temporary link that no other save of this process uses at the same moment.
std::string UniqueSuffix(unsigned attempt) {
  static std::atomic<std::uint64_t> counter{0};
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uint64_t v = static_cast<std::uint64_t>(getpid()) * 1000003u + counter.fetch_add(1) * 7919u + attempt +
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string out;
  for (std::size_t i = 0; i < kSuffixLength; ++i) {
    out += digits[v % 62];
    v /= 62;
  }
  return out;
}

// Writes `data` into an unnamed file of `dir` (O_TMPFILE), makes it durable and links it under a
// unique "<path>.tmpXXXXXX" name, returned in `tempPath`. -1 when the file system has no unnamed
// files (the caller falls back to a named temporary), 0 on another failure, 1 on success.
int WriteUnnamed(const std::string& dir, const std::string& path, const std::string& data, std::string& tempPath) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) ? -1 : 0;
  bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
  if (ok) {
    // linkat with AT_EMPTY_PATH needs a privilege; the /proc link of the descriptor does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    ok = false;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      tempPath = path + ".tmp" + UniqueSuffix(attempt);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        ok = true;
        break;
      }
      if (errno != EEXIST) break;
    }
    if (!ok && errno == ENOENT) {
      close(fd);
      return -1;  // no /proc: use a named temporary instead
    }
  }
  ok = (close(fd) == 0) && ok;
  if (!ok) {
    if (!tempPath.empty()) unlink(tempPath.c_str());
    return 0;
  }
  return 1;
}

// The classic way: a named temporary written in place.
bool WriteNamed(const std::string& path, const std::string& data, std::string& tempPath) {
  std::string pattern = path + ".tmpXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // A unique temporary per writer, so two threads saving the same file never share one.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  tempPath = name.data();
  bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (!ok) unlink(tempPath.c_str());
  return ok;
}

// Removes "<base>.tmpXXXXXX" files in `dir` that a save killed half-way left behind. Done once per
// path and process: a save of this process leaves no such file unless it was killed.
void RemoveLeftovers(const std::string& dir, const std::string& base, const std::string& path) {
  static std::mutex mutex;
  static std::set<std::string> cleaned;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!cleaned.insert(path).second) return;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = base + ".tmp";
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool suffixOk = true;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) suffixOk = suffixOk && IsSuffixChar(name[i]);
    if (suffixOk) unlinkat(dirfd(d), name.c_str(), 0);
  }
  closedir(d);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& data) {
  const std::string dir = DirOf(path);
  std::string tempPath;
  // An unnamed file exists on disk under a name only between its link and the rename, so a kill
  // while it is written or flushed leaves nothing behind.
  const int unnamed = WriteUnnamed(dir, path, data, tempPath);
  if (unnamed == 0) return false;
  if (unnamed < 0 && !WriteNamed(path, data, tempPath)) return false;
  if (rename(tempPath.c_str(), path.c_str()) != 0) {
    unlink(tempPath.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  RemoveLeftovers(dir, BaseOf(path), path);
  return true;
}

}  // namespace kv::platform
