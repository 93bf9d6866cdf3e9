/*
 * Builds the command-line switches handed to the product installer and stores the chosen UI
 * language where the installed product reads it. Every path placed in a line passes through Quote
 * first, and a value that cannot be quoted refuses the whole line. The language value comes from
 * InstallerLangValue, the channel value from ChannelValue, and the optional log path from
 * InstallerLogFolder and InstallerLogName. RecordInstalledLanguage chooses among three registry
 * targets by downloader id.
 */
#include "install/command_line.h"

#include <cstdio>

#include "platform/process.h"
#include "platform/registry.h"
#include "util/log.h"
#include "util/path_component.h"
#include "util/text.h"

namespace kv::install {
namespace {

using kv::platform::RegRoot;

constexpr const wchar_t* kInnoCodes[20] = {L"en", L"ja", L"zhcn", L"es", L"de", L"fr", L"ru",
                                           L"pt", L"ar", L"it", L"zhtw", L"ko", L"nl", L"id",
                                           L"tr", L"hi", L"th", L"my", L"se", L"cz"};

// The platform quoting works on UTF-8, so the value is converted there and back. On failure `out`
// is left unchanged.
bool Quote(const std::wstring& value, std::wstring& out) {
  std::string quoted;
  if (!kv::platform::QuoteWindowsArgument(FuntionImpl::WideToUtf8(value), quoted)) return false;
  out = FuntionImpl::Utf8ToWide(quoted);
  return true;
}

bool IsJpProduct(int downloaderId) {
  return downloaderId >= 117 && downloaderId <= 125 && downloaderId != 121;
}

}  // namespace

std::wstring InnoLanguageCode(int uiLanguage) {
  // The bounds match the 20 table entries; any other index, negative included, falls back to "en".
  return uiLanguage >= 0 && uiLanguage < 20 ? kInnoCodes[uiLanguage] : L"en";
}

std::wstring InstallerLangValue(int uiLanguage, int downloaderId) {
  // Only language 1 is changed: id 118 gives "jp", while 121 falls through to the table's entry at
  // index 1.
  if (uiLanguage == 1 && IsJpProduct(downloaderId)) return L"jp";
  return InnoLanguageCode(uiLanguage);
}

std::wstring ChannelValue(bool channelTracking, const std::wstring& ownPath) {
  if (!channelTracking) return L"null";
  // A path with no "/" is taken whole as the name.
  const std::size_t slash = ownPath.rfind(L'/');
  const std::wstring name = slash == std::wstring::npos ? ownPath : ownPath.substr(slash + 1);
  if (name.find(L'_') == std::wstring::npos) return L"null";
  std::wstring quoted;
  // Any name that cannot be quoted falls back to the same "null" as a name without "_".
  if (!Quote(name, quoted)) return L"null";
  return L"\"" + quoted + L"\"";
}

std::wstring InstallerLogName(const std::wstring& softwareName, const kv::platform::LocalTime& t) {
  std::wstring name = softwareName;
  for (wchar_t& c : name) {
    // Only "/" and control characters are replaced; other characters of the name are kept.
    if (c == L'/' || c < 0x20 || c == 0x7f) c = L'_';
  }
  wchar_t stamp[64];
  // Each field is zero-padded to its minimum width, so a month of 3 prints as "03".
  std::swprintf(stamp, 64, L"_Setup_%.4d%.2d%.2d%.2d%.2d%.2d.log", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return name + stamp;
}

std::optional<std::wstring> InstallerLogFolder(const std::wstring& tempDir) {
  // Only a leading "/" counts as absolute here.
  if (tempDir.empty() || tempDir.front() != L'/') return std::nullopt;
  return tempDir;
}

bool BuildMainCommandLine(const MainLineInput& in, std::wstring& line) {
  std::wstring dir;
  // The trailing "/" is added before quoting, so the quoted /DIR value ends with a separator.
  if (in.installDir.empty() || !Quote(in.installDir + L"/", dir)) return false;
  std::wstring out = L" /VERYSILENT /SP- /NORESTART /DIR=\"" + dir + L"\" /LANG=" +
                     InstallerLangValue(in.uiLanguage, in.downloaderId);
  // A missing or relative temporary folder leaves out only the /LOG part, but a log path that
  // cannot be quoted refuses the whole line.
  if (in.tempDir && InstallerLogFolder(*in.tempDir)) {
    std::wstring log;
    if (!Quote(*in.tempDir + InstallerLogName(in.softwareName, in.now), log)) return false;
    out += L" /LOG=\"" + log + L"\"";
  }
  // The channel is appended unquoted, because ChannelValue has already quoted it.
  out += L" /sptrack " + in.channel;
  // `line` is assigned only here, so every false return above leaves it unchanged.
  line = std::move(out);
  return true;
}

bool BuildSubProgramCommandLine(const std::wstring& installDir, const std::wstring& folderName,
                                const std::wstring& packagePath, const std::wstring& langValue,
                                const std::wstring& channel, std::wstring& line) {
  if (installDir.empty()) return false;
  std::wstring dir, log;
  // Both values are quoted before `line` is assigned, so a failure leaves it unchanged.
  if (!Quote(installDir + L"/" + folderName, dir) || !Quote(packagePath + L".install.log", log)) return false;
  line = L" /VERYSILENT /SP- /NORESTART /DIR=\"" + dir + L"\" /LANG=" + langValue + L" /LOG=\"" + log +
         L"\" /sptrack " + channel;
  return true;
}

bool RecordInstalledLanguage(int uiLanguage, int downloaderId, const std::wstring& softwareName) {
  // Language 2 is written as "Chinese", and every other language as "English".
  if (downloaderId == 104) {
    return kv::platform::RegistryWriteString(RegRoot::CurrentUser, kLanguageKey104, L"kCurrentLanguage",
                                             uiLanguage == 2 ? L"Chinese" : L"English");
  }
  if (downloaderId >= 113 && downloaderId <= 115) {
    static constexpr const wchar_t* kLang[11] = {L"en_US", L"ja_JP", L"zh_CN", L"es_ES", L"de_DE", L"fr_FR",
                                                 L"ru_RU", L"pt_BR", L"en_US", L"en_US", L"zh_TW"};
    // Indexes 8 and 9, and any index outside 0 to 10, map to "en_US".
    const wchar_t* value = uiLanguage >= 0 && uiLanguage < 11 ? kLang[uiLanguage] : L"en_US";
    return kv::platform::RegistryWriteString(RegRoot::CurrentUser, kLanguageKey113, L"Lang", value);
  }
  // The product name comes from the server reply; anything but one plain name (a "\", nothing at
  // all) would name another key.
  if (const char* problem = kv::util::PathComponentProblem(softwareName)) {
    LOG(INFO) << " RecordInstalledLanguage: unusable product name (" << problem << "), nothing written";
    return false;
  }
  std::wstring key;
  // The WOW6432Node Uninstall key is checked first, so when both keys exist the entry goes under
  // that one.
  if (kv::platform::RegistryKeyExists(RegRoot::LocalMachine,
                                      L"SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall")) {
    key = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + softwareName + L"}_is1";
  } else if (kv::platform::RegistryKeyExists(RegRoot::LocalMachine,
                                             L"SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall")) {
    key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + softwareName + L"}_is1";
  } else {
    // With neither Uninstall key present, nothing is written.
    return false;
  }
  return kv::platform::RegistryWriteString(RegRoot::LocalMachine, key, L"Inno Setup: Language",
                                           InnoLanguageCode(uiLanguage));
}

}  // namespace kv::install
