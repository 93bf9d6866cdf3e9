/*
 * Resolves per-user folders on a POSIX system (temporary, desktop and program install locations),
 * each returned with a trailing slash, plus a helper that creates folders. Environment variables
 * take precedence, then defaults that depend on whether the process runs as root. TempDir relies
 * on EnsurePrivateFolder to reject a fixed /tmp folder that is not a private folder of this user,
 * and then falls back to one mkdtemp folder per process.
 */
#include "platform/shell_folders.h"

#include "util/log.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kv::platform {
namespace {

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  // Falls back to the password database for the real uid, then to /tmp when neither gives a home.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/tmp";
}

// The value of XDG_DESKTOP_DIR in user-dirs.dirs, a shell-style file of lines KEY="value" where the
// value is an absolute path or starts with "$HOME/". Empty when absent or of another form.
std::string XdgDesktopDir(const std::string& home) {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const std::string config = (configHome != nullptr && *configHome == '/') ? configHome : home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    // Strips one pair of surrounding quotes, so XDG_DESKTOP_DIR="$HOME/Desk" becomes $HOME/Desk
    // before the expansion below.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return std::string();
}

}  // namespace

std::string EnsurePrivateFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG(INFO) << " Folder \"" << dir << "\" not created: " << std::strerror(errno);
    return {};
  }
  struct stat st {};
  // lstat rather than stat, so a symlink at the name fails the directory check; the owner and mode
  // test rejects a folder made by another user or open to group or others.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    LOG(INFO) << " Folder \"" << dir << "\" refused: not a private folder of this user";
    return {};
  }
  return dir;
}

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return WithSlash(tmp);
  const std::string own = EnsurePrivateFolder("/tmp/kv-" + std::to_string(geteuid()) + "-tmp");
  if (!own.empty()) return WithSlash(own);
  // The name is taken by someone else: a fresh private folder of this run (a resume across runs is
  // lost, nothing else).
  static const std::string fresh = [] {
    std::string pattern = "/tmp/kv-" + std::to_string(geteuid()) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
  }();
  return fresh.empty() ? std::string() : WithSlash(fresh);
}

std::string DesktopDir() {
  const std::string home = HomeDir();
  std::string desktop = XdgDesktopDir(home);
  if (desktop.empty()) desktop = home + "/Desktop";
  return WithSlash(desktop);
}

std::string ProgramFilesDir() {
  const char* moved = std::getenv("KV_PROGRAM_FILES");
  if (moved != nullptr && moved[0] == '/') return WithSlash(moved);
  if (geteuid() == 0) return "/opt/";
  return WithSlash(HomeDir() + "/.local/opt");
}

bool CreateFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Success means a directory exists afterwards, so an already present folder gives true and the
  // error code is never inspected.
  return std::filesystem::is_directory(path, ec);
}

}  // namespace kv::platform
