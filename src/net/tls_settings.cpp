#include "net/tls_settings.h"

#include "platform/paths.h"

namespace kv::net {

std::string ConfiguredCaBundle() { return kv::platform::ReadAppSetting("Security", "CaBundle", ""); }

CURLcode ApplyTlsSettings(CURL* curl) {
  if (curl == nullptr) return CURLE_FAILED_INIT;
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string bundle = ConfiguredCaBundle();
  // libcurl copies the text, so the temporary may go.
  if (rc == CURLE_OK && !bundle.empty()) rc = curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
  return rc;
}

}  // namespace kv::net
