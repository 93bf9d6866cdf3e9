// Starting the installed product (and a toolkit's sub-program) after a successful installation.
#pragma once

#include <cstdint>
#include <string>

#include "install/install_window.h"

class CSingleUserLog;

namespace FuntionImpl {

// True when the product needs a newer .NET Framework than the one the machine reports: the
// "NetFrameworkVersion" of the "[Settings]" section of `installDir`/NetFrameCheck.db compared part
// by part with the registry's "Version" under "SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Client"
// (absent counts as 0.0.0.0). False when the file names no version.
bool WillShowNetFrameCheck(std::wstring installDir);

// The four-part comparison used above: true when `installed` is older than `needed`.
bool IsOlderVersion(const std::wstring& installed, const std::wstring& needed);

// Starts the product. `mainExe` and `subExe` are paths enclosed in double quotes (a pair of quotes
// when not found); a sub-program counts only when its text is longer than 6 characters and is
// started `subDelayMs` after the main program. admin 0 starts the program as an ordinary program of
// the desktop session; any other value as a child of this process in its own folder. 0 started, -1
// failed (with the log line and the "StartWindowError" event). Nothing started is waited for.
int StartTargetMainExe(std::wstring mainExe, int admin, std::wstring subExe, CSingleUserLog* userLog = nullptr,
                       std::int64_t subDelayMs = 2000);

}  // namespace FuntionImpl

namespace kv::install {

// The product's main executable below the install directory (empty when not found, when no
// product description is loaded, or when the product name or Process_name is not one plain path
// component), and, for a toolkit build with exactly one downloaded sub-program and StartSubProgram
// set, that sub-program's executable and id (else left as they are; also when its folder or file
// name is not one plain path component).
std::wstring GetMainExe(IInstallWindow& window, std::wstring& subExe, int& subId);

}  // namespace kv::install
