#include "net/tls_settings.h"

#include "platform/paths.h"
#include "platform/trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstring>

namespace kv::net {

std::string ConfiguredCaBundle() { return kv::platform::ReadAppSetting("Security", "CaBundle", ""); }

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

// Adds the configured CA bundle to the trust store of a new TLS connection, beside the system's
// bundle that libcurl has already loaded. A bundle that cannot be read fails the connection, as a
// missing CA file does in libcurl itself.
CURLcode AddConfiguredBundle(CURL* /*curl*/, void* sslContext, void* /*data*/) {
  const std::string bundle = ConfiguredCaBundle();
  if (bundle.empty()) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (store == nullptr || X509_STORE_load_file(store, bundle.c_str()) != 1) {
    ERR_clear_error();
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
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
  if (!system.bundleFile.empty()) {
    // The configured bundle joins the system's; libcurl takes only one bundle file. A libcurl
    // without OpenSSL cannot hand over its context, and then the configured bundle is the file.
    const CURLcode added = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddConfiguredBundle);
    if (added != CURLE_NOT_BUILT_IN && added != CURLE_UNKNOWN_OPTION) return added;
  }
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
