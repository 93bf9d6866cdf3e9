/*
 * Finds the running program's folder from the /proc/self/exe link and reads the settings file kept
 * there. A test override, kept in a mutex-guarded global, is checked first by ExecutableDir, so
 * SetExecutableDirForTesting affects every later ExecutableDir and ReadAppSetting call in the
 * process.
 */
#include "platform/paths.h"

#include "util/ini_file.h"

#include <unistd.h>

#include <climits>
#include <mutex>

namespace kv::platform {
namespace {
std::mutex g_overrideMutex;
std::string g_overrideDir;
}  // namespace

std::string ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string ExecutableDir() {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (!g_overrideDir.empty()) return g_overrideDir;
  }
  const std::string path = ExecutablePath();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

void SetExecutableDirForTesting(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_overrideDir = dir;
  // The slash is added here, so "/tmp/x" and "/tmp/x/" both give "/tmp/x/", the form that callers
  // append file names to.
  if (!g_overrideDir.empty() && g_overrideDir.back() != '/') g_overrideDir.push_back('/');
}

std::string ReadAppSetting(const std::string& section, const std::string& key, const std::string& fallback) {
  kv::util::IniFile ini;
  if (!ini.Load(ExecutableDir() + "kv_settings.ini")) return fallback;
  return ini.GetString(section, key, fallback);
}

}  // namespace kv::platform
