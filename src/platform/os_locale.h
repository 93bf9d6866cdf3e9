// Where the installer runs: the operating-system name, the user's interface language (as a
// Windows language identifier, which is what the telemetry labels and the language default are
// keyed on), the user's region and the installer language to start with.
//
// On Linux the interface language and the region come from the locale of the messages
// (LC_ALL, then LC_MESSAGES, then LANG, as the C library picks them); the OS name comes from
// /etc/os-release and the kernel release. Tests replace these inputs with SetOsFactsForTesting.
#pragma once

#include "platform/enum_language.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// The raw inputs of the lookups below.
struct OsFacts {
  std::string locale;         // e.g. "en_GB.UTF-8"; empty when none of the variables is set
  std::string osReleaseText;  // the text of /etc/os-release (empty when missing)
  std::string kernelRelease;  // e.g. "6.1.0-18-amd64" (empty when unknown)
};

// The inputs as the running system gives them, or the test override when one is set.
OsFacts CurrentOsFacts();
// Replaces the inputs for the whole process; std::nullopt goes back to the real system.
void SetOsFactsForTesting(std::optional<OsFacts> facts);

// Maps a POSIX locale name ("language[_TERRITORY][.codeset][@modifier]") to the Windows language
// identifier of the same language and country. A known language in an unknown country gives the
// language's main identifier; "C", "POSIX" and an empty locale give 0x0409 (English, United
// States, the base language of the system); a language Windows has no identifier for in our
// tables gives 0 (neutral).
std::uint16_t LangIdFromLocale(std::string_view locale);
// The territory of a locale name as two upper-case letters ("en_GB.UTF-8" gives "GB"); empty
// when the name has no two-letter territory.
std::string TerritoryFromLocale(std::string_view locale);
// "PRETTY_NAME" of an os-release text (else "NAME" and "VERSION"), followed by ", Linux " and the
// kernel release when that is known. Empty when both inputs are empty.
std::string OsNameFromFacts(const std::string& osReleaseText, const std::string& kernelRelease);

}  // namespace kv::platform

namespace FuntionImpl {

// The name of the operating system, for telemetry labels. "Windows 11" when the registry stand-in
// records a Windows 11 build (IsWindows11), else the Linux name of OsNameFromFacts.
std::string GetOSName();
// True when "CurrentBuild" (or "CurrentBuildNumber") under the machine's
// "SOFTWARE\WOW6432Node\Microsoft\Windows NT\CurrentVersion" (or without WOW6432Node) in the
// registry stand-in holds a build of 22000 or more. On a Linux machine nothing writes that key,
// so this is false there.
bool IsWindows11();
// The name ("language_country") of the user's interface language.
std::string GetUILanguageName();
// The table behind GetUILanguageName: 0 "Neutral_Neutral", 0x0400 "Default_Default", the 141
// named identifiers, and "0x%.4x_0x%.4x" for any other identifier.
std::string UILanguageNameOf(std::uint16_t langId);
// The installer language that matches the user's interface language.
EnumLanguage GetDefaultLanguage();
// The 64-row table behind GetDefaultLanguage; identifiers not listed give English.
EnumLanguage DefaultLanguageOf(std::uint16_t langId);
// The user's country as two upper-case letters (empty when the locale names none). Writes
// " System Region info is : " and the code to the diagnostic log.
std::wstring GetSystemRegion();

}  // namespace FuntionImpl
