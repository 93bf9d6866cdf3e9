/*
 * Decides whether the installer may run in the user's country. The geolocation URL comes from a
 * Base64 setting or the built-in endpoint. CountryLookup::Resolve fetches it under the store's
 * lock and keeps the reported code, and IsNotSupport checks that code and the system region
 * against the configured forbidden countries.
 */
#include "remote/country_restriction.h"

#include <openssl/evp.h>

#include <vector>

#include "net/endpoints.h"
#include "net/libcurl_tool.h"
#include "platform/dev_flags.h"
#include "platform/paths.h"
#include "remote/json_read.h"
#include "telemetry/os_locale.h"
#include "util/log.h"
#include "util/text.h"

namespace kv::remote {

bool DecodeBase64(const std::string& text, std::string& out) {
  out.clear();
  // The length must be a multiple of 4, and only the Base64 alphabet and "=" may appear.
  // Whitespace and the URL-safe "-" and "_" are therefore refused.
  if (text.empty() || text.size() % 4 != 0) return false;
  for (const char c : text) {
    const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '/' || c == '=';
    if (!valid) return false;
  }
  // Three output bytes for every four input characters, plus one spare.
  std::vector<unsigned char> buffer(text.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  std::size_t length = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes; drop them.
  if (text.size() >= 1 && text[text.size() - 1] == '=') --length;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --length;
  // Example: 8 characters ending in "==" decode to 6 bytes, of which 4 are kept.
  out.assign(reinterpret_cast<const char*>(buffer.data()), length);
  return true;
}

std::string GeoJsonEndpointUrl() {
  const std::string encoded = kv::platform::ReadAppSetting("Endpoints", "GeoJsonBase64", "");
  if (!encoded.empty()) {
    std::string url;
    // The prefix test is case-sensitive. A decoded value that fails it falls back to the endpoint
    // setting after the log line.
    if (DecodeBase64(encoded, url) && (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0)) return url;
    LOG(INFO) << " GeoJsonBase64 setting is not a Base64 http(s) URL";
  }
  return kv::net::GeoJsonUrl();
}

bool CountryLookup::Resolve(CountryCodeStore& store) {
  // The lock is held across the network request, so a concurrent caller waits and then finds the
  // stored code.
  std::lock_guard<std::mutex> lock(store.m_lock);
  if (!store.m_code.empty()) return true;

  const std::string url = GeoJsonEndpointUrl();
  std::string body;
  CURLcode rc = CURLE_FAILED_INIT;
  {
    CLibcurlTool curl;
    rc = curl.httpGet(url.c_str(), body, false);
  }
  LOG(INFO) << "Get IP address ret: " << static_cast<int>(rc) << "  content: " << body;
  if (body.empty() || rc != CURLE_OK) return false;

  bool ok = false;
  std::string errors;
  const Json::Value reply = ParseJsonBody(body, ok, errors);
  if (!ok || !errors.empty()) {
    LOG(INFO) << "IP address parse fail";
    // An unparsable body still answers true but stores nothing, so the next call looks up again.
    return true;
  }
  LOG(INFO) << "IP address parse success";
  const std::string code = JsonText(reply, "countryCode");
  // A reply without a string countryCode stores an empty code, which is likewise looked up again
  // on a later call.
  store.m_code = FuntionImpl::Utf8ToWide(code);
  LOG(INFO) << "current country code : " << code;
  return true;
}

bool IsNotSupport(IRemoteWindow& window, bool always) {
  if (FuntionImpl::IsSkipLimit()) return false;
  CConfigure& config = window.Configure();
  if (!always && config.Snapshot().m_vecForbidCountries.empty()) return false;

  // A failed lookup ends the check here, so the region is consulted only after a successful one.
  if (!CountryLookup::Resolve(window.CountryCode())) return false;

  const std::wstring code = window.CountryCode().Get();
  // An empty code never matches, so a lookup that stored nothing leaves the decision to the region
  // alone.
  const bool ipRestricted = !code.empty() && config.IsForbidCountry(code);
  const std::wstring region = FuntionImpl::GetSystemRegion();
  const bool regionRestricted = !region.empty() && config.IsForbidCountry(region);
  LOG(INFO) << " Limit result is : " << (ipRestricted ? 1 : 0) << ", " << (regionRestricted ? 1 : 0);
  return ipRestricted || regionRestricted;
}

}  // namespace kv::remote
