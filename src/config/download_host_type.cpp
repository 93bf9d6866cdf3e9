// The download-host kind of a URL, for the install worker's telemetry.
#include "config/download_host_type.h"

#include "config/configure.h"
#include "platform/paths.h"
#include "util/url.h"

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

}  // namespace

namespace kv::config {

std::wstring AliCdnHost1() {
  return Widen(LowerAscii(kv::platform::ReadAppSetting("CdnHosts", "AliCdnHost1", "dl-ali.kestravian.com")));
}
std::wstring AliCdnHost2() {
  return Widen(LowerAscii(kv::platform::ReadAppSetting("CdnHosts", "AliCdnHost2", "download-ali.kestravian.com")));
}
std::wstring AwsCdnHost() {
  return Widen(LowerAscii(kv::platform::ReadAppSetting("CdnHosts", "AwsCdnHost", "d1k7v3x9aws.cloudfront.net")));
}

}  // namespace kv::config

int CConfigure::GetDownloadHostType(std::wstring url) const {
  using namespace kv::config;
  const std::wstring host = FuntionImpl::GetDownloadHost(url);
  if (host.size() < 2) return kHostOwnCdn;
  if (host.rfind(L"dl.", 0) == 0 || host.rfind(L"cdn.", 0) == 0) return kHostOwnCdn;
  if (host == AliCdnHost1() || host == AliCdnHost2()) return kHostAliCdn;
  if (host.find(L"ali") != std::wstring::npos) return kHostAliCdn;
  if (host == AwsCdnHost()) return kHostAwsCdn;
  return kHostOther;
}
