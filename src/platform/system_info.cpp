/*
 * Answers machine facts: whether the kernel is 64-bit, read from uname, and the screen size and
 * scale. Screen queries try the provider a window toolkit registered, then the first connected DRM
 * connector under /sys/class/drm, then a fixed 1920 x 1080. The provider lives in a global guarded
 * by a mutex, so it may be set and replaced from any thread.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace FuntionImpl {
namespace {

std::mutex g_providerMutex;
ScreenInfoProvider g_provider;

// "WIDTHxHEIGHT" from the first line of a connected DRM connector's mode list.
bool ReadDrmMode(int& width, int& height) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> connectors;
  // A missing /sys/class/drm or an iteration error ends the listing early with ec set, keeping the
  // entries found so far.
  for (fs::directory_iterator it("/sys/class/drm", ec), end; !ec && it != end; it.increment(ec)) {
    connectors.push_back(it->path());
  }
  // Sorting by path makes the chosen connector the same from run to run, since directory order is
  // not fixed.
  std::sort(connectors.begin(), connectors.end());
  for (const fs::path& dir : connectors) {
    std::ifstream statusFile(dir / "status");
    std::string status;
    if (!(statusFile >> status) || status != "connected") continue;
    std::ifstream modes(dir / "modes");
    std::string mode;
    int w = 0, h = 0;
    // Only the first line counts: "1920x1080" gives 1920 and 1080, while a line without two
    // positive numbers skips this connector.
    if (std::getline(modes, mode) && std::sscanf(mode.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
      width = w;
      height = h;
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsWow64() {
  struct utsname name {};
  if (uname(&name) != 0) return false;
  const std::string machine = name.machine;
  // x86_64, aarch64, ppc64(le), riscv64, mips64, sparc64, loongarch64 ... and two without "64".
  return machine.find("64") != std::string::npos || machine == "s390x" || machine == "alpha";
}

void SetScreenInfoProvider(ScreenInfoProvider provider) {
  std::lock_guard<std::mutex> lock(g_providerMutex);
  g_provider = std::move(provider);
}

double GetScreenInfo(int& width, int& height) {
  ScreenInfoProvider provider;
  {
    std::lock_guard<std::mutex> lock(g_providerMutex);
    // The provider is copied under the lock and called after the lock is released, so a slow
    // provider does not block SetScreenInfoProvider, and a provider that calls it does not
    // deadlock.
    provider = g_provider;
  }
  // scale starts at 1.0, so a provider that reports a size but leaves scale unset yields 1.0.
  double scale = 1.0;
  if (provider && provider(width, height, scale)) return scale;
  if (ReadDrmMode(width, height)) return 1.0;
  width = 1920;
  height = 1080;
  return 1.0;
}

}  // namespace FuntionImpl
