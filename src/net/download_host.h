// The proxy report of the install flow.
#pragma once

#include <string>

namespace FuntionImpl {

// Logs the user's proxy settings (" Get proxy: ", " Proxy info1: " / "2" / "3") and returns 0 (none),
// 1 (an automatic configuration URL is set) or 2 (a proxy server is set; wins over 1).
// On this system the settings are the proxy environment variables: auto_proxy (configuration
// URL), http_proxy / https_proxy / ftp_proxy / all_proxy (servers) and no_proxy (bypass list),
// lower case first, then upper case. Credentials inside an address are never logged.
int GetIEProxyConfig();

}  // namespace FuntionImpl
