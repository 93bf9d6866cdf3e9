#include "net/download_host.h"

#include "util/log.h"

#include <cstdlib>
#include <vector>

namespace {

// "scheme://user:secret@host:port/..." -> "scheme://***@host:port/...": a proxy address may carry
// a password, which must not reach the log.
std::string WithoutCredentials(const std::string& address) {
  const std::size_t start = address.find("://");
  const std::size_t hostStart = start == std::string::npos ? 0 : start + 3;
  const std::size_t at = address.rfind('@');
  if (at == std::string::npos || at < hostStart) return address;
  const std::size_t slash = address.find('/', hostStart);
  if (slash != std::string::npos && slash < at) return address;
  return address.substr(0, hostStart) + "***" + address.substr(at);
}

std::string EnvVar(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (v == nullptr || *v == '\0') v = std::getenv(upper);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

namespace FuntionImpl {

int GetIEProxyConfig() {
  // The environment is always readable: the query "succeeds" with error code 0.
  LOG(INFO) << " Get proxy: " << 1 << ", " << 0;
  int result = 0;
  const std::string autoConfig = EnvVar("auto_proxy", "AUTO_PROXY");
  if (!autoConfig.empty()) {
    result = 1;
    LOG(INFO) << " Proxy info1: " << WithoutCredentials(autoConfig);
  }
  std::string servers;
  const std::vector<std::pair<const char*, std::string>> kinds = {
      {"http=", EnvVar("http_proxy", "HTTP_PROXY")},
      {"https=", EnvVar("https_proxy", "HTTPS_PROXY")},
      {"ftp=", EnvVar("ftp_proxy", "FTP_PROXY")},
      {"", EnvVar("all_proxy", "ALL_PROXY")},
  };
  for (const auto& [prefix, value] : kinds) {
    if (value.empty()) continue;
    if (!servers.empty()) servers += ";";
    servers += prefix + WithoutCredentials(value);
  }
  if (!servers.empty()) {
    result = 2;
    LOG(INFO) << " Proxy info2: " << servers;
  }
  const std::string bypass = EnvVar("no_proxy", "NO_PROXY");
  if (!bypass.empty()) LOG(INFO) << " Proxy info3: " << bypass;
  return result;
}

}  // namespace FuntionImpl
