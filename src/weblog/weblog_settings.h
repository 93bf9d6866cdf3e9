// Where the reporting client sends its requests, and the TLS trust it uses. Every address is a
// setting read at each call.
#pragma once

#include <curl/curl.h>

#include <string>

namespace kv::weblog {

std::string CollectorUrl();      // production collector, path "/collect"
std::string TestCollectorUrl();  // test collector, path "/collector"
std::string Ga4CollectUrl();     // GA4 collection endpoint, path "/g/collect"
std::string LogLocatorUrl();     // log-service locator file, path "/downloads/service/softwarelog.txt"
std::string DefaultLogServiceBase();
std::string GeoCsvUrl();         // IP-geolocation CSV endpoint, path "/csv"

// Applies the configured CA bundle (when there is one) to a handle; false when it cannot.
bool ApplyTlsSettings(CURL* curl);

}  // namespace kv::weblog
