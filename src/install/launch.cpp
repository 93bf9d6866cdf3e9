#include "install/launch.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "install/locations.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "telemetry/single_user_log.h"
#include "util/files.h"
#include "util/log.h"
#include "util/path_component.h"
#include "util/text.h"

namespace {

std::string Narrow(const std::wstring& text) { return FuntionImpl::WideToUtf8(text); }

void VersionParts(const std::wstring& text, long parts[4]) {
  for (int i = 0; i < 4; ++i) parts[i] = 0;
  std::size_t start = 0;
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    std::size_t dot = text.find(L'.', start);
    const std::wstring part = text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
    long n = 0;
    std::size_t k = 0;
    while (k < part.size() && (part[k] == L' ' || part[k] == L'\t')) ++k;
    for (; k < part.size() && part[k] >= L'0' && part[k] <= L'9' && n < 100000000; ++k) n = n * 10 + (part[k] - L'0');
    parts[i] = n;
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
}

std::wstring StripQuotes(const std::wstring& quoted) {
  if (quoted.size() < 2) return std::wstring();
  return quoted.substr(1, quoted.size() - 2);
}

std::wstring TrimSpaces(std::wstring text) {
  const std::size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return std::wstring();
  const std::size_t last = text.find_last_not_of(L' ');
  return text.substr(first, last - first + 1);
}

bool FileExists(const std::wstring& path) {
  struct stat st{};
  return ::stat(Narrow(path).c_str(), &st) == 0;
}

// Starts a program without waiting for it; 0 or an errno value.
int Launch(const std::wstring& path, const std::string& workingDir) {
  kv::platform::ChildProcess child;
  int error = 0;
  if (!kv::platform::StartProcess(Narrow(path), "", workingDir, child, error)) return error == 0 ? -1 : error;
  return 0;
}

std::string FolderOf(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? std::string() : Narrow(path.substr(0, slash + 1));
}

}  // namespace

namespace FuntionImpl {

bool IsOlderVersion(const std::wstring& installed, const std::wstring& needed) {
  long l[4], n[4];
  VersionParts(installed, l);
  VersionParts(needed, n);
  for (int i = 0; i < 4; ++i) {
    if (l[i] != n[i]) return l[i] < n[i];
  }
  return false;
}

bool WillShowNetFrameCheck(std::wstring installDir) {
  std::wstring needed;
  std::ifstream in(Narrow(installDir + L"/NetFrameCheck.db"));
  if (in) {
    bool inSettings = false;
    std::string raw;
    while (std::getline(in, raw)) {
      // The line end counts in the length, as a line read with its terminator would.
      if (raw.size() + 1 < 3) continue;
      const std::wstring line = Utf8ToWide(raw);
      if (line.find(L"[Settings]") != std::wstring::npos) {
        inSettings = true;
      } else if (line.find(L"[Text]") != std::wstring::npos) {
        break;
      } else if (inSettings) {
        const std::size_t eq = line.find(L'=');
        if (eq != std::wstring::npos && eq > 0 && line.substr(0, eq) == L"NetFrameworkVersion") {
          needed = line.substr(eq + 1);
          while (!needed.empty() && (needed.back() == L'\r' || needed.back() == L'\n')) needed.pop_back();
          break;
        }
      }
    }
  }
  if (needed.empty()) return false;
  std::wstring local;
  kv::platform::RegistryReadString(kv::platform::RegRoot::LocalMachine,
                                   L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client", L"Version", local);
  LOG(INFO) << " LocalNetFrame: " << Narrow(local) << ", NeedNetFrame: " << Narrow(needed);
  return IsOlderVersion(local, needed);
}

int StartTargetMainExe(std::wstring mainExe, int admin, std::wstring subExe, CSingleUserLog* userLog,
                       std::int64_t subDelayMs) {
  CSingleUserLog& events = userLog != nullptr ? *userLog : *CSingleUserLog::GetInstance();
  LOG(INFO) << " [StartTargetMainExe]: " << admin << ", " << Narrow(mainExe) << ", " << Narrow(subExe);
  const std::wstring mainPath = StripQuotes(mainExe);
  const std::wstring subPath = StripQuotes(subExe);
  const auto pauseBeforeSub = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(subDelayMs)); };
  if (admin == 0) {
    if (mainPath.empty() || !FileExists(mainPath)) {
      LOG(INFO) << " CreateProcess failed1 (" << 2 << ")";
      events.AddUserLog("Other", "StartWindowError", "2");
      return -1;
    }
    // Started as an ordinary program of the session, in its own folder, like a double click would.
    const int code = Launch(mainPath, FolderOf(mainPath));
    if (code != 0) {
      LOG(INFO) << " CreateProcess failed2 (" << code << ")";
      events.AddUserLog("Other", "StartWindowError", std::to_string(code));
      return -1;
    }
    if (subExe.size() > 6) {
      pauseBeforeSub();
      Launch(subPath, FolderOf(subPath));
    }
    return 0;
  }
  const int code = mainPath.empty() ? ENOENT : Launch(mainPath, FolderOf(mainPath));
  if (code != 0) {
    char line[64];
    std::snprintf(line, sizeof line, "CreateProcess failed3 (%d)", code);
    LOG(INFO) << line;
    events.AddUserLog("Other", "StartWindowError", std::to_string(code));
    return -1;
  }
  if (subExe.size() > 6) {
    pauseBeforeSub();
    if (subPath.find(L'/') != std::wstring::npos) Launch(subPath, FolderOf(subPath));
  }
  return 0;
}

}  // namespace FuntionImpl

namespace kv::install {

std::wstring GetMainExe(IInstallWindow& window, std::wstring& subExe, int& subId) {
  RunState& state = window.State();
  const ConfigureFields config = window.Configure().Snapshot();
  const std::wstring installDir = InstallDirectory(window.InstallPathText(), config.m_strSoftwareName);
  // Only names that stay inside the product's folder are joined to it: nothing outside it is ever
  // started (the install directory is empty when the product name is not one plain name).
  if (installDir.empty()) return std::wstring();
  const std::wstring dir = TrimSpaces(installDir) + L"/";
  const SubProgramLists sub = state.SubPrograms();
  if (state.toolkit && sub.records.size() == 1 && config.m_nStartSubProgram != 0 && sub.records[0].downloaded &&
      !sub.folders.empty() && kv::util::IsPlainPathComponent(sub.folders[0]) &&
      kv::util::IsPlainPathComponent(sub.records[0].exeName)) {
    subExe = FuntionImpl::FindFileInDir(dir + sub.folders[0], sub.records[0].exeName);
    subId = sub.records[0].id;
  }
  if (config.m_nLoadState != CConfigure::kLoaded || !kv::util::IsPlainPathComponent(config.m_strProcessName)) {
    return std::wstring();
  }
  return FuntionImpl::FindFileInDir(dir, config.m_strProcessName);
}

}  // namespace kv::install
