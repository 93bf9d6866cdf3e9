#include "install/locations.h"

#include <cstdio>
#include <filesystem>

#include "platform/shell_folders.h"
#include "util/log.h"
#include "util/path_component.h"
#include "util/url.h"
#include "util/text.h"

namespace kv::install {
namespace {

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::wstring Widen(const std::string& text) { return FuntionImpl::Utf8ToWide(text); }
std::string Narrow(const std::wstring& text) { return FuntionImpl::WideToUtf8(text); }

}  // namespace

std::wstring PackageBaseName(const std::wstring& namingUrl, const std::wstring& softwareName) {
  const std::size_t slash = namingUrl.rfind(L'/');
  if (slash == std::wstring::npos) return softwareName;
  const std::size_t dot = namingUrl.find(L'.', slash + 1);
  if (dot == std::wstring::npos) return softwareName;
  return namingUrl.substr(slash + 1, dot - slash - 1);
}

std::wstring PackageStem(const std::wstring& namingUrl) {
  const std::size_t slash = namingUrl.rfind(L'/');
  const std::wstring file = slash == std::wstring::npos ? namingUrl : namingUrl.substr(slash + 1);
  const std::size_t dot = file.rfind(L'.');
  return dot == std::wstring::npos ? file : file.substr(0, dot);
}

std::wstring PackageKind(const std::wstring& namingUrl) { return EndsWith(namingUrl, L".exe") ? L".exe" : L".apk"; }

std::wstring PackageFileNameWithVersion(const std::wstring& namingUrl, const std::wstring& softwareVersion) {
  // The version comes from the server's reply: it must not be able to name another folder.
  std::wstring version = softwareVersion;
  for (wchar_t& c : version) {
    if (c == L'/' || c < 0x20 || c == 0x7f) c = L'_';
  }
  return PackageStem(namingUrl) + L"_" + version + PackageKind(namingUrl);
}

std::wstring PackageFileNameOfRun(const std::wstring& namingUrl, const std::wstring& runTimestamp) {
  return PackageStem(namingUrl) + L"_" + runTimestamp + PackageKind(namingUrl);
}

std::wstring FormatRunTimestamp(const kv::platform::LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4d%.2d%.2d%.2d%.2d%.2d%.3d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  return Widen(text);
}

std::wstring RunTimestampNow() { return FormatRunTimestamp(kv::platform::LocalTimeNow()); }

std::wstring DownloadFolderPath(const std::wstring& configExtraUrl, const std::wstring& baseName,
                                const std::wstring& tempDir, const std::wstring& desktopDir) {
  return (EndsWith(configExtraUrl, L".exe") ? tempDir : desktopDir) + baseName;
}

std::wstring MakeDownloadFolder(const std::wstring& configExtraUrl, const std::wstring& baseName) {
  const std::wstring folder = DownloadFolderPath(configExtraUrl, baseName, Widen(kv::platform::TempDir()),
                                                 Widen(kv::platform::DesktopDir()));
  kv::platform::CreateFolders(Narrow(folder));
  return folder;
}

bool MakeTempDownloadFolder(const std::wstring& baseName, std::wstring& folder) {
  const std::wstring temp = Widen(kv::platform::TempDir());
  folder = temp + baseName + L"/";
  // An unknown temporary folder must not become a folder relative to wherever this process runs.
  if (temp.empty() || temp.front() != L'/') return false;
  return kv::platform::CreateFolders(Narrow(folder));
}

std::wstring LogFilePath(const std::wstring& downloadFolder, const std::wstring& namingUrl,
                         const std::wstring& runTimestamp) {
  std::wstring name = PackageFileNameOfRun(namingUrl, runTimestamp);
  name.replace(name.size() - 4, 4, L".log");  // the kind is always four characters
  return downloadFolder + L"/" + name;
}

std::wstring InstallDirectory(const std::wstring& installPathText, const std::wstring& productFolderName) {
  // The folder name may come from the server: an empty one would install into the root itself (and
  // "contains" would always hold), "../x" beside it. No such name gives an install directory.
  if (!kv::util::IsPlainPathComponent(productFolderName)) return std::wstring();
  std::wstring dir = installPathText;
  FuntionImpl::ReplaceAll(dir, L"\\", L"/");
  if (dir.find(productFolderName) == std::wstring::npos) {
    if (dir.empty() || dir.back() != L'/') dir += L"/";
    dir += productFolderName;
  }
  return dir;
}

std::wstring checkRemotePath(const std::vector<std::wstring>& urls, int mode, bool isForbidCdn) {
  (void)mode;  // one selection exists: the first origin URL
  LOG(INFO) << " isForbidCDN: " << (isForbidCdn ? 1 : 0);
  for (const std::wstring& url : urls) {
    if (FuntionImpl::IsCdnUrl(url)) continue;
    LOG(INFO) << " UrlUsed: " << Narrow(url);
    return url;
  }
  LOG(INFO) << " checkRemotePath fail: " << -1;
  return std::wstring();
}

void DiscardPackage(const std::wstring& tempDownloadFolder, const std::wstring& packageFileNameWithVersion) {
  std::error_code ec;
  const std::string package = Narrow(tempDownloadFolder + packageFileNameWithVersion);
  std::filesystem::remove(package, ec);
  std::filesystem::remove(package + ".xml", ec);
}

}  // namespace kv::install
