/*
 * Runs the checks that gate an installation and keeps a failure counter in the registry.
 * PrepareInstall drives the main path: EnoughFreeSpace measures the drives with MeasureSpace and
 * judges them with EvaluateSpace; when the install drive is too small, the install path is moved
 * to another drive and measured again; then the install directory is created and the download
 * folder is stored in the window's RunState. AppIsRunning and StopProductService are separate
 * steps whose results go back through return values and, for some failures, a window message box.
 * The counter helpers derive one uninstall key from the product name and read or write
 * "RequestTooMuchTimes" under it.
 */
#include "install/checks.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/locations.h"
#include "platform/drives.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "telemetry/single_user_log.h"
#include "util/log.h"
#include "util/path_component.h"
#include "util/text.h"

namespace kv::install {
namespace {

using kv::platform::RegRoot;

// Conversions go through the UTF-8 helpers, because the platform calls here take narrow strings
// and the registry and window calls take wide ones.
std::string Narrow(const std::wstring& text) { return FuntionImpl::WideToUtf8(text); }
std::wstring Widen(const std::string& text) { return FuntionImpl::Utf8ToWide(text); }

constexpr const wchar_t* kSessionManagerKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kUninstallRoot = L"SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// IsRequestTooMuchTimes compares against this, so the fourth counted failure is the first one
// reported.
constexpr int kTooManyRequests = 4;
// A registry value read through a 260-byte buffer holds at most 129 UTF-16 units and the null.
constexpr std::size_t kMaxValueChars = 129;

// size x factor without overflow (sizes beyond 2^63 / 3 are not real packages, but a hostile reply
// may send them).
unsigned __int128 Need(std::int64_t size, int factor) {
  // Both operands are widened before the multiply, so even a size near 2^63 times 3 cannot wrap. A
  // non-positive size never reaches this, because EvaluateSpace returns early.
  return static_cast<unsigned __int128>(static_cast<std::uint64_t>(size)) * static_cast<unsigned>(factor);
}

// Saturates instead of truncating, so a product of 3 * 2^63 is stored in the verdict as UINT64_MAX
// rather than as a small wrapped value.
std::uint64_t Clamp(unsigned __int128 value) {
  return value > static_cast<unsigned __int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

// Reads the decimal digits at the start of the text and ignores the rest: "5x" gives 5. An empty
// text, or one starting with a non-digit, gives 0.
int LeadingNumber(const std::string& text) {
  long long n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000000000) break;
  }
  return static_cast<int>(n);
}

}  // namespace

SpaceVerdict EvaluateSpace(bool checkTemp, std::int64_t size, const SpaceFacts& facts) {
  SpaceVerdict v;
  // The verdict keeps its defaults (result 1, free and need 0) for a zero or negative size.
  if (size <= 0) return v;
  // The comparison is >=, so a drive with exactly `size` free bytes already fails. For example,
  // size 100 with tempFree 100 gives -1 with free 100 and need 100.
  if (checkTemp && facts.tempFree && static_cast<std::uint64_t>(size) >= *facts.tempFree) {
    v.result = -1;
    v.free = *facts.tempFree;
    v.need = static_cast<std::uint64_t>(size);
    return v;
  }
  // With checkTemp on a shared drive, size 100 and installFree 300 give need 300, and 300 >= 300
  // yields -2. On separate drives the need is 200, and the same 300 free bytes pass.
  const int factor = checkTemp && facts.sameDrive ? 3 : 2;
  const unsigned __int128 need = Need(size, factor);
  if (facts.installFree && need >= *facts.installFree) {
    v.result = -2;
    v.free = *facts.installFree;
    v.need = Clamp(need);
  }
  return v;
}

// Each optional is set only when its query reports success, so a failed measurement leaves that
// step of EvaluateSpace unchecked.
SpaceFacts MeasureSpace(const std::wstring& installDir) {
  SpaceFacts facts;
  const std::wstring temp = Widen(kv::platform::TempDir());
  std::uint64_t free = 0;
  if (kv::platform::FreeBytesAvailable(temp, free)) facts.tempFree = free;
  if (kv::platform::FreeBytesAvailable(installDir, free)) facts.installFree = free;
  facts.sameDrive = kv::platform::IsSameDrive(temp, installDir);
  return facts;
}

std::wstring CurrentInstallDirectory(IInstallWindow& window) {
  return InstallDirectory(window.InstallPathText(), window.Configure().Snapshot().m_strSoftwareName);
}

int EnoughFreeSpace(IInstallWindow& window, bool checkTemp, std::int64_t size, std::uint64_t& free) {
  // A zero size returns before any disk is queried. A negative size goes on to be measured, but
  // EvaluateSpace passes it.
  if (size == 0) return 1;
  const SpaceVerdict v = EvaluateSpace(checkTemp, size, MeasureSpace(CurrentInstallDirectory(window)));
  // `free` is left unchanged when the result is 1. Only the temporary-drive failure adds events
  // here; PrepareInstall logs the install-drive failure itself once relocation has also failed.
  if (v.result == -1) {
    free = v.free;
    LOG(INFO) << " PC space not enough1: " << v.free << "<=" << size;
    window.UserLog().AddUserLog("Other", "FlowError", "DL008");
    window.UserLog().AddUserLog("Other", "NoEnoughSpace", "download_" + std::to_string(v.free));
  } else if (v.result == -2) {
    free = v.free;
    LOG(INFO) << " PC space not enough2: " << v.free << "<=" << v.need;
  }
  return v.result;
}

int RelocateInstallPath(IInstallWindow& window) {
  std::wstring text = window.InstallPathText();
  // The path text is edited in place and written back, so the next CurrentInstallDirectory call
  // sees the moved path.
  FuntionImpl::UseLargestFixedDrive(text);
  window.SetInstallPathText(text);
  return 1;
}

bool AppIsRunning(IInstallWindow& window) {
  std::vector<kv::platform::ProcessEntry> processes;
  const auto& list = window.State().limits.listProcesses;
  // A process lister set in the limits replaces the system's.
  if (!(list ? list(processes) : kv::platform::ListProcesses(processes))) {
    // Whether the product runs cannot be told: like the other checks that cannot tell (a free
    // space that cannot be measured, a country that cannot be looked up), it does not hold the
    // installation back. The product's own installer deals with a running product.
    LOG(INFO) << " Process list cannot be read: the product is taken as not running";
    return true;
  }
  const std::string wanted = Narrow(window.Configure().Snapshot().m_strProcessName);
  for (const auto& p : processes) {
    // The comparison is exact, so "App.exe" and "app.exe" are different names.
    if (p.exeName != wanted) continue;
    LOG(INFO) << p.exeName << "," << wanted << "ID:" << p.pid;
    window.ShowMessageBox(3);
    return false;
  }
  return true;
}

bool HasPendingFileRename(const std::wstring& directory) {
  std::vector<std::wstring> entries;
  // A missing or unreadable value means no rename is pending.
  if (!kv::platform::RegistryReadMultiString(RegRoot::LocalMachine, kSessionManagerKey, L"PendingFileRenameOperations",
                                             entries)) {
    return false;
  }
  // The trailing "/" keeps a directory such as "C:/App" from matching an entry under "C:/Apps".
  const std::wstring needle = directory + L"/";
  for (const std::wstring& entry : entries) {
    // Entries after the first empty string are not examined.
    if (entry.empty()) break;
    if (entry.find(needle) != std::wstring::npos) return true;
  }
  return false;
}

bool PrepareInstall(IInstallWindow& window) {
  const ConfigureFields config = window.Configure().Snapshot();
  CSingleUserLog& events = window.UserLog();
  // The space check runs only for a configuration loaded from a server reply, because only then is
  // m_llFilesize known.
  if (config.m_nLoadState == CConfigure::kLoaded && config.m_nLoadSource == CConfigure::kFromReply) {
    std::uint64_t free = 0;
    int r = EnoughFreeSpace(window, true, config.m_llFilesize, free);
    // Only -2 is retried, because relocating the install path cannot help a full temporary drive.
    // A -1 result, or a second -2, reaches message box 11 below.
    if (r == -2) {
      RelocateInstallPath(window);
      r = EnoughFreeSpace(window, true, config.m_llFilesize, free);
      if (r == -2) {
        events.AddUserLog("Other", "FlowError", "DL008");
        events.AddUserLog("Other", "NoEnoughSpace", "install_" + std::to_string(free));
      }
    }
    if (r != 1) {
      window.ShowMessageBox(11);
      return false;
    }
  }
  // The directory is read again here, so a relocation made above is included.
  const std::wstring dir = CurrentInstallDirectory(window);
  // A double quote cannot be handed to the product installer inside its quoted /DIR value; such a
  // folder is refused like one that cannot be created, and so is no folder at all (a product name
  // that is not one plain name).
  const bool usable = !dir.empty() && dir.find(L'"') == std::wstring::npos;
  if (usable) kv::platform::CreateFolders(Narrow(dir));
  std::error_code ec;
  // The is_directory check also catches a creation that failed. The error_code overload keeps a
  // file-system error from throwing; the error simply counts as no directory.
  if (!usable || !std::filesystem::is_directory(Narrow(dir), ec)) {
    events.AddUserLog("Other", "FlowError", "DL009");
    window.ShowMessageBox(4);
    return false;
  }
  events.AddUserLog_funnelKV("Download", "DownloadEnvReady", "", "");
  // A pending rename only adds an event; it does not stop the installation.
  if (HasPendingFileRename(dir)) events.AddUserLog("Other", "ProcessNeedRestartSign", "");

  std::wstring namingUrl, labelName;
  window.ConfigureLabels().FindLabel("Extra_download_url", namingUrl);
  window.ConfigureLabels().FindLabel("Software_name", labelName);
  // The folder name is derived from the label values of the configuration file, while the base URL
  // comes from the loaded configuration snapshot.
  const std::wstring folder = MakeDownloadFolder(config.m_strExtraDownloadUrl, PackageBaseName(namingUrl, labelName));
  window.State().SetDownloadFolder(folder, config.m_strSoftwareName);
  return true;
}

std::string ProductServiceName(int softwareId) {
  if (softwareId == 6) return "KestravianWinAdService";
  if (softwareId == 105) return "KestravianDataRecoveryService";
  return std::string();
}

// The service is queried again after the stop request.
int StopProductService(IInstallWindow& window) {
  const std::string service = ProductServiceName(window.Configure().Snapshot().m_nSoftwareId);
  if (service.empty()) return 0;
  // The order of these steps decides the code: for example, a service that cannot be queried gives
  // 3 before NotFound could give 2.
  if (!kv::platform::ServiceManagerAvailable()) return 1;
  using kv::platform::ServiceState;
  ServiceState state = ServiceState::Unknown;
  if (!kv::platform::QueryService(service, state)) return 3;
  if (state == ServiceState::NotFound) return 2;
  // A service that is already stopped, or in any other non-running state, counts as nothing to do.
  if (state != ServiceState::Running) return 0;
  if (!kv::platform::RequestServiceStop(service)) return 4;
  // The manager gives no wait hint; look again every half second, within the bound.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(window.State().limits.serviceStopWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!kv::platform::QueryService(service, state)) break;
    if (state == ServiceState::Stopped || state == ServiceState::NotFound) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Returns 0 however the wait ended: stopped, gone, failed query, or deadline reached.
  return 0;
}

std::wstring UninstallKeyOf(const std::wstring& softwareName) {
  // An empty name would make the Uninstall root itself the counter's key, a "\" another key.
  if (!kv::util::IsPlainPathComponent(softwareName)) return std::wstring();
  return kUninstallRoot + softwareName;
}

bool ReadUninstallValue(const std::wstring& softwareName, const std::wstring& name, std::wstring& text) {
  const std::wstring key = UninstallKeyOf(softwareName);
  // An invalid name or a missing key fails before any value is read. In that case `text` is left
  // unchanged.
  if (key.empty() || !kv::platform::RegistryKeyExists(RegRoot::LocalMachine, key)) return false;
  std::wstring value;
  if (!kv::platform::RegistryReadString(RegRoot::LocalMachine, key, name, value)) return false;
  // An overlong value is rejected rather than cut, so `text` is never set to a partial string.
  if (value.size() > kMaxValueChars) return false;
  text = value;
  return true;
}

bool WriteUninstallValue(const std::wstring& softwareName, const std::wstring& name, const std::wstring& text) {
  const std::wstring key = UninstallKeyOf(softwareName);
  if (key.empty()) return false;
  return kv::platform::RegistryWriteString(RegRoot::LocalMachine, key, name, text);
}

bool IsRequestTooMuchTimes(const std::wstring& softwareName) {
  std::wstring text;
  if (!ReadUninstallValue(softwareName, L"RequestTooMuchTimes", text)) return false;
  return LeadingNumber(Narrow(text)) >= kTooManyRequests;
}

bool CountRequestTooMuchTimes(const std::wstring& softwareName) {
  std::wstring text;
  int n = 0;
  if (ReadUninstallValue(softwareName, L"RequestTooMuchTimes", text)) n = LeadingNumber(Narrow(text));
  // Anything below 1 (absent, unreadable, non-numeric or 0) restarts at 1; 3 becomes 4, which
  // IsRequestTooMuchTimes then reports.
  const int count = n >= 1 ? n + 1 : 1;
  return WriteUninstallValue(softwareName, L"RequestTooMuchTimes", std::to_wstring(count));
}

}  // namespace kv::install
