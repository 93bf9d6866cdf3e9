// Where the package and the log go on disk, and what the package file is called.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"

namespace kv::install {

// Names derived from the naming URL (the "Extra_download_url" label of the configuration file).

// The text after the last "/" up to the first "." after it; `softwareName` when the URL has no "/"
// or no "." after the last one.
std::wstring PackageBaseName(const std::wstring& namingUrl, const std::wstring& softwareName);
// The text after the last "/" (the whole URL when there is none) up to its last "." (the whole rest
// when there is none).
std::wstring PackageStem(const std::wstring& namingUrl);
// ".exe" when the URL ends with ".exe", otherwise ".apk".
std::wstring PackageKind(const std::wstring& namingUrl);
// stem + "_" + version + kind, e.g. "vexel_editor_1.0.0.0.exe".
std::wstring PackageFileNameWithVersion(const std::wstring& namingUrl, const std::wstring& softwareVersion);
// stem + "_" + run timestamp + kind, e.g. "vexel_editor_20261214093010123.exe".
std::wstring PackageFileNameOfRun(const std::wstring& namingUrl, const std::wstring& runTimestamp);

// The run timestamp: 17 digits, year to millisecond ("%.4d%.2d%.2d%.2d%.2d%.2d%.3d").
std::wstring FormatRunTimestamp(const kv::platform::LocalTime& time);
std::wstring RunTimestampNow();

// Folders. `tempDir` and `desktopDir` end with "/" (kv::platform::TempDir, DesktopDir).

// The temporary folder when `configExtraUrl` (the configuration's Extra_download_url) ends with
// ".exe", else the desktop folder; then the package base name; no trailing "/".
std::wstring DownloadFolderPath(const std::wstring& configExtraUrl, const std::wstring& baseName,
                                const std::wstring& tempDir, const std::wstring& desktopDir);
// The same on this machine, created with every missing parent. Always returns the path: when the
// creation fails, later writes into the folder fail on their own.
std::wstring MakeDownloadFolder(const std::wstring& configExtraUrl, const std::wstring& baseName);

// The temporary folder, the package base name and "/", created with every missing parent. False
// when the temporary folder is unknown (not an absolute path) or the folder cannot be created (then
// the path is still returned in `folder`).
bool MakeTempDownloadFolder(const std::wstring& baseName, std::wstring& folder);

// The log file of this run: download folder + "/" + the package file name of this run with its
// last four characters (".exe" / ".apk") replaced by ".log".
std::wstring LogFilePath(const std::wstring& downloadFolder, const std::wstring& namingUrl,
                         const std::wstring& runTimestamp);

// The install directory handed to the product installer: the install-path text with every "\\"
// made a "/", then "/" and the product folder name appended unless the text already contains it.
// Empty when the product folder name is not one plain path component (kv::util::IsPlainPathComponent):
// the product is never installed outside its own folder.
std::wstring InstallDirectory(const std::wstring& installPathText, const std::wstring& productFolderName);

// The package URL to use: the first URL of the list that is not CDN-style (logged as " UrlUsed: "),
// or the empty text (" checkRemotePath fail: -1"). `isForbidCdn` (the failure counter's state) is
// only logged.
std::wstring checkRemotePath(const std::vector<std::wstring>& urls, int mode, bool isForbidCdn);

// Deletes the package (the file name with version in the temporary download folder, which ends
// with "/") and its task-info file beside it. Missing files are not an error.
void DiscardPackage(const std::wstring& tempDownloadFolder, const std::wstring& packageFileNameWithVersion);

}  // namespace kv::install
