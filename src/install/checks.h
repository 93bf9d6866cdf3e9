// The checks that run before an installation starts: the product must not be running, the disks
// must have room, the install directory must be creatable, the product's service is stopped. Also
// the failure counter "RequestTooMuchTimes" kept in the product's uninstall entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "install/install_window.h"

namespace kv::install {

// --- Space ---------------------------------------------------------------------------------------

// What the space rule is computed from. A free-bytes figure is absent when its query failed.
struct SpaceFacts {
  std::optional<std::uint64_t> tempFree;     // the drive of the temporary folder
  std::optional<std::uint64_t> installFree;  // the drive of the install directory
  bool sameDrive = false;                    // both on one mounted filesystem
};

struct SpaceVerdict {
  int result = 1;                 // 1 enough, -1 temporary drive too small, -2 install drive too small
  std::uint64_t free = 0;         // the free bytes of the drive found too small
  std::uint64_t need = 0;         // what that drive was compared with
};

// The space rule: not enough when free <= need. The temporary drive needs the package size (only
// when `checkTemp`); the install drive needs it three times when it is the temporary drive too (and
// `checkTemp`), else twice. A size of 0 (or less) always passes; a failed query passes its step.
SpaceVerdict EvaluateSpace(bool checkTemp, std::int64_t size, const SpaceFacts& facts);

// The facts for this machine: the temporary folder and `installDir` (a folder that may not exist
// yet is measured at its nearest existing parent).
SpaceFacts MeasureSpace(const std::wstring& installDir);

// The install directory the window shows now (the edit box text and the product folder name).
std::wstring CurrentInstallDirectory(IInstallWindow& window);

// EnoughFreeSpace: EvaluateSpace on this machine with logs, and for -1 the events "DL008" and
// "NoEnoughSpace" ("download_" + free). `free` is set on -1 and -2 only.
int EnoughFreeSpace(IInstallWindow& window, bool checkTemp, std::int64_t size, std::uint64_t& free);

// Moves the install-path text to the fixed drive with the most free space; always 1.
int RelocateInstallPath(IInstallWindow& window);

// --- Running product, install directory ---------------------------------------------------------

// True when no process runs the executable named Process_name (exact, case-sensitive comparison of
// the executable's file name). False after message box 3. A process list that cannot be read is
// logged and passes (the product is taken as not running).
bool AppIsRunning(IInstallWindow& window);

// True when a pending file rename (HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Control\Session
// Manager", "PendingFileRenameOperations") contains `directory` + "/" anywhere in its text.
bool HasPendingFileRename(const std::wstring& directory);

// The space check (with a server reply only), the creation of the install directory, the funnel
// record "DownloadEnvReady", the pending-rename report and the download folder. True when the
// installation may start; the window then selects its running page.
bool PrepareInstall(IInstallWindow& window);

// --- Product service ----------------------------------------------------------------------------

// The service of a product (by Software_id), or empty.
std::string ProductServiceName(int softwareId);

// Stops the product's service and waits for it to stop, at most `limits.serviceStopWaitMs`.
// 0 done or nothing to do (also when the machine has no service manager: nothing can run as a
// service then); 1 the manager cannot be asked; 2 the service is unknown; 3 its state cannot be
// read; 4 the stop was refused.
int StopProductService(IInstallWindow& window);

// --- Failure counter ----------------------------------------------------------------------------

// The counter's key: HKEY_LOCAL_MACHINE "SoftWare\Microsoft\Windows\CurrentVersion\Uninstall\" +
// the product name. Empty (every access fails) when the name is not one plain path component: empty,
// or holding a "\", it would name another key.
std::wstring UninstallKeyOf(const std::wstring& softwareName);
bool ReadUninstallValue(const std::wstring& softwareName, const std::wstring& name, std::wstring& text);
bool WriteUninstallValue(const std::wstring& softwareName, const std::wstring& name, const std::wstring& text);
// The counter is 4 or more.
bool IsRequestTooMuchTimes(const std::wstring& softwareName);
// Raises the counter (an absent or unreadable counter starts again at 1). True when stored.
bool CountRequestTooMuchTimes(const std::wstring& softwareName);

}  // namespace kv::install
