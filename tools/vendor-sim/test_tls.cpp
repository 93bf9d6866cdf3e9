/*
 * Makes a throw-away test certificate authority and a server certificate with OpenSSL and stores
 * them as PEM files. EnsureTestTls returns early when all three files exist. Otherwise it makes
 * two fresh P-256 keys and a self-signed CA certificate with MakeCert, then a server certificate
 * that the CA key signs. It writes the server key and both certificates last. Each helper reports
 * failure as false or a null pointer, and the caller turns that into an error message.
 */
#include "test_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace kv::vendorsim {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Any entry stat can reach counts, a directory included; any stat failure reads as missing.
bool FileExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// The context gives "hash" the subject key and gives "keyid:always" the issuer's key identifier,
// so the issuer must already carry its own subject key identifier.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null issuer makes the certificate self-signed: its issuer name is its own subject and it is
// signed with `key`. Version value 2 means X.509 v3.
CertPtr MakeCert(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  CertPtr cert(X509_new(), &X509_free);
  if (!cert) return cert;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago until 30 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestravian Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (ca) {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok = ok && AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok = ok && AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    ok = ok && AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    ok = ok && AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // The first failed extension skips the rest; any failure returns a null pointer.
  if (!ok || X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) cert.reset();
  return cert;
}

bool WriteCert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = PEM_write_X509(f, cert) == 1;
  return std::fclose(f) == 0 && ok;
}

bool WriteKey(const std::string& path, EVP_PKEY* key) {
  // umask 077 while the file is created gives a new file mode 0600. It is restored at once; a file
  // that already exists keeps its mode.
  const mode_t old = umask(077);
  FILE* f = std::fopen(path.c_str(), "wb");
  umask(old);
  if (f == nullptr) return false;
  const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool EnsureTestTls(const std::string& dir, std::string& error) {
  const std::string caPath = dir + "/ca.pem";
  const std::string certPath = dir + "/server.pem";
  const std::string keyPath = dir + "/server.key";
  // If even one file is missing, all three are made again and overwrite the others, so the key,
  // the certificate and the CA always match.
  if (FileExists(caPath) && FileExists(certPath) && FileExists(keyPath)) return true;

  KeyPtr caKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  KeyPtr serverKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!caKey || !serverKey) {
    error = "key generation failed";
    return false;
  }
  CertPtr caCert = MakeCert(caKey.get(), "Kestravian Test CA", 1, nullptr, nullptr, true);
  if (!caCert) {
    error = "CA certificate failed";
    return false;
  }
  CertPtr serverCert = MakeCert(serverKey.get(), "localhost", 2, caCert.get(), caKey.get(), false);
  if (!serverCert) {
    error = "server certificate failed";
    return false;
  }
  // The CA's key is not kept: nothing else is ever signed with it.
  if (!WriteKey(keyPath, serverKey.get()) || !WriteCert(certPath, serverCert.get()) ||
      !WriteCert(caPath, caCert.get())) {
    // The write order is key, server certificate, CA; files written before a failure stay on disk.
    error = "cannot write into " + dir;
    return false;
  }
  return true;
}

}  // namespace kv::vendorsim
