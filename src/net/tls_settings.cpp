#include "net/tls_settings.h"

#include "platform/paths.h"

#include <cctype>
#include <cstring>
#include <mutex>

namespace kv::net {

namespace {
std::mutex g_bundleMutex;
std::string g_processBundle;
}  // namespace

void SetCaBundleForProcess(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_bundleMutex);
  g_processBundle = path;
}

std::string ConfiguredCaBundle() {
  {
    std::lock_guard<std::mutex> lock(g_bundleMutex);
    if (!g_processBundle.empty()) return g_processBundle;
  }
  return kv::platform::ReadAppSetting("Security", "CaBundle", "");
}

CURLcode RestrictToHttp(CURL* curl) {
  if (curl == nullptr) return CURLE_FAILED_INIT;
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  return rc;
}

bool IsHttpUrl(const std::string& url) {
  auto startsWith = [&url](const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (url.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

CURLcode ApplyTlsSettings(CURL* curl) {
  if (curl == nullptr) return CURLE_FAILED_INIT;
  CURLcode rc = RestrictToHttp(curl);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string bundle = ConfiguredCaBundle();
  // libcurl copies the text, so the temporary may go.
  if (rc == CURLE_OK && !bundle.empty()) rc = curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
  return rc;
}

}  // namespace kv::net
