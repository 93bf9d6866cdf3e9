// The embedded-signature check that stands before every run of a downloaded package.
//
// Two layouts are understood:
//  - PE files (Windows executables): Authenticode. The PKCS#7 SignedData sits in the certificate
//    table; its SpcIndirectDataContent carries the digest of the PE image, computed over the whole
//    file except the checksum field, the certificate-table directory entry and the table itself.
//  - every other file (ELF programs, scripts): the appended-signature layout of signed Linux kernel
//    modules. The file is the signed content, then a DER PKCS#7/CMS SignedData detached over that
//    content (with or without signed attributes, carrying the signer's certificate and any
//    intermediates), then a 12-byte trailer (algorithm 0, hash 0, id type 2, signer length 0,
//    key-id length 0, three zero bytes, signature length as big-endian u32) and the text
//    "~Module signature appended~\n".
//
// A file passes only when the signature is intact, the signer's certificate chains to a trusted
// anchor (the system trust store plus the anchors given) at the current time, and the signer's
// certificate carries the code-signing extended key usage. Nothing in the environment or the
// build can relax that: the system store is read from OpenSSL's built-in locations, never from
// SSL_CERT_FILE / SSL_CERT_DIR.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// What a check found, in the terms of the result kinds the log reports.
enum class SignatureKind {
  Verified,      // intact, trusted, valid for code signing
  NotSigned,     // no signature in the file
  UnknownError,  // the file cannot be read, or the signature block is malformed
  Distrusted,    // a certificate of the chain is explicitly rejected by the trust store
  NotTrusted,    // a signature is there but does not hold: tampered, untrusted, expired, wrong usage
};

struct SignatureCheck {
  SignatureKind kind = SignatureKind::UnknownError;
  std::string detail;  // one short English sentence saying why (for the log)
};

struct SignatureOptions {
  std::vector<std::string> anchorFiles;  // extra trust anchors: PEM files of CA certificates
  bool useSystemStore = true;            // tests turn the system store off to stay deterministic
};

// Checks the file at `path` (UTF-8). Never throws; any input gives one of the kinds above.
SignatureCheck CheckEmbeddedSignature(const std::string& path, const SignatureOptions& options);
// The same check on bytes already in memory (the parser's fuzz entry point uses it).
SignatureCheck CheckEmbeddedSignatureInMemory(std::string_view bytes, const SignatureOptions& options);

// The result code the log reports for a kind (the values Windows' trust provider uses for the
// same outcome), the secondary "last error" code, and the message text for a code pair.
std::int32_t SignatureResultCode(SignatureKind kind);
std::int32_t SignatureLastErrorCode(SignatureKind kind);
std::string SignatureMessage(std::int32_t result, std::int32_t lastError, const std::string& path);

// The check as the installer runs it: system store, the anchor named by the setting
// [Security] SignatureAnchor of kv_settings.ini (a relative path is taken from the executable's
// folder), plus `extraAnchors`. Logs the detail line and
// " VerifyEmbeddedSignature result is <code>, <message>". True only for SignatureKind::Verified.
bool VerifyEmbeddedSignatureWithAnchors(const std::string& path, const std::vector<std::string>& extraAnchors);

}  // namespace kv::platform

namespace FuntionImpl {

// True only when the file carries a valid embedded signature (see kv::platform above).
bool VerifyEmbeddedSignature(const std::wstring& path);
bool VerifyEmbeddedSignature(const std::string& path);

}  // namespace FuntionImpl
