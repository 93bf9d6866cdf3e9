// The kinds of download host the install flow reports, and the CDN host names they are told by.
#pragma once

#include <string>

namespace kv::config {

// Kinds returned by CConfigure::GetDownloadHostType.
enum DownloadHostKind : int {
  kHostOwnCdn = 10,   // "dl." / "cdn." hosts, and host texts shorter than 2 characters
  kHostOther = 11,
  kHostAliCdn = 12,   // one of the two configured Alibaba-Cloud CDN hosts, or any host containing "ali"
  kHostAwsCdn = 13,   // the configured AWS-CDN host
};

// The three CDN host names, settings of section [CdnHosts] ("AliCdnHost1", "AliCdnHost2",
// "AwsCdnHost") in kv_settings.ini, lower-cased to compare with the lower-cased host.
std::wstring AliCdnHost1();
std::wstring AliCdnHost2();
std::wstring AwsCdnHost();

}  // namespace kv::config
