// Transport security shared by every libcurl handle of the installer and of the reporting client.
#pragma once

#include <curl/curl.h>

#include <string>

namespace kv::net {

// The CA bundle named by "[Security] CaBundle" in kv_settings.ini, or empty. Read at every call.
std::string ConfiguredCaBundle();

// Sets peer and host-name verification on `curl` and, when a CA bundle is configured, adds it as
// the bundle file (the system's certificate folder stays trusted). Call it on every handle after
// curl_easy_reset and before the transfer. Returns the first failing option's code, else CURLE_OK.
CURLcode ApplyTlsSettings(CURL* curl);

}  // namespace kv::net
