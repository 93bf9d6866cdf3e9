/*
 * Makes throwaway keys, certificates and file fixtures for the signature tests. MakeCert creates a
 * fresh EC P-256 or RSA-2048 key, fills a version 3 certificate and signs it with the issuer's
 * key, or with its own key when no issuer is passed, so a chain is built by handing each returned
 * TestCert to the next call as issuer. The PEM and byte writers put these objects and raw data on
 * disk, and TinyPeImage returns an unsigned minimal PE image in memory. Failed key generation,
 * extension building, file opening and signing throw std::runtime_error naming the step.
 */
#include "test_pki.h"

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kv::testing {
namespace {

// Turns a failed step into an exception carrying its short name, so a test stops there instead of
// going on with a null object.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Builds one extension from its config text in the given context and appends it at the end (-1);
// X509_add_ext stores its own copy, so the local one is freed here.
void AddExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TestCert MakeCert(const CertProfile& profile, const TestCert* issuer) {
  TestCert out;
  out.key.reset(profile.rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  Check(out.key != nullptr, "key");
  out.cert.reset(X509_new());
  X509* x = out.cert.get();
  X509_set_version(x, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof(serial));
  // Clearing the top bit keeps the 64-bit random value below 2^63, so its DER INTEGER is positive
  // and fits in 8 octets with no leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  // Days become seconds from now; the defaults -1 and 365 give a start 86400 s in the past and an
  // end 365 * 86400 = 31536000 s ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), profile.notBeforeDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(x), profile.notAfterDays * 86400L);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestravian Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(profile.commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
  X509_set_pubkey(x, out.key.get());

  X509V3_CTX ctx;
  // The context's issuer is the issuer certificate, or x itself when self-signed; the subject key
  // identifier goes in before the authority key identifier so that, in the self-signed case, the
  // keyid can come from the extension just added.
  X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : x, x, nullptr, nullptr, 0);
  AddExt(x, &ctx, NID_subject_key_identifier, "hash");
  AddExt(x, &ctx, NID_authority_key_identifier, "keyid");
  // CA certificates may sign certificates and CRLs; leaves get CA:FALSE, digitalSignature and at
  // most one extended key usage, none at all for Usage::None.
  if (profile.ca) {
    AddExt(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(x, &ctx, NID_key_usage, "critical,digitalSignature");
    if (profile.usage == Usage::CodeSigning) AddExt(x, &ctx, NID_ext_key_usage, "codeSigning");
    if (profile.usage == Usage::ServerAuth) AddExt(x, &ctx, NID_ext_key_usage, "serverAuth");
  }
  // X509_sign returns the signature length, so any result that is not positive means the signing
  // step failed.
  Check(X509_sign(x, issuer ? issuer->key.get() : out.key.get(), EVP_sha256()) > 0, "sign");
  return out;
}

void WriteCertsPem(const std::string& path, const std::vector<X509*>& certs) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open pem");
  for (X509* c : certs) PEM_write_X509(f, c);
  std::fclose(f);
}

void WriteCertPem(const std::string& path, X509* cert) { WriteCertsPem(path, {cert}); }

void WriteKeyPem(const std::string& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open key");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

void WriteRejectedForCodeSigningPem(const std::string& path, X509* cert) {
  // Works on a duplicate so the caller's certificate gains no trust settings; PEM_write_X509_AUX
  // emits a TRUSTED CERTIFICATE block that keeps the reject list, which plain PEM_write_X509 would
  // leave out.
  X509Ptr copy(X509_dup(cert), X509_free);
  ASN1_OBJECT* obj = OBJ_nid2obj(NID_code_sign);
  X509_add1_reject_object(copy.get(), obj);
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open pem");
  PEM_write_X509_AUX(f, copy.get());
  std::fclose(f);
}

// Reads the whole file as raw bytes; a missing or unreadable file yields an empty string, not an
// error.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds a 0x400-byte image: headers in the first 0x200 bytes and the one section's raw data in
// the second 0x200; put16 and put32 write little-endian.
std::string TinyPeImage(bool pe64) {
  std::string f(0x400, '\0');
  auto put16 = [&](std::size_t off, std::uint16_t v) {
    f[off] = static_cast<char>(v & 0xff);
    f[off + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[off + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  f[0] = 'M';
  f[1] = 'Z';
  put32(0x3C, 0x40);
  std::memcpy(&f[0x40], "PE\0\0", 4);
  const std::size_t coff = 0x44;
  // PE32+ widens the image base and the four stack and heap sizes to 64 bits and drops base of
  // data, so its optional header is 0xF0 bytes, 16 more than PE32's 0xE0.
  const std::uint16_t optSize = pe64 ? 0xF0 : 0xE0;
  put16(coff + 0, pe64 ? 0x8664 : 0x14C);  // x86-64 or i386
  put16(coff + 2, 1);                      // one section
  put32(coff + 4, 0x5F5E1000);             // time stamp
  put16(coff + 16, optSize);
  put16(coff + 18, pe64 ? 0x0022 : 0x0102);  // executable (large-address aware / 32-bit)
  const std::size_t opt = coff + 20;
  put16(opt + 0, pe64 ? 0x20B : 0x10B);
  put32(opt + 4, 0x200);   // size of code
  put32(opt + 16, 0x1000); // entry point
  put32(opt + 20, 0x1000); // base of code
  if (pe64) {
    put32(opt + 24, 0x40000000);  // image base (low half; 64-bit field)
  } else {
    put32(opt + 28, 0x400000);
  }
  put32(opt + 32, 0x1000);  // section alignment
  put32(opt + 36, 0x200);   // file alignment
  put16(opt + 40, 6);       // OS version
  put16(opt + 48, 6);       // subsystem version
  put32(opt + 56, 0x2000);  // size of image
  put32(opt + 60, 0x200);   // size of headers
  put16(opt + 68, 3);       // console
  if (pe64) {
    put32(opt + 72, 0x100000);  // stack and heap sizes, 64-bit fields
    put32(opt + 80, 0x1000);
    put32(opt + 88, 0x100000);
    put32(opt + 96, 0x1000);
    put32(opt + 108, 16);       // data directories
  } else {
    put32(opt + 72, 0x100000);
    put32(opt + 76, 0x1000);
    put32(opt + 80, 0x100000);
    put32(opt + 84, 0x1000);
    put32(opt + 92, 16);
  }
  // The section table follows the optional header directly: 0x44 + 20 + 0xE0 = 0x138 for PE32 and
  // 0x148 for PE32+, both well inside the 0x200 bytes of headers.
  const std::size_t sec = opt + optSize;
  std::memcpy(&f[sec], ".text", 5);
  put32(sec + 8, 0x10);         // virtual size
  put32(sec + 12, 0x1000);      // virtual address
  put32(sec + 16, 0x200);       // raw size
  put32(sec + 20, 0x200);       // raw pointer
  put32(sec + 36, 0x60000020);  // code, execute, read
  f[0x200] = static_cast<char>(0xC3);  // ret
  // Fills the rest of the section with a varying byte pattern, the low byte of i * 7; for i =
  // 0x201 that is 3591, whose low byte is 0x07.
  for (std::size_t i = 0x201; i < 0x400; ++i) f[i] = static_cast<char>(i * 7);
  return f;
}

}  // namespace kv::testing
