/*
 * Provides a name check, a file size query and a recursive file search on std::filesystem,
 * converting wide paths to UTF-8 on each call; filesystem errors are taken as error codes rather
 * than exceptions.
 */
#include "util/files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "util/text.h"

namespace FuntionImpl {
namespace {

namespace fs = std::filesystem;

fs::path ToPath(const std::wstring& path) { return fs::path(WideToUtf8(path)); }

bool Exists(const std::wstring& path) {
  std::error_code ec;
  return fs::exists(ToPath(path), ec);
}

std::wstring WithSlash(std::wstring directory) {
  // Example: "a" gives "a/", "a/" stays as it is, and an empty text gives "/".
  if (directory.empty() || directory.back() != L'/') directory += L'/';
  return directory;
}

}  // namespace

bool IsExeFile(const std::wstring& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, L".exe") == 0;
}

int GetFileSize32(const std::wstring& path) {
  // A directory opens as a stream here but is no file to measure.
  std::error_code ec;
  if (!fs::is_regular_file(ToPath(path), ec)) return 0;
  std::ifstream in(ToPath(path), std::ios::binary | std::ios::ate);
  if (!in) return 0;
  const std::streamoff size = in.tellg();
  if (size < 0) return 0;
  // Sizes of 4 GiB and more keep only their low 32 bits: 4294967297 bytes gives 1.
  return static_cast<int>(static_cast<unsigned long long>(size) & 0xFFFFFFFFull);
}

// The direct path is tried first; then each subdirectory is checked and searched fully before the
// next sibling, so the result is the first match in iteration order, not the shallowest.
std::wstring FindFileInDir(const std::wstring& directory, const std::wstring& fileName) {
  const std::wstring dir = WithSlash(directory);
  if (Exists(dir + fileName)) return dir + fileName;

  std::error_code ec;
  fs::directory_iterator it(ToPath(dir), fs::directory_options::skip_permission_denied, ec);
  // An error while iterating ends the scan of this directory, leaving its remaining entries
  // unsearched.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // symlink_status: a link is judged as a link, never as the directory it points to.
    std::error_code statusError;
    const fs::file_status status = it->symlink_status(statusError);
    if (statusError || !fs::is_directory(status)) continue;
    const std::wstring sub = dir + Utf8ToWide(it->path().filename().string());
    const std::wstring candidate = sub + L"/" + fileName;
    if (Exists(candidate)) return candidate;
    std::wstring found = FindFileInDir(sub, fileName);
    if (!found.empty()) return found;
  }
  return std::wstring();
}

}  // namespace FuntionImpl
