#include "platform/shell_folders.h"

#include <pwd.h>
#include <unistd.h>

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
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return std::string();
}

}  // namespace

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  return WithSlash(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

std::string DesktopDir() {
  const std::string home = HomeDir();
  std::string desktop = XdgDesktopDir(home);
  if (desktop.empty()) desktop = home + "/Desktop";
  return WithSlash(desktop);
}

bool CreateFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

}  // namespace kv::platform
