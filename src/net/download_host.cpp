#include "net/download_host.h"

#include "platform/paths.h"
#include "util/log.h"

#include <cstdlib>
#include <cwctype>
#include <vector>

namespace {

std::wstring Widen(const std::string& text) {
  // Host names are ASCII; anything else is kept byte by byte, which only affects comparisons
  // with configured names that are themselves ASCII.
  return std::wstring(text.begin(), text.end());
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// "scheme://user:secret@host:port/..." -> "scheme://***@host:port/...": a proxy address may carry
// a password, which must not reach the log.
std::string WithoutCredentials(const std::string& address) {
  const std::size_t start = address.find("://");
  const std::size_t hostStart = start == std::string::npos ? 0 : start + 3;
  const std::size_t at = address.rfind('@');
  if (at == std::string::npos || at < hostStart) return address;
  const std::size_t slash = address.find('/', hostStart);
  if (slash != std::string::npos && slash < at) return address;
  return address.substr(0, hostStart) + "***" + address.substr(at);
}

std::string EnvVar(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (v == nullptr || *v == '\0') v = std::getenv(upper);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

namespace FuntionImpl {

std::wstring GetDownloadHost(const std::wstring& url) {
  if (url.empty()) return L"";
  const std::size_t dot = url.find(L'.');
  if (dot == std::wstring::npos) return L"";
  const std::size_t slashAfter = url.find(L'/', dot);
  if (slashAfter == std::wstring::npos) return L"";
  const std::size_t slashBefore = url.rfind(L'/', dot);
  if (slashBefore == std::wstring::npos) return L"";
  std::wstring host = url.substr(slashBefore + 1, slashAfter - slashBefore - 1);
  for (wchar_t& c : host) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return host;
}

int GetIEProxyConfig() {
  // The environment is always readable: the query "succeeds" with error code 0.
  LOG(INFO) << " Get proxy: " << 1 << ", " << 0;
  int result = 0;
  const std::string autoConfig = EnvVar("auto_proxy", "AUTO_PROXY");
  if (!autoConfig.empty()) {
    result = 1;
    LOG(INFO) << " Proxy info1: " << WithoutCredentials(autoConfig);
  }
  std::string servers;
  const std::vector<std::pair<const char*, std::string>> kinds = {
      {"http=", EnvVar("http_proxy", "HTTP_PROXY")},
      {"https=", EnvVar("https_proxy", "HTTPS_PROXY")},
      {"ftp=", EnvVar("ftp_proxy", "FTP_PROXY")},
      {"", EnvVar("all_proxy", "ALL_PROXY")},
  };
  for (const auto& [prefix, value] : kinds) {
    if (value.empty()) continue;
    if (!servers.empty()) servers += ";";
    servers += prefix + WithoutCredentials(value);
  }
  if (!servers.empty()) {
    result = 2;
    LOG(INFO) << " Proxy info2: " << servers;
  }
  const std::string bypass = EnvVar("no_proxy", "NO_PROXY");
  if (!bypass.empty()) LOG(INFO) << " Proxy info3: " << bypass;
  return result;
}

}  // namespace FuntionImpl

namespace kv::net {

std::wstring AliCdnHost1() {
  return Widen(LowerAscii(kv::platform::ReadAppSetting("CdnHosts", "AliCdnHost1", "dl-ali.kestravian.com")));
}
std::wstring AliCdnHost2() {
  return Widen(LowerAscii(kv::platform::ReadAppSetting("CdnHosts", "AliCdnHost2", "download-ali.kestravian.com")));
}
std::wstring AwsCdnHost() {
  return Widen(LowerAscii(kv::platform::ReadAppSetting("CdnHosts", "AwsCdnHost", "d1k7v3x9aws.cloudfront.net")));
}

int ClassifyDownloadHost(const std::wstring& url) {
  const std::wstring host = FuntionImpl::GetDownloadHost(url);
  if (host.size() < 2) return kHostOwnCdn;
  if (host.rfind(L"dl.", 0) == 0 || host.rfind(L"cdn.", 0) == 0) return kHostOwnCdn;
  if (host == AliCdnHost1() || host == AliCdnHost2()) return kHostAliCdn;
  if (host.find(L"ali") != std::wstring::npos) return kHostAliCdn;
  if (host == AwsCdnHost()) return kHostAwsCdn;
  return kHostOther;
}

}  // namespace kv::net
