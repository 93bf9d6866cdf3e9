// The product installer's command lines (Inno Setup switches) and the language hand-over to the
// installed product.
#pragma once

#include <optional>
#include <string>

#include "platform/clock.h"

namespace kv::install {

// The Inno Setup language code of a UI language (EnumLanguage order); "en" for any other value.
std::wstring InnoLanguageCode(int uiLanguage);
// The code for " /LANG=": as above, except "jp" for Japanese with the downloader ids whose product
// installers expect it (117 to 125 without 121).
std::wstring InstallerLangValue(int uiLanguage, int downloaderId);

// The value after " /sptrack ": the installer's own file name (the part of `ownPath` after the
// last "/") in double quotes when channel tracking is on and the name contains "_"; otherwise
// "null". A name that cannot be quoted safely (it holds a double quote or a control character)
// also gives "null", so that it can never add a switch of its own.
std::wstring ChannelValue(bool channelTracking, const std::wstring& ownPath);

// "<name>_Setup_YYYYMMDDhhmmss.log". A "/" or control character in the product name becomes "_",
// so that the name from the server reply cannot move the log out of the temporary folder.
std::wstring InstallerLogName(const std::wstring& softwareName, const kv::platform::LocalTime& now);

// The folder for the installer's own log: `tempDir` when it is an absolute path, else none (the
// temporary folder is unknown; a relative log path would land wherever the installer runs).
std::optional<std::wstring> InstallerLogFolder(const std::wstring& tempDir);

struct MainLineInput {
  std::wstring installDir;   // without a trailing "/"; never empty
  int uiLanguage = 0;
  int downloaderId = 0;
  std::wstring softwareName;
  std::wstring channel;      // ChannelValue(...)
  std::optional<std::wstring> tempDir;  // with a trailing "/"; none when it cannot be determined
  kv::platform::LocalTime now;
};

// " /VERYSILENT /SP- /NORESTART /DIR="<dir>/" /LANG=<code>[ /LOG="<temp><log name>"] /sptrack <channel>".
// The line has no program name: the package path is given separately. False when a value cannot be
// placed between quotes without changing the meaning of the line (it holds a double quote or a
// control character); backslashes before a closing quote are doubled, so the value reads back as
// given. False too for an empty install directory ("/DIR" would name the root). The " /LOG=" part
// is left out when `tempDir` is absent or not an absolute path.
bool BuildMainCommandLine(const MainLineInput& input, std::wstring& line);

// " /VERYSILENT /SP- /NORESTART /DIR="<dir>/<folder>" /LANG=<code> /LOG="<package>.install.log" /sptrack <channel>".
// False, besides the quoting rule above, for an empty install directory.
bool BuildSubProgramCommandLine(const std::wstring& installDir, const std::wstring& folderName,
                                const std::wstring& packagePath, const std::wstring& langValue,
                                const std::wstring& channel, std::wstring& line);

// Writes the UI language for the installed product (its uninstaller speaks it too): a
// product-specific value for downloader ids 104 and 113 to 115, otherwise "Inno Setup: Language"
// in the uninstall entry "{<softwareName>}_is1" under HKEY_LOCAL_MACHINE. True when written.
bool RecordInstalledLanguage(int uiLanguage, int downloaderId, const std::wstring& softwareName);

// The product-specific keys of the two special hand-overs (HKEY_CURRENT_USER).
inline constexpr const wchar_t* kLanguageKey104 = L"SOFTWARE\\Kestravian\\WinAd";
inline constexpr const wchar_t* kLanguageKey113 = L"SOFTWARE\\Kestravian\\DataRecovery";

}  // namespace kv::install
