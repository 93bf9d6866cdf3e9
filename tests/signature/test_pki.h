// Certificates and keys made on the fly for signature tests: nothing secret is ever committed.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::testing {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

enum class Usage { CodeSigning, None, ServerAuth };

struct CertProfile {
  std::string commonName;
  bool ca = false;
  Usage usage = Usage::CodeSigning;  // extended key usage of a leaf
  long notBeforeDays = -1;           // relative to now
  long notAfterDays = 365;
  bool rsa = false;  // RSA-2048 instead of EC P-256 (slower to make)
};

struct TestCert {
  X509Ptr cert{nullptr, X509_free};
  PkeyPtr key{nullptr, EVP_PKEY_free};
};

// Issues a certificate with a fresh key (EC P-256 unless profile.rsa), signed by `issuer` (self-signed when null).
TestCert MakeCert(const CertProfile& profile, const TestCert* issuer);

// PEM writers. WriteCertsPem writes several certificates into one file (a chain file).
void WriteCertPem(const std::string& path, X509* cert);
void WriteCertsPem(const std::string& path, const std::vector<X509*>& certs);
void WriteKeyPem(const std::string& path, EVP_PKEY* key);
// A "TRUSTED CERTIFICATE" that the trust store marks as rejected for code signing.
void WriteRejectedForCodeSigningPem(const std::string& path, X509* cert);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// A minimal valid PE32 (or, with pe64, PE32+) image: headers and one ".text" section, unsigned.
std::string TinyPeImage(bool pe64 = false);

}  // namespace kv::testing
