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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// The signature's content digest taken while the file arrives, in order, so that the check does
// not read those bytes again. Which bytes the digest covers depends on the layout, and the layout
// on the file's first bytes: a PE image leaves out its checksum field and its certificate-table
// entry and ends where its certificate table starts; the appended layout covers everything before
// the signature block, whose length only the file's last bytes tell, so the stream stops where
// the largest accepted block could start and the check hashes the few bytes in between itself.
// The stream is a SHA-256 (what signers use); a signature over another digest, a layout that turns
// out different at check time, or a stream not fed to its end is simply not used: the check then
// reads the file as it would without it. The verdict never depends on the stream, only the work.
//
// Threading: one thread feeds the stream; the check reads it after that thread is done with it.
class SignatureDigestStream {
 public:
  // Reads exactly `n` bytes at `offset` of the file's complete prefix; false on any shortfall.
  using PrefixReader = std::function<bool(std::uint64_t offset, void* dst, std::size_t n)>;

  explicit SignatureDigestStream(std::uint64_t fileSize);
  ~SignatureDigestStream();
  SignatureDigestStream(const SignatureDigestStream&) = delete;
  SignatureDigestStream& operator=(const SignatureDigestStream&) = delete;

  // Decides the layout from the file's first `available` bytes: false while they do not suffice
  // (call again with more). Once it returned true, later calls do nothing.
  bool Plan(const PrefixReader& read, std::uint64_t available);
  bool Planned() const;
  // The next byte the stream expects, and one past the last one it takes (both 0 before Plan).
  std::uint64_t Fed() const;
  std::uint64_t End() const;
  // Feeds the file's bytes [Fed(), Fed() + n); bytes beyond End() are ignored. False when the
  // digest failed (the stream is then unusable and the check ignores it).
  bool Update(const void* data, std::size_t n);
  // True once a check took its digest from the stream instead of reading those bytes.
  bool Used() const;

  struct Impl;
  const Impl& State() const { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

// Checks the file at `path` (UTF-8). Never throws; any input gives one of the kinds above.
// `streamed`, when given, spares reading again what it digested (see SignatureDigestStream).
SignatureCheck CheckEmbeddedSignature(const std::string& path, const SignatureOptions& options,
                                      const SignatureDigestStream* streamed = nullptr);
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
bool VerifyEmbeddedSignatureWithAnchors(const std::string& path, const std::vector<std::string>& extraAnchors,
                                        const SignatureDigestStream* streamed = nullptr);

}  // namespace kv::platform

namespace FuntionImpl {

// True only when the file carries a valid embedded signature (see kv::platform above).
bool VerifyEmbeddedSignature(const std::wstring& path);
bool VerifyEmbeddedSignature(const std::string& path);

}  // namespace FuntionImpl
