/*
 * Builds each request address from the "endpoints" app settings, falling back to a built-in host
 * when the setting gives none, and appends a fixed path to it. Each address is read again at every
 * call. The TLS helper touches the curl handle only when a CA bundle is configured.
 */
#include "weblog/weblog_settings.h"

#include "platform/paths.h"

namespace kv::weblog {
namespace {
// Callers append the path themselves, so a setting is a bare base: a "collector" value of X yields
// X + "/collect".
std::string Setting(const char* key, const char* fallback) {
  return kv::platform::ReadAppSetting("endpoints", key, fallback);
}
}  // namespace

std::string CollectorUrl() { return Setting("collector", "https://collect.kestravian.com") + "/collect"; }
std::string TestCollectorUrl() { return Setting("collector_test", "https://collect-test.kestravian.com") + "/collector"; }
std::string Ga4CollectUrl() { return Setting("ga4", "https://www.google-analytics.com") + "/g/collect"; }
std::string LogLocatorUrl() {
  return Setting("log_locator", "https://www.kestravian.com") + "/downloads/service/softwarelog.txt";
}
std::string DefaultLogServiceBase() { return Setting("log_service", "https://log.kestravian.com"); }
std::string GeoCsvUrl() { return Setting("geo_csv", "http://ip-api.com") + "/csv"; }

bool ApplyTlsSettings(CURL* curl) {
  const std::string bundle = kv::platform::ReadAppSetting("tls", "ca_bundle", "");
  // An empty setting leaves curl's default trust untouched and counts as success. Otherwise false
  // means curl refused the CAINFO option.
  if (bundle.empty()) return true;
  return curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str()) == CURLE_OK;
}

}  // namespace kv::weblog
