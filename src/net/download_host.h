// Classification of download hosts and the proxy report of the install flow.
#pragma once

#include <string>

namespace FuntionImpl {

// The host part of a wide URL, lower-cased (a port after the host stays part of it); empty when
// it cannot be found: the text between the last "/" before the first "." and the first "/" after it.
std::wstring GetDownloadHost(const std::wstring& url);

// Logs the user's proxy settings (" Get proxy: ", " Proxy info1: " / "2" / "3") and returns 0 (none),
// 1 (an automatic configuration URL is set) or 2 (a proxy server is set; wins over 1).
// On this system the settings are the proxy environment variables: auto_proxy (configuration
// URL), http_proxy / https_proxy / ftp_proxy / all_proxy (servers) and no_proxy (bypass list),
// lower case first, then upper case. Credentials inside an address are never logged.
int GetIEProxyConfig();

}  // namespace FuntionImpl

namespace kv::net {

// Kinds returned by the host classification.
enum DownloadHostKind : int {
  kHostOwnCdn = 10,   // "dl." / "cdn." hosts, and host texts shorter than 2 characters
  kHostOther = 11,
  kHostAliCdn = 12,   // one of the two configured Alibaba-Cloud CDN hosts, or any host containing "ali"
  kHostAwsCdn = 13,   // the configured AWS-CDN host
};

// The three CDN host names, settings of section [CdnHosts] ("AliCdnHost1", "AliCdnHost2",
// "AwsCdnHost") in kv_settings.ini, compared with the lower-cased host.
std::wstring AliCdnHost1();
std::wstring AliCdnHost2();
std::wstring AwsCdnHost();

// The classification itself; CConfigure::GetDownloadHostType answers with it.
int ClassifyDownloadHost(const std::wstring& url);

}  // namespace kv::net
