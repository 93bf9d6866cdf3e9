/*
 * Resolves skin resource names to bytes, either from an in-memory zip archive or from files below
 * a folder, and keeps one process-wide provider that ReadResource forwards to. The folder provider
 * splits a name on either slash and walks it one component at a time, matching each against the
 * directory without regard to case. It then hands the resolved path to ReadRegularFile, which
 * bounds the read by file type and size. ReadResource returns false until SetResourceProvider has
 * installed a provider.
 */
#include "ui/resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ui/ui_types.h"
#include "util/log.h"

namespace kv::ui {

bool ZipResourceProvider::Read(const std::string& name, std::string& out) const {
  return m_zip.Read(name, out);
}

// Trailing slashes are dropped so that Read can append "/" + entry without doubling them, e.g.
// "skin//" becomes "skin"; the size check keeps a lone "/" root.
FolderResourceProvider::FolderResourceProvider(std::string root) : m_root(std::move(root)) {
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out, std::string* why) {
  auto fail = [why](const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the fstat below then refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail("not a regular file");
  }
  // The negative check guards the unsigned cast; a file already above maxBytes is refused before
  // any byte is read.
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
    close(fd);
    return fail("file of " + std::to_string(st.st_size) + " bytes is larger than " + std::to_string(maxBytes));
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    // EINTR only means a signal interrupted the call, so the read is retried instead of being
    // reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return fail(std::strerror(err));
    }
    if (n == 0) break;
    // The file may grow while it is read; the bound holds for what is read, not only for fstat.
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
      close(fd);
      return fail("file grew beyond " + std::to_string(maxBytes) + " bytes");
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // `out` is swapped in only here, so it is untouched on every failure path above.
  out.swap(data);
  return true;
}

namespace {

// Finds `component` in `dir` regardless of case; exact matches win.
bool FindEntry(const std::string& dir, const std::string& component, std::string& found) {
  std::error_code ec;
  // The exact name is tried first, so "Bar.png" is found without a scan even when "bar.png" also
  // exists.
  if (std::filesystem::exists(std::filesystem::path(dir) / component, ec)) {
    found = component;
    return true;
  }
  const std::string wanted = ToLower(component);
  // Otherwise the first entry whose lowercased name matches is taken; among names differing only
  // in case, directory order decides.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (ToLower(n) == wanted) {
      found = n;
      return true;
    }
  }
  return false;
}

}  // namespace

bool FolderResourceProvider::Read(const std::string& name, std::string& out) const {
  std::vector<std::string> parts;
  std::string cur;
  // Both separators split the name and empty components are dropped, e.g. "\skin//Bar.png" gives
  // ["skin", "Bar.png"].
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (parts.empty()) return false;
  std::string path = m_root;
  for (const std::string& p : parts) {
    if (p == "." ) continue;
    if (p == "..") return false;
    std::string entry;
    if (!FindEntry(path, p, entry)) return false;
    path += "/" + entry;
  }
  std::string why;
  if (!ReadRegularFile(path, kMaxResourceFileBytes, out, &why)) {
    LOG(INFO) << " UI: resource " << name << " refused: " << why;
    return false;
  }
  return true;
}

namespace {
// A function-local static is built on first call, so callers in other files do not depend on
// static initialisation order.
std::shared_ptr<ResourceProvider>& Provider() {
  static std::shared_ptr<ResourceProvider> provider;
  return provider;
}
}  // namespace

void SetResourceProvider(std::shared_ptr<ResourceProvider> provider) { Provider() = std::move(provider); }
ResourceProvider* GetResourceProvider() { return Provider().get(); }

bool ReadResource(const std::string& name, std::string& out) {
  ResourceProvider* p = GetResourceProvider();
  return p != nullptr && p->Read(name, out);
}

}  // namespace kv::ui
