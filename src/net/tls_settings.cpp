#include "net/tls_settings.h"

#include "platform/paths.h"
#include "platform/trust_store.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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

namespace {

// The largest bundle file read: a whole system bundle is a few hundred kilobytes.
constexpr std::streamsize kMaxBundleBytes = 8 << 20;

bool ReadBundle(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data(static_cast<std::size_t>(kMaxBundleBytes) + 1, '\0');
  in.read(data.data(), kMaxBundleBytes + 1);
  const std::streamsize got = in.gcount();
  if (got <= 0 || got > kMaxBundleBytes) return false;
  data.resize(static_cast<std::size_t>(got));
  text += data;
  text += '\n';
  return true;
}

// What tells one state of a bundle file from another.
struct BundleStamp {
  std::string path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const BundleStamp&) const = default;
};

bool StampOf(const std::string& path, BundleStamp& stamp) {
  std::error_code ec;
  stamp.path = path;
  stamp.size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  stamp.modified = std::filesystem::last_write_time(path, ec);
  return !ec;
}

// The system bundle followed by the configured one, or null when either cannot be read. Every
// request sets up its handle (a range download makes hundreds), so the joined text is kept while
// neither file changes.
std::shared_ptr<const std::string> JoinedBundle(const std::string& systemBundle, const std::string& configured) {
  static std::mutex mutex;
  static BundleStamp systemStamp, configuredStamp;
  static std::shared_ptr<const std::string> joined;
  BundleStamp a, b;
  if (!StampOf(systemBundle, a) || !StampOf(configured, b)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (joined && a == systemStamp && b == configuredStamp) return joined;
  std::string text;
  if (!ReadBundle(systemBundle, text) || !ReadBundle(configured, text)) return nullptr;
  joined = std::make_shared<const std::string>(std::move(text));
  systemStamp = a;
  configuredStamp = b;
  return joined;
}

}  // namespace

CURLcode ApplyTlsSettings(CURL* curl) {
  if (curl == nullptr) return CURLE_FAILED_INIT;
  CURLcode rc = RestrictToHttp(curl);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl copies every text option, so the temporaries may go.
  const kv::platform::SystemTrustStore system = kv::platform::FindSystemTrustStore();
  if (rc == CURLE_OK && !system.bundleFile.empty()) rc = curl_easy_setopt(curl, CURLOPT_CAINFO, system.bundleFile.c_str());
  if (rc == CURLE_OK && !system.certDir.empty()) rc = curl_easy_setopt(curl, CURLOPT_CAPATH, system.certDir.c_str());
  const std::string bundle = ConfiguredCaBundle();
  if (rc != CURLE_OK || bundle.empty()) return rc;
  // libcurl takes one bundle, so the configured one joins the system's in memory. The joined
  // text is part of what libcurl compares before it reuses a connection, so a connection verified
  // with the configured CA is never reused once the setting is gone.
  const std::shared_ptr<const std::string> joined =
      system.bundleFile.empty() ? nullptr : JoinedBundle(system.bundleFile, bundle);
  if (joined) {
    curl_blob blob{const_cast<char*>(joined->data()), joined->size(), CURL_BLOB_COPY};
    const CURLcode set = curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    if (set != CURLE_NOT_BUILT_IN && set != CURLE_UNKNOWN_OPTION) return set;
  }
  // No system bundle, a libcurl without bundles in memory, or a configured bundle that cannot
  // be read (the transfer then fails on it, as it should).
  return curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
}

std::string DescribeTlsFailure(CURLcode code) {
  std::string what;
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      what = "the server's certificate is not trusted: it does not chain to a trusted CA, has expired, or does not name the host";
      break;
    case CURLE_SSL_CACERT_BADFILE:
      what = "a CA bundle could not be read";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      what = "the TLS handshake failed";
      break;
    case CURLE_SSL_CIPHER:
      what = "no TLS cipher in common with the server";
      break;
    case CURLE_SSL_ISSUER_ERROR:
      what = "the server's certificate has the wrong issuer";
      break;
    case CURLE_SSL_CRL_BADFILE:
      what = "a certificate revocation list could not be read";
      break;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      what = "the server's public key does not match the pinned key";
      break;
    case CURLE_SSL_INVALIDCERTSTATUS:
      what = "the server's certificate status is invalid";
      break;
    default:
      return "";
  }
  const std::string bundle = ConfiguredCaBundle();
  return what + " (system trust store: " + kv::platform::DescribeTrustStore(kv::platform::FindSystemTrustStore()) +
         "; CaBundle: " + (bundle.empty() ? std::string("none") : bundle) + ")";
}

}  // namespace kv::net
