// Transport security shared by every libcurl handle of the installer and of the reporting client:
// the protocols a handle may speak and the verification of the peer.
#pragma once

#include <curl/curl.h>

#include <string>

namespace kv::net {

// The CA bundle named by "[Security] CaBundle" in kv_settings.ini, or empty. Read at every call.
// A bundle given to SetCaBundleForProcess takes its place.
std::string ConfiguredCaBundle();

// Names the CA bundle for every later handle of this process, in place of the setting (a
// command-line tool's option); empty gives the setting back.
void SetCaBundleForProcess(const std::string& path);

// Limits `curl` to http and https, for the first request and for every redirect it follows:
// libcurl speaks many other protocols (file, dict, gopher, ...) that a server's Location must
// never reach. Returns the first failing option's code, else CURLE_OK.
CURLcode RestrictToHttp(CURL* curl);

// True when `url` starts with "http://" or "https://" (scheme compared case-insensitively).
bool IsHttpUrl(const std::string& url);

// RestrictToHttp, then peer and host-name verification on `curl` against the system trust store
// (kv::platform::FindSystemTrustStore: wherever this machine's distribution keeps it, not where
// libcurl was built) and, when a CA bundle is configured, that bundle in addition. Call it on
// every handle after curl_easy_reset and before the transfer. Returns the first failing option's
// code, else CURLE_OK.
CURLcode ApplyTlsSettings(CURL* curl);

// Words for a failed transfer's TLS result, naming the trust store in use: "the server's
// certificate is not trusted ..." for CURLE_PEER_FAILED_VERIFICATION and the like. Empty for a
// code that is not about TLS.
std::string DescribeTlsFailure(CURLcode code);

}  // namespace kv::net
