/*
 * Checks a file's embedded signature with OpenSSL in one of two layouts: a PE image carrying an
 * Authenticode certificate table, or a file with a PKCS#7 block appended after its content,
 * followed by a fixed trailer and a marker. CheckSource picks the layout. Each layout check
 * extracts the SignedData and hashes the signed byte ranges through HashRanges. VerifySigner then
 * checks the signature value, and VerifyChain builds the certificate chain and checks its usages.
 * SignatureDigestStream lets a caller hash a file's leading bytes while they arrive: Plan runs
 * first on a prefix, Update takes bytes in file order, and a later check continues from a copy of
 * that digest instead of rereading those bytes. The outcome is a kind plus a text, mapped
 * afterwards to numeric codes and a log message.
 */
#include "platform/signature.h"

#include "platform/paths.h"
#include "platform/trust_store.h"
#include "util/log.h"
#include "util/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kv::platform {

// State of a streamed digest, shared by Plan, Update and the checks that continue from it. size is
// the file length fixed at construction and must equal the checked file's length for the stream to
// be reused.
struct SignatureDigestStream::Impl {
  std::uint64_t size = 0;
  // Set once by Plan, even when the digest could not be started, so Plan never runs twice.
  bool planned = false;
  // Once set, Update refuses all input and no check continues from the stream.
  bool failed = false;
  // Bytes of the file consumed so far, counted from offset 0 and never past end.
  std::uint64_t fed = 0;
  // Offset where digesting stops. It is 0 when Plan found nothing to stream (an unsuitable PE
  // image or a short file), and the checks then hash the file themselves.
  std::uint64_t end = 0;
  // Parts of [0, end) left out of the digest, ascending and disjoint.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> skips;
  // Owned here and freed by the destructor. Checks copy it rather than finish it, so one stream
  // can serve repeated checks.
  EVP_MD_CTX* ctx = nullptr;  // SHA-256
  // mutable because checks receive the stream as const; Used reports whether any check took the
  // shortcut.
  mutable bool used = false;  // set by the check that continued from the stream
};

namespace {

// Result codes as the Windows trust provider reports the same outcomes, so that the log reads the
// same on both platforms.
constexpr std::uint32_t kTrustENoSignature = 0x800B0100;
// Read only by SignatureMessage, where it counts as "not signed" like kTrustENoSignature and
// kTrustEProviderUnknown.
constexpr std::uint32_t kTrustESubjectFormUnknown = 0x800B0003;
constexpr std::uint32_t kTrustEProviderUnknown = 0x800B0001;
constexpr std::uint32_t kTrustEExplicitDistrust = 0x800B0111;
constexpr std::uint32_t kTrustESubjectNotTrusted = 0x800B0004;
constexpr std::uint32_t kCryptESecuritySettings = 0x80092026;
constexpr std::uint32_t kErrorInvalidData = 0x8007000D;  // HRESULT of ERROR_INVALID_DATA

// Marker that must end an appended-signature file; it is compared byte for byte without its
// terminating NUL.
constexpr char kAppendedMagic[] = "~Module signature appended~\n";
constexpr std::uint64_t kMagicSize = sizeof(kAppendedMagic) - 1;  // 28
// The fixed record just before the marker: eight fixed bytes, then the signature block's length as
// a 32-bit big-endian number.
constexpr std::uint64_t kTrailerSize = 12;
// A signature block carries a handful of certificates; anything this large is not one.
constexpr std::uint64_t kMaxSignatureBlock = 4u << 20;

// Content type an Authenticode SignedData must carry; it is compared as an object built from this
// text rather than by NID.
constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
// Type that the indirect data's first element must name for the content to describe a PE image.
constexpr char kSpcPeImageDataOid[] = "1.3.6.1.4.1.311.2.1.15";

SignatureCheck Result(SignatureKind kind, std::string detail) { return {kind, std::move(detail)}; }

// Random access to the bytes under check. Every read is bounds-checked by the caller against Size().
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly n bytes at off; false on any shortfall.
  virtual bool Read(std::uint64_t off, void* dst, std::size_t n) const = 0;
};

// Reads from a borrowed view, so the bytes must outlive the source. The bounds test is written so
// that off + n cannot overflow.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : m_bytes(bytes) {}
  std::uint64_t Size() const override { return m_bytes.size(); }
  bool Read(std::uint64_t off, void* dst, std::size_t n) const override {
    if (off > m_bytes.size() || n > m_bytes.size() - off) return false;
    if (n) std::memcpy(dst, m_bytes.data() + off, n);
    return true;
  }

 private:
  std::string_view m_bytes;
};

// Owns fd and closes it on destruction. The size is the one fstat reported at open and is not
// refreshed.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  ~FileSource() override { ::close(m_fd); }
  std::uint64_t Size() const override { return m_size; }
  bool Read(std::uint64_t off, void* dst, std::size_t n) const override {
    if (off > m_size || n > m_size - off) return false;
    auto* out = static_cast<unsigned char*>(dst);
    while (n > 0) {
      // pread keeps no file position, so reads at any offset need no seek. A short read continues
      // where it stopped.
      const ssize_t got = ::pread(m_fd, out, n, static_cast<off_t>(off));
      if (got < 0 && errno == EINTR) continue;
      // A return of 0 means the file ended before off + n (it shrank after fstat); a failure other
      // than EINTR also ends the read.
      if (got <= 0) return false;
      out += got;
      off += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int m_fd;
  std::uint64_t m_size;
};

// Half-open byte range [begin, end) of the source.
struct Range {
  std::uint64_t begin;
  std::uint64_t end;
};

// Ascending, non-empty, adjacent ones joined; false when `ranges` overlap or run backwards.
bool Normalise(const std::vector<Range>& ranges, std::vector<Range>& out) {
  // Input must already be ascending. For example, {0,4},{4,9},{9,9},{12,20} gives {0,9},{12,20},
  // while {0,4},{3,6} returns false because 3 < 4. An empty range is dropped only after the
  // overlap test, so an empty range lying below out's end also fails.
  out.clear();
  for (const Range& r : ranges) {
    if (r.begin > r.end || (!out.empty() && r.begin < out.back().end)) return false;
    if (r.begin == r.end) continue;
    if (!out.empty() && out.back().end == r.begin) {
      out.back().end = r.end;
    } else {
      out.push_back(r);
    }
  }
  return true;
}

// True when the stream digested with `md` exactly the part of `ranges` below its end, so that
// the digest of `ranges` is the stream's state continued with the rest of them.
bool StreamCovers(const SignatureDigestStream::Impl& st, const ByteSource& src, const EVP_MD* md,
                  const std::vector<Range>& ranges) {
  // Reuse needs all of these: a plan without failure, every planned byte fed (fed == end), a
  // non-empty prefix, a file of the planned length, and SHA-256, the only digest the stream runs.
  if (!st.planned || st.failed || st.ctx == nullptr || st.fed != st.end || st.end == 0 || st.size != src.Size() ||
      EVP_MD_get_type(md) != NID_sha256)
    return false;
  // Each range is clipped to [0, end) so it can be compared with what the stream digested; ranges
  // that clip to nothing vanish in Normalise.
  std::vector<Range> below;
  for (const Range& r : ranges) {
    if (r.begin > r.end) return false;
    below.push_back({std::min(r.begin, st.end), std::min(r.end, st.end)});
  }
  // What the stream digested is [0, end) with the skips removed. For example, end 1000 with skips
  // {200,204},{280,288} gives {0,200},{204,280},{288,1000}.
  std::vector<Range> streamed;
  std::uint64_t at = 0;
  for (const auto& [begin, end] : st.skips) {
    streamed.push_back({at, begin});
    at = end;
  }
  streamed.push_back({at, st.end});
  std::vector<Range> a, b;
  // Equal after normalising means the checker's ranges below end are exactly the streamed bytes in
  // the same order, so continuing with the rest of the ranges yields the digest a full read would.
  return Normalise(below, a) && Normalise(streamed, b) && a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const Range& x, const Range& y) {
           return x.begin == y.begin && x.end == y.end;
         });
}

// Digest of the given ranges of the source, read in 64 KiB pieces. False on a read failure. What
// `streamed` already digested of them is not read again.
bool HashRanges(const ByteSource& src, const EVP_MD* md, const std::vector<Range>& ranges,
                std::vector<unsigned char>& digest, const SignatureDigestStream* streamed) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return false;
  std::vector<Range> rest = ranges;
  // Copying leaves the stream's own context unfinished for later checks. When the stream does not
  // cover the ranges, or the copy fails, the digest starts from scratch and every range is read.
  if (streamed != nullptr && StreamCovers(streamed->State(), src, md, ranges) &&
      EVP_MD_CTX_copy_ex(ctx.get(), streamed->State().ctx) == 1) {
    const std::uint64_t end = streamed->State().end;
    streamed->State().used = true;
    rest.clear();
    // Only the parts above end remain to be read; a range wholly below end is already in the
    // copied state. With end 6291416 and a content end of 9000000, rest is {6291416, 9000000}.
    for (const Range& r : ranges) {
      if (r.end > end) rest.push_back({std::max(r.begin, end), r.end});
    }
  } else if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return false;
  }
  std::vector<unsigned char> buf(64 * 1024);
  for (const Range& r : rest) {
    // A range past the source's end fails the whole digest instead of being shortened.
    if (r.begin > r.end || r.end > src.Size()) return false;
    for (std::uint64_t off = r.begin; off < r.end;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), r.end - off));
      if (!src.Read(off, buf.data(), n) || EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) return false;
      off += n;
    }
  }
  unsigned int len = 0;
  // The buffer is sized for the largest digest, then cut to the length the algorithm produced: 32,
  // 48 or 64 bytes for the accepted ones.
  digest.assign(EVP_MAX_MD_SIZE, 0);
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) return false;
  digest.resize(len);
  return true;
}

// One-shot digest of a buffer in memory, used for signed attributes and for the Authenticode
// content.
bool HashBytes(const EVP_MD* md, const unsigned char* data, std::size_t len, std::vector<unsigned char>& digest) {
  unsigned int n = 0;
  digest.assign(EVP_MAX_MD_SIZE, 0);
  if (EVP_Digest(data, len, digest.data(), &n, md, nullptr) != 1) return false;
  digest.resize(n);
  return true;
}

// SHA-2 only: MD5 and SHA-1 admit practical collisions, which would let a signature be moved
// onto other content.
const EVP_MD* AcceptedDigest(const ASN1_OBJECT* obj) {
  switch (OBJ_obj2nid(obj)) {
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
  }
}

// Little-endian reads at p; callers make sure the bytes are there.
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t Le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

using Pkcs7Ptr = std::unique_ptr<PKCS7, decltype(&PKCS7_free)>;

// Parses a DER SignedData that must fill `der` except for trailing zero padding.
Pkcs7Ptr ParseSignedData(const std::vector<unsigned char>& der, std::string& why) {
  // d2i_PKCS7 advances p past what it parsed, which gives the count of bytes used.
  const unsigned char* p = der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), PKCS7_free);
  if (!p7) {
    why = "the signature block is not a PKCS#7 structure";
    return Pkcs7Ptr(nullptr, PKCS7_free);
  }
  // Only zero bytes may follow the structure, which allows padding; any other trailing byte is
  // refused.
  const std::size_t used = static_cast<std::size_t>(p - der.data());
  if (!std::all_of(der.begin() + static_cast<std::ptrdiff_t>(used), der.end(), [](unsigned char c) { return c == 0; })) {
    why = "unexpected data follows the signature block";
    return Pkcs7Ptr(nullptr, PKCS7_free);
  }
  // Both layouts read the contents and the certificate list through d.sign, so the type is checked
  // before either is touched.
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr) {
    why = "the signature block is not SignedData";
    return Pkcs7Ptr(nullptr, PKCS7_free);
  }
  // With exactly one signer, OnlySigner and SignerDigest can take index 0 without further checks.
  if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) != 1) {
    why = "the signature block must have exactly one signer";
    return Pkcs7Ptr(nullptr, PKCS7_free);
  }
  return p7;
}

// Relies on ParseSignedData having accepted the block, which guarantees a single signer.
PKCS7_SIGNER_INFO* OnlySigner(PKCS7* p7) { return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0); }

// The digest the signer hashed with, when it is one we accept; null otherwise.
const EVP_MD* SignerDigest(PKCS7* p7) {
  X509_ALGOR* digestAlg = nullptr;
  PKCS7_SIGNER_INFO_get0_algs(OnlySigner(p7), nullptr, &digestAlg, nullptr);
  const ASN1_OBJECT* digestObj = nullptr;
  X509_ALGOR_get0(&digestObj, nullptr, nullptr, digestAlg);
  return AcceptedDigest(digestObj);
}

// Checks the signer's signature over `contentDigest` (the digest, with the signer's algorithm, of
// what was signed). Malformed structure gives UnknownError, a failing check NotTrusted.
SignatureCheck VerifySigner(PKCS7* p7, const EVP_MD* md, const std::vector<unsigned char>& contentDigest,
                            int expectedContentNid, const ASN1_OBJECT* expectedContentType, X509** signerOut) {
  PKCS7_SIGNER_INFO* si = OnlySigner(p7);
  if (si == nullptr || si->issuer_and_serial == nullptr || si->enc_digest == nullptr)
    return Result(SignatureKind::UnknownError, "the signer information is incomplete");
  // The signer's certificate is looked up by issuer and serial in the block's own certificate
  // list. The returned pointer belongs to p7 and stays valid only as long as p7 does.
  X509* signer = X509_find_by_issuer_and_serial(p7->d.sign->cert, si->issuer_and_serial->issuer,
                                                si->issuer_and_serial->serial);
  if (signer == nullptr) return Result(SignatureKind::UnknownError, "the signer's certificate is not in the signature block");
  EVP_PKEY* pkey = X509_get0_pubkey(signer);
  if (pkey == nullptr) return Result(SignatureKind::UnknownError, "the signer's public key cannot be read");

  X509_ALGOR* encAlg = nullptr;
  PKCS7_SIGNER_INFO_get0_algs(si, nullptr, nullptr, &encAlg);
  const ASN1_OBJECT* encObj = nullptr;
  X509_ALGOR_get0(&encObj, nullptr, nullptr, encAlg);
  // The algorithm may be given as the bare key algorithm or combined with a SHA-2 digest. Its
  // family must match the key actually in the certificate, so an RSA signature is never checked
  // against an EC key or the reverse.
  const int encNid = OBJ_obj2nid(encObj);
  const bool rsa = encNid == NID_rsaEncryption || encNid == NID_sha256WithRSAEncryption ||
                   encNid == NID_sha384WithRSAEncryption || encNid == NID_sha512WithRSAEncryption;
  const bool ec = encNid == NID_X9_62_id_ecPublicKey || encNid == NID_ecdsa_with_SHA256 ||
                  encNid == NID_ecdsa_with_SHA384 || encNid == NID_ecdsa_with_SHA512;
  if (!(rsa && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA) && !(ec && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_EC))
    return Result(SignatureKind::NotTrusted, "the signature algorithm is not accepted");

  // With signed attributes the signature covers their DER encoding, and the attributes carry the
  // content digest and content type; without them it covers the content digest directly.
  std::vector<unsigned char> signedDigest = contentDigest;
  STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_signed_attributes(si);
  if (sk_X509_ATTRIBUTE_num(attrs) > 0) {
    // The messageDigest attribute must equal the digest the caller computed. An attribute of the
    // wrong length is refused before memcmp reads it.
    ASN1_TYPE* digestAttr = PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest);
    if (digestAttr == nullptr || digestAttr->type != V_ASN1_OCTET_STRING)
      return Result(SignatureKind::UnknownError, "the signed attributes carry no message digest");
    const ASN1_OCTET_STRING* want = digestAttr->value.octet_string;
    if (static_cast<std::size_t>(ASN1_STRING_length(want)) != contentDigest.size() ||
        std::memcmp(ASN1_STRING_get0_data(want), contentDigest.data(), contentDigest.size()) != 0)
      return Result(SignatureKind::NotTrusted, "the content does not match its signature (message digest differs)");
    ASN1_TYPE* typeAttr = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
    if (typeAttr == nullptr || typeAttr->type != V_ASN1_OBJECT)
      return Result(SignatureKind::UnknownError, "the signed attributes carry no content type");
    // The appended layout names the expected type by NID (data); the Authenticode layout passes an
    // object for its indirect-data type, which is compared directly.
    const bool typeOk = expectedContentType != nullptr ? OBJ_cmp(typeAttr->value.object, expectedContentType) == 0
                                                       : OBJ_obj2nid(typeAttr->value.object) == expectedContentNid;
    if (!typeOk) return Result(SignatureKind::NotTrusted, "the signed content type does not match");
    unsigned char* der = nullptr;
    // Encoded with a universal SET tag in place of the implicit tag it is stored under, which is
    // the form the signature covers, then hashed with the signer's digest.
    const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attrs), &der, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (len <= 0 || der == nullptr) return Result(SignatureKind::UnknownError, "the signed attributes cannot be encoded");
    const bool hashed = HashBytes(md, der, static_cast<std::size_t>(len), signedDigest);
    // OpenSSL allocated der, and it is freed before the hash result is examined, so both outcomes
    // release it.
    OPENSSL_free(der);
    if (!hashed) return Result(SignatureKind::UnknownError, "the signed attributes cannot be hashed");
  }

  // With set_signature_md, the verify call receives the digest, not the data. For RSA the PKCS#1
  // padding wraps the digest with its algorithm identifier; for EC the digest is checked as it is.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pkey, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1 ||
      (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1))
    return Result(SignatureKind::UnknownError, "the signature cannot be checked");
  const int ok = EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(si->enc_digest),
                                 static_cast<std::size_t>(ASN1_STRING_length(si->enc_digest)), signedDigest.data(),
                                 signedDigest.size());
  // signerOut is written only on success, and callers pass that certificate on to VerifyChain.
  if (ok != 1) return Result(SignatureKind::NotTrusted, "the signature value does not match the signed data");
  *signerOut = signer;
  return Result(SignatureKind::Verified, "");
}

// The largest anchor file read: a whole system bundle is a few hundred kilobytes.
constexpr off_t kMaxAnchorFileBytes = 4 * 1024 * 1024;

// Adds the certificates (and CRLs) of a PEM anchor file to `store`. The file is opened without
// blocking and must be a regular file: a setting naming a FIFO or a device must not hang or feed
// the check without end. False with `why` set when nothing could be added.
bool LoadAnchorFile(X509_STORE* store, const std::string& path, std::string& why) {
  // O_NOCTTY keeps a terminal named here from becoming the controlling terminal; the regular-file
  // test below rejects it anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // The size limit is checked on fstat's size here and again on the bytes actually read, in case
  // the file grows meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAnchorFileBytes) {
    ::close(fd);
    why = "not a regular file of a plausible size";
    return false;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    // A read that would cross the limit ends the loop and keeps what was read so far. End of file
    // or an error also ends it, and parsing then works on whatever was collected.
    if (n <= 0 || static_cast<off_t>(text.size()) + n > kMaxAnchorFileBytes) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  // Only certificates and CRLs from the PEM text are added to the store. A file with no usable
  // entry counts as failed.
  STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  int added = 0;
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    // CRLs count toward added, so a file holding only CRLs still returns true.
    if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) == 1) ++added;
  }
  if (infos != nullptr) sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (added == 0) why = "no certificate in it";
  return added > 0;
}

// Chains the signer to a trusted anchor at the current time and checks that the chain permits
// code signing.
SignatureCheck VerifyChain(PKCS7* p7, X509* signer, const SignatureOptions& options) {
  // A new store is built for each check, so anchors from one call never carry over to the next.
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return Result(SignatureKind::UnknownError, "out of memory");
  if (options.useSystemStore) {
    // The machine's own store wherever its distribution keeps it (never the SSL_CERT_FILE /
    // SSL_CERT_DIR variables).
    const SystemTrustStore system = FindSystemTrustStore();
    // Failures while loading the system store are not reported; they only show as an untrusted
    // chain.
    if (!system.bundleFile.empty()) X509_STORE_load_file(store.get(), system.bundleFile.c_str());
    if (!system.certDir.empty()) X509_STORE_load_path(store.get(), system.certDir.c_str());
  }
  std::string anchorNote;
  // An unreadable anchor file does not stop the check. Its reason goes into anchorNote, which
  // appears only when the chain fails; each failure replaces the previous note, so the message
  // names the last one.
  for (const std::string& anchor : options.anchorFiles) {
    std::string why;
    if (!LoadAnchorFile(store.get(), anchor, why)) anchorNote = "; the anchor file " + anchor + " could not be read (" + why + ")";
  }
  // Clears errors left by the loads above so they are not taken for errors of the verification.
  ERR_clear_error();

  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  // The block's own certificates serve as untrusted intermediates, so only entries in the store
  // can end the chain.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, p7->d.sign->cert) != 1)
    return Result(SignatureKind::UnknownError, "the certificate check cannot be set up");
  // Trust settings for object signing, so that an anchor marked as rejected for code signing
  // refuses the chain.
  X509_VERIFY_PARAM_set_trust(X509_STORE_CTX_get0_param(ctx.get()), X509_TRUST_OBJECT_SIGN);
  if (X509_verify_cert(ctx.get()) != 1) {
    const int err = X509_STORE_CTX_get_error(ctx.get());
    const std::string why = std::string("the signer's certificate is not trusted: ") + X509_verify_cert_error_string(err) + anchorNote;
    // Rejected (an anchor's trust settings refuse object signing) and revoked (a loaded CRL lists
    // the certificate) are reported as Distrusted. Every other failure, such as an unknown issuer
    // or an expired certificate, is NotTrusted.
    if (err == X509_V_ERR_CERT_REJECTED || err == X509_V_ERR_CERT_REVOKED) return Result(SignatureKind::Distrusted, why);
    return Result(SignatureKind::NotTrusted, why);
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  const std::uint32_t leafFlags = X509_get_extension_flags(signer);
  // The leaf must carry an extended key usage that includes code signing; a leaf without the
  // extension at all is refused.
  if (!(leafFlags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
    return Result(SignatureKind::NotTrusted, "the signer's certificate is not valid for code signing (no codeSigning extended key usage)");
  // Key usage is optional, but when present it must allow digital signatures.
  if ((leafFlags & EXFLAG_KUSAGE) && !(X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE))
    return Result(SignatureKind::NotTrusted, "the signer's certificate does not allow digital signatures");
  // From index 1 upward, every issuer in the chain is checked, the anchor included. An issuer
  // without an extended key usage passes; one with it must allow code signing or any usage.
  for (int i = 1; i < sk_X509_num(chain); ++i) {
    X509* ca = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(ca) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(ca) & (XKU_CODE_SIGN | XKU_ANYEKU)))
      return Result(SignatureKind::NotTrusted, "an issuing certificate does not allow code signing");
  }
  return Result(SignatureKind::Verified, "the signature is intact and chains to a trusted anchor");
}

// Appended (kernel-module) layout.
SignatureCheck CheckAppended(const ByteSource& src, const SignatureOptions& options, const SignatureDigestStream* streamed) {
  // Read from the end, the layout is: content, DER signature block, 12-byte trailer, marker. For
  // size 100000 and trailer length bytes 00 00 05 A0, sigLen is 1440, sigEnd is 99960 and
  // contentEnd is 98520, so bytes [0, 98520) are hashed.
  const std::uint64_t size = src.Size();
  std::array<unsigned char, kMagicSize> magic{};
  if (size < kMagicSize || !src.Read(size - kMagicSize, magic.data(), magic.size()) ||
      std::memcmp(magic.data(), kAppendedMagic, kMagicSize) != 0)
    return Result(SignatureKind::NotSigned, "no signature is appended to the file");
  std::array<unsigned char, kTrailerSize> t{};
  if (size < kMagicSize + kTrailerSize || !src.Read(size - kMagicSize - kTrailerSize, t.data(), t.size()))
    return Result(SignatureKind::UnknownError, "the signature trailer is truncated");
  // Only the trailer's last four bytes vary; the first eight must be exactly this pattern.
  if (t[0] != 0 || t[1] != 0 || t[2] != 2 || t[3] != 0 || t[4] != 0 || t[5] != 0 || t[6] != 0 || t[7] != 0)
    return Result(SignatureKind::UnknownError, "the signature trailer is not a PKCS#7 trailer");
  const std::uint64_t sigLen = std::uint64_t(t[8]) << 24 | std::uint64_t(t[9]) << 16 | std::uint64_t(t[10]) << 8 | t[11];
  const std::uint64_t sigEnd = size - kMagicSize - kTrailerSize;
  // A sigLen above sigEnd would make contentEnd wrap around, and a zero length leaves nothing to
  // parse.
  if (sigLen == 0 || sigLen > sigEnd || sigLen > kMaxSignatureBlock)
    return Result(SignatureKind::UnknownError, "the signature length in the trailer is out of range");
  const std::uint64_t contentEnd = sigEnd - sigLen;
  std::vector<unsigned char> der(static_cast<std::size_t>(sigLen));
  if (!src.Read(contentEnd, der.data(), der.size())) return Result(SignatureKind::UnknownError, "the signature block cannot be read");

  std::string why;
  Pkcs7Ptr p7 = ParseSignedData(der, why);
  if (!p7) return Result(SignatureKind::UnknownError, why);
  // A detached signature over plain data: embedded content would be signed instead of the file.
  PKCS7* inner = p7->d.sign->contents;
  // inner->d.data is null only when no content is embedded; the file bytes before the block are
  // then the signed content.
  if (OBJ_obj2nid(inner->type) != NID_pkcs7_data || inner->d.data != nullptr)
    return Result(SignatureKind::UnknownError, "the signature is not a detached signature over data");
  const EVP_MD* md = SignerDigest(p7.get());
  if (md == nullptr) return Result(SignatureKind::NotTrusted, "the signature's digest algorithm is not accepted");

  std::vector<unsigned char> digest;
  // For every accepted sigLen, contentEnd is at least the stream's end, which is why Plan stops
  // the stream kMaxSignatureBlock bytes before the trailer.
  if (!HashRanges(src, md, {{0, contentEnd}}, digest, streamed)) return Result(SignatureKind::UnknownError, "the file cannot be read");
  X509* signer = nullptr;
  // The signer must have signed over the data content type here.
  SignatureCheck check = VerifySigner(p7.get(), md, digest, NID_pkcs7_data, nullptr, &signer);
  if (check.kind != SignatureKind::Verified) return check;
  return VerifyChain(p7.get(), signer, options);
}

// Where the PE headers put what Authenticode needs.
struct PeLayout {
  // File offset of the 4-byte checksum field, which is left out of the image digest.
  std::uint64_t checksumOff = 0;
  std::uint64_t certDirOff = 0;  // the 8-byte directory entry of the certificate table
  // certOff and certSize come from the directory entry; for the certificate table they are file
  // offsets, not addresses in memory.
  std::uint32_t certOff = 0;
  std::uint32_t certSize = 0;
  // False when the data directories stop before the certificate entry; the image then counts as
  // unsigned.
  bool hasCertDir = false;
};

// True when the file is a PE image (the "MZ" stub points at a "PE\0\0" header). `malformed` is set
// when it is one but its headers cannot be used.
bool ParsePe(const ByteSource& src, PeLayout& pe, std::string& malformed) {
  // Returns false (not a PE image, so the caller tries the appended layout) only before the PE
  // header is confirmed. After that, every problem returns true with malformed set.
  const std::uint64_t size = src.Size();
  unsigned char dos[64];
  if (size < sizeof(dos) || !src.Read(0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return false;
  // The DOS header's 32-bit value at 0x3C gives the PE header's offset.
  const std::uint64_t peOff = Le32(dos + 0x3C);
  unsigned char hdr[24];  // signature + COFF header
  if (peOff > size || size - peOff < sizeof(hdr) || !src.Read(peOff, hdr, sizeof(hdr)) ||
      std::memcmp(hdr, "PE\0\0", 4) != 0)
    return false;
  const std::uint64_t optOff = peOff + sizeof(hdr);
  // The optional header's length, taken from the COFF header.
  const std::uint64_t optSize = Le16(hdr + 20);
  // Written as size - optOff so a large length cannot overflow; at least 2 bytes are needed for
  // the magic.
  if (optSize > size - optOff || optSize < 2) {
    malformed = "the PE optional header is truncated";
    return true;
  }
  std::vector<unsigned char> opt(static_cast<std::size_t>(optSize));
  if (!src.Read(optOff, opt.data(), opt.size())) {
    malformed = "the PE optional header cannot be read";
    return true;
  }
  const std::uint16_t magic = Le16(opt.data());
  std::uint64_t numRvaAt = 0;
  // The two accepted optional-header formats keep the count of data directories at different
  // offsets: 92 after magic 0x10B, 108 after 0x20B.
  if (magic == 0x10B) {
    numRvaAt = 92;
  } else if (magic == 0x20B) {
    numRvaAt = 108;
  } else {
    malformed = "the PE optional header has an unknown format";
    return true;
  }
  if (numRvaAt + 4 > optSize) {
    malformed = "the PE optional header is too short";
    return true;
  }
  // The checksum sits 64 bytes into the optional header in both formats; the test numRvaAt + 4 <=
  // optSize already puts it inside.
  pe.checksumOff = optOff + 64;
  const std::uint32_t numRva = Le32(opt.data() + numRvaAt);
  // Directory entries follow the count at 8 bytes each, and the certificate table is the fifth
  // (index 4). For magic 0x20B that is 108 + 4 + 32 = 144 bytes into the optional header.
  const std::uint64_t certDirAt = numRvaAt + 4 + 4 * 8;
  if (numRva < 5) return true;  // no certificate-table entry: unsigned
  if (certDirAt + 8 > optSize) {
    malformed = "the PE data directories are truncated";
    return true;
  }
  pe.hasCertDir = true;
  pe.certDirOff = optOff + certDirAt;
  pe.certOff = Le32(opt.data() + certDirAt);
  pe.certSize = Le32(opt.data() + certDirAt + 4);
  return true;
}

// Judges a PE image by its single certificate table entry. It checks the table's shape first, then
// the SignedData and its indirect data, then the image digest against the file, and last the
// signer and the chain; the first failure decides the result.
SignatureCheck CheckAuthenticode(const ByteSource& src, const PeLayout& pe, const SignatureOptions& options,
                                 const SignatureDigestStream* streamed) {
  // A certificate table of size zero counts as unsigned, not malformed.
  if (!pe.hasCertDir || pe.certSize == 0) return Result(SignatureKind::NotSigned, "the PE file has no certificate table");
  const std::uint64_t size = src.Size();
  const std::uint64_t certOff = pe.certOff;
  const std::uint64_t certSize = pe.certSize;
  // The table must follow the headers and end the file: bytes after it would be outside every hash.
  if (certOff < pe.certDirOff + 8 || certOff > size || certSize != size - certOff || certSize < 8)
    return Result(SignatureKind::UnknownError, "the PE certificate table is not at the end of the file");
  // Each table entry starts with an 8-byte header: its length including the header, a revision and
  // a type. Only PKCS#7 entries of the two revisions tested below are taken.
  unsigned char wc[8];
  if (!src.Read(certOff, wc, sizeof(wc))) return Result(SignatureKind::UnknownError, "the certificate table cannot be read");
  const std::uint64_t length = Le32(wc);
  const std::uint16_t revision = Le16(wc + 4);
  const std::uint16_t type = Le16(wc + 6);
  if (length < 8 || length > certSize || (revision != 0x0200 && revision != 0x0100) || type != 0x0002)
    return Result(SignatureKind::UnknownError, "the certificate table entry is not a PKCS#7 signature");
  // Only alignment padding (zero, less than 8 bytes) may follow the one entry.
  if (certSize - length >= 8) return Result(SignatureKind::UnknownError, "the certificate table holds more than one entry");
  // For example, certSize 1200 with length 1196 leaves 4 padding bytes, which must be zero; length
  // 1190 would leave 10 and is refused above as a second entry.
  std::vector<unsigned char> pad(static_cast<std::size_t>(certSize - length));
  if (!src.Read(certOff + length, pad.data(), pad.size()) ||
      !std::all_of(pad.begin(), pad.end(), [](unsigned char c) { return c == 0; }))
    return Result(SignatureKind::UnknownError, "the certificate table padding is not zero");
  // length >= 8 was already checked, so length - 8 cannot wrap.
  if (length - 8 > kMaxSignatureBlock) return Result(SignatureKind::UnknownError, "the signature block is too large");
  std::vector<unsigned char> der(static_cast<std::size_t>(length - 8));
  if (!src.Read(certOff + 8, der.data(), der.size())) return Result(SignatureKind::UnknownError, "the signature block cannot be read");

  std::string why;
  Pkcs7Ptr p7 = ParseSignedData(der, why);
  if (!p7) return Result(SignatureKind::UnknownError, why);
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> spcType(OBJ_txt2obj(kSpcIndirectDataOid, 1), ASN1_OBJECT_free);
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> peType(OBJ_txt2obj(kSpcPeImageDataOid, 1), ASN1_OBJECT_free);
  PKCS7* inner = p7->d.sign->contents;
  // The SignedData must announce indirect data and hold it as an embedded SEQUENCE, whose DER
  // bytes are parsed by hand below.
  if (!spcType || !peType || OBJ_cmp(inner->type, spcType.get()) != 0 || inner->d.other == nullptr ||
      inner->d.other->type != V_ASN1_SEQUENCE || inner->d.other->value.sequence == nullptr)
    return Result(SignatureKind::UnknownError, "the signature does not hold Authenticode content");

  // SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
  const unsigned char* spc = ASN1_STRING_get0_data(inner->d.other->value.sequence);
  const long spcLen = ASN1_STRING_length(inner->d.other->value.sequence);
  const unsigned char* p = spc;
  long len = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object sets bit 0x80 on a parse error, and the length test keeps the declared value
  // inside the encoded bytes.
  if (ASN1_get_object(&p, &len, &tag, &cls, spcLen) & 0x80 || tag != V_ASN1_SEQUENCE || len > spc + spcLen - p)
    return Result(SignatureKind::UnknownError, "the Authenticode content is malformed");
  const unsigned char* valueStart = p;  // the signer's digest covers the value without its header
  const unsigned char* valueEnd = p + len;
  long attrLen = 0;
  // The first element is itself a SEQUENCE whose leading OID must be the PE image type; anything
  // after that OID inside it is skipped by advancing attrLen.
  if (ASN1_get_object(&p, &attrLen, &tag, &cls, valueEnd - p) & 0x80 || tag != V_ASN1_SEQUENCE || attrLen > valueEnd - p)
    return Result(SignatureKind::UnknownError, "the Authenticode content is malformed");
  const unsigned char* q = p;
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> dataType(d2i_ASN1_OBJECT(nullptr, &q, attrLen), ASN1_OBJECT_free);
  if (!dataType || OBJ_cmp(dataType.get(), peType.get()) != 0)
    return Result(SignatureKind::UnknownError, "the Authenticode content does not describe a PE image");
  p += attrLen;
  // The second element is a DigestInfo holding the algorithm and value of the image digest.
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> digestInfo(d2i_X509_SIG(nullptr, &p, valueEnd - p), X509_SIG_free);
  if (!digestInfo) return Result(SignatureKind::UnknownError, "the Authenticode image digest is malformed");
  const X509_ALGOR* imageAlg = nullptr;
  const ASN1_OCTET_STRING* imageDigest = nullptr;
  X509_SIG_get0(digestInfo.get(), &imageAlg, &imageDigest);
  const ASN1_OBJECT* imageAlgObj = nullptr;
  X509_ALGOR_get0(&imageAlgObj, nullptr, nullptr, imageAlg);
  // The image digest and the signer's digest are taken separately and may use different SHA-2
  // algorithms.
  const EVP_MD* imageMd = AcceptedDigest(imageAlgObj);
  if (imageMd == nullptr) return Result(SignatureKind::NotTrusted, "the image digest algorithm is not accepted");

  const EVP_MD* md = SignerDigest(p7.get());
  if (md == nullptr) return Result(SignatureKind::NotTrusted, "the signature's digest algorithm is not accepted");

  std::vector<unsigned char> image;
  // The digest covers everything before the certificate table except the checksum and the
  // certificate directory entry, in file order. With optOff 0x98 and magic 0x20B, checksumOff is
  // 0xD8 and certDirOff is 0x128, giving [0, 0xD8), [0xDC, 0x128) and [0x130, certOff). These
  // match a stream planned on the same file, which saves the reread when the image digest is
  // SHA-256.
  if (!HashRanges(src, imageMd, {{0, pe.checksumOff}, {pe.checksumOff + 4, pe.certDirOff}, {pe.certDirOff + 8, certOff}}, image,
                  streamed))
    return Result(SignatureKind::UnknownError, "the file cannot be read");
  if (static_cast<std::size_t>(ASN1_STRING_length(imageDigest)) != image.size() ||
      std::memcmp(ASN1_STRING_get0_data(imageDigest), image.data(), image.size()) != 0)
    return Result(SignatureKind::NotTrusted, "the PE image does not match its signature (image digest differs)");

  std::vector<unsigned char> contentDigest;
  // The signer signs over the indirect-data value without its SEQUENCE header. That value holds
  // the image digest just matched against the file, which ties the signature to the image.
  if (!HashBytes(md, valueStart, static_cast<std::size_t>(valueEnd - valueStart), contentDigest))
    return Result(SignatureKind::UnknownError, "the Authenticode content cannot be hashed");
  X509* signer = nullptr;
  SignatureCheck check = VerifySigner(p7.get(), md, contentDigest, NID_undef, spcType.get(), &signer);
  if (check.kind != SignatureKind::Verified) return check;
  return VerifyChain(p7.get(), signer, options);
}

// A PE image is judged only as Authenticode, even when its headers are malformed; any other file
// is judged as the appended layout.
SignatureCheck CheckSource(const ByteSource& src, const SignatureOptions& options,
                           const SignatureDigestStream* streamed = nullptr) {
  PeLayout pe;
  std::string malformed;
  SignatureCheck result;
  if (ParsePe(src, pe, malformed)) {
    result = malformed.empty() ? CheckAuthenticode(src, pe, options, streamed) : Result(SignatureKind::UnknownError, malformed);
  } else {
    result = CheckAppended(src, options, streamed);
  }
  ERR_clear_error();  // leave no OpenSSL error behind for unrelated callers on this thread
  return result;
}

// The file's first bytes as far as they are complete; a read past them is remembered, so that a
// layout decided on too few bytes can be told from one decided on the whole file.
class PrefixSource final : public ByteSource {
 public:
  // available is capped at size, so a complete prefix never reports a short read.
  PrefixSource(std::uint64_t size, std::uint64_t available, const SignatureDigestStream::PrefixReader& read)
      : m_size(size), m_available(std::min(available, size)), m_read(read) {}
  std::uint64_t Size() const override { return m_size; }
  bool Read(std::uint64_t off, void* dst, std::size_t n) const override {
    if (off > m_size || n > m_size - off) return false;
    // Reads past what has arrived fail and are remembered, so Plan can return false and be called
    // again with more bytes.
    if (off + n > m_available) {
      m_short = true;
      return false;
    }
    // m_read is called only for ranges within available. It is held by reference, so the source
    // must not outlive the reader it was built with.
    return n == 0 || m_read(off, dst, n);
  }
  bool Short() const { return m_short; }

 private:
  std::uint64_t m_size;
  std::uint64_t m_available;
  const SignatureDigestStream::PrefixReader& m_read;
  mutable bool m_short = false;
};

// Fills the single %s in fmt with arg. The buffer is larger than the result (fmt's length minus
// the two format characters, plus arg's), so nothing is cut.
std::string Format(const char* fmt, const std::string& arg) {
  std::string out(std::strlen(fmt) + arg.size() + 16, '\0');
  const int n = std::snprintf(out.data(), out.size(), fmt, arg.c_str());
  // snprintf returns the length written, and a negative return leaves an empty text.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace

// Nothing is digested until Plan runs; fileSize must be the length of the file that will later be
// checked.
SignatureDigestStream::SignatureDigestStream(std::uint64_t fileSize) : m_impl(std::make_unique<Impl>()) {
  m_impl->size = fileSize;
}

// EVP_MD_CTX_free accepts null, so a stream that never planned is destroyed without a context.
SignatureDigestStream::~SignatureDigestStream() { EVP_MD_CTX_free(m_impl->ctx); }

// Decides from the file's first `available` bytes which prefix to digest, using the same layout
// tests as the checks, and starts SHA-256.
bool SignatureDigestStream::Plan(const PrefixReader& read, std::uint64_t available) {
  Impl& st = *m_impl;
  // Planning happens once; later calls return true without looking at the new prefix.
  if (st.planned) return true;
  PrefixSource src(st.size, available, read);
  PeLayout pe;
  std::string malformed;
  const bool isPe = ParsePe(src, pe, malformed);
  // Returns false only when the layout read past the bytes available and more are still to come,
  // so the caller retries with a longer prefix. A decision reached without a short read is final,
  // even on a partial file.
  if (src.Short() && available < st.size) return false;
  st.end = 0;
  if (isPe) {
    // The same bounds the check insists on; any other PE image is left to the check alone.
    if (malformed.empty() && pe.hasCertDir && pe.certSize != 0 && pe.certOff >= pe.certDirOff + 8 &&
        pe.certOff <= st.size) {
      // The stream covers the image up to the certificate table, minus the checksum and the
      // directory entry, which are exactly CheckAuthenticode's ranges below certOff.
      st.end = pe.certOff;
      st.skips = {{pe.checksumOff, pe.checksumOff + 4}, {pe.certDirOff, pe.certDirOff + 8}};
    }
  } else if (st.size > kMagicSize + kTrailerSize + kMaxSignatureBlock) {
    // No signature block is longer than kMaxSignatureBlock, so every accepted appended layout
    // hashes at least these leading bytes. A 10485760-byte file gives end 10485760 - 28 - 12 -
    // 4194304 = 6291416; files of 4194344 bytes or less stream nothing.
    st.end = st.size - kMagicSize - kTrailerSize - kMaxSignatureBlock;
  }
  // The context is created even when end is 0. A failure here marks the stream failed, and Update
  // then refuses input.
  st.ctx = EVP_MD_CTX_new();
  st.failed = st.ctx == nullptr || EVP_DigestInit_ex(st.ctx, EVP_sha256(), nullptr) != 1;
  st.planned = true;
  ERR_clear_error();
  return true;
}

bool SignatureDigestStream::Planned() const { return m_impl->planned; }
std::uint64_t SignatureDigestStream::Fed() const { return m_impl->fed; }
std::uint64_t SignatureDigestStream::End() const { return m_impl->end; }
bool SignatureDigestStream::Used() const { return m_impl->used; }

// Bytes must arrive in file order, with data taken as the file's bytes starting at offset fed.
bool SignatureDigestStream::Update(const void* data, std::size_t n) {
  Impl& st = *m_impl;
  if (!st.planned || st.failed) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::uint64_t from = st.fed;
  // Input beyond end counts as consumed up to end and is otherwise ignored, so the caller may keep
  // feeding the whole file; fed never passes end.
  const std::uint64_t stop = from + std::min<std::uint64_t>(n, st.end - from);
  for (std::uint64_t pos = from; pos < stop;) {
    std::uint64_t segmentEnd = stop;
    bool skipped = false;
    // Finds the segment starting at pos: inside a skip it runs to the skip's end and is not
    // digested, otherwise it runs to the next skip or to stop. With skips {200,204},{280,288}, fed
    // 0 and n 250, [0,200) is digested, [200,204) skipped, [204,250) digested, and fed becomes
    // 250.
    for (const auto& [begin, end] : st.skips) {
      if (pos >= begin && pos < end) {
        skipped = true;
        segmentEnd = std::min(stop, end);
        break;
      }
      if (begin > pos) {
        segmentEnd = std::min(segmentEnd, begin);
        break;
      }
    }
    // A digest failure marks the stream failed for good, and later checks then hash the file
    // themselves.
    if (!skipped && EVP_DigestUpdate(st.ctx, bytes + (pos - from), static_cast<std::size_t>(segmentEnd - pos)) != 1) {
      st.failed = true;
      return false;
    }
    pos = segmentEnd;
  }
  st.fed = stop;
  return true;
}

SignatureCheck CheckEmbeddedSignature(const std::string& path, const SignatureOptions& options,
                                      const SignatureDigestStream* streamed) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for a writer; only regular files go on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Failures to open or identify the file become UnknownError, which SignatureMessage reports as
  // an unknown error.
  if (fd < 0) return Result(SignatureKind::UnknownError, std::string("the file cannot be opened: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Result(SignatureKind::UnknownError, "the path is not a regular file");
  }
  // FileSource takes ownership of fd and closes it when the check returns.
  FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
  return CheckSource(src, options, streamed);
}

// No stream is passed, so the whole content is hashed here; bytes must stay alive during the call.
SignatureCheck CheckEmbeddedSignatureInMemory(std::string_view bytes, const SignatureOptions& options) {
  MemorySource src(bytes);
  return CheckSource(src, options);
}

// NotSigned and UnknownError share one result code; SignatureLastErrorCode tells them apart, and
// SignatureMessage needs both.
std::int32_t SignatureResultCode(SignatureKind kind) {
  switch (kind) {
    case SignatureKind::Verified: return 0;
    case SignatureKind::NotSigned:
    case SignatureKind::UnknownError: return static_cast<std::int32_t>(kTrustENoSignature);
    case SignatureKind::Distrusted: return static_cast<std::int32_t>(kTrustEExplicitDistrust);
    case SignatureKind::NotTrusted: return static_cast<std::int32_t>(kTrustESubjectNotTrusted);
  }
  return static_cast<std::int32_t>(kTrustENoSignature);
}

// UnknownError gives the result kTrustENoSignature with last error kErrorInvalidData, so
// SignatureMessage reports an unknown error rather than an unsigned file. NotSigned gives
// kTrustENoSignature twice and reads as not signed.
std::int32_t SignatureLastErrorCode(SignatureKind kind) {
  switch (kind) {
    case SignatureKind::Verified: return 0;
    case SignatureKind::NotSigned: return static_cast<std::int32_t>(kTrustENoSignature);
    case SignatureKind::UnknownError: return static_cast<std::int32_t>(kErrorInvalidData);
    default: return static_cast<std::int32_t>(SignatureResultCode(kind));
  }
}

// Only codes it knows get a text; any other result is printed in hexadecimal.
std::string SignatureMessage(std::int32_t result, std::int32_t lastError, const std::string& path) {
  const auto code = static_cast<std::uint32_t>(result);
  const auto last = static_cast<std::uint32_t>(lastError);
  if (code == 0) return Format("The file \"%s\" is signed and the signature was verified.", path);
  if (code == kTrustENoSignature) {
    if (last == kTrustENoSignature || last == kTrustESubjectFormUnknown || last == kTrustEProviderUnknown)
      return Format("The file \"%s\" is not signed.", path);
    return Format("An unknown error occurred trying to verify the signature of the \"%s\" file.", path);
  }
  if (code == kTrustEExplicitDistrust) return "The signature is present, but specifically disallowed.";
  if (code == kTrustESubjectNotTrusted) return "The signature is present, but not trusted.";
  if (code == kCryptESecuritySettings)
    return "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't explicitly trusted by "
           "the admin and admin policy has disabled user trust. No signature, publisher or timestamp errors.";
  char buf[32];
  // code is unsigned, so %x prints it without a sign.
  std::snprintf(buf, sizeof(buf), "Error is: 0x%x.", code);
  return buf;
}

bool VerifyEmbeddedSignatureWithAnchors(const std::string& path, const std::vector<std::string>& extraAnchors,
                                        const SignatureDigestStream* streamed) {
  // The configured anchor comes first, then the caller's extra anchors. Each one is loaded, and a
  // missing one only adds a note to the detail of a failed chain check.
  SignatureOptions options;
  std::string configured = ReadAppSetting("Security", "SignatureAnchor");
  if (!configured.empty()) {
    // A value not starting with '/' is taken relative to the executable's folder by joining it to
    // ExecutableDir().
    if (configured.front() != '/') configured = ExecutableDir() + configured;
    options.anchorFiles.push_back(configured);
  }
  options.anchorFiles.insert(options.anchorFiles.end(), extraAnchors.begin(), extraAnchors.end());
  const SignatureCheck check = CheckEmbeddedSignature(path, options, streamed);
  const std::int32_t result = SignatureResultCode(check.kind);
  // Both the detail and the summarised message are logged; the caller only learns whether the
  // signature verified.
  LOG(INFO) << " VerifyEmbeddedSignature detail: " << check.detail;
  LOG(INFO) << " VerifyEmbeddedSignature result is " << result << ", "
            << SignatureMessage(result, SignatureLastErrorCode(check.kind), path);
  return check.kind == SignatureKind::Verified;
}

}  // namespace kv::platform

namespace FuntionImpl {

// Checks with the configured anchor only and no stream, so the file is read in full.
bool VerifyEmbeddedSignature(const std::string& path) {
  return kv::platform::VerifyEmbeddedSignatureWithAnchors(path, {});
}

// The wide path is converted with WideToUtf8 before the same check.
bool VerifyEmbeddedSignature(const std::wstring& path) {
  return kv::platform::VerifyEmbeddedSignatureWithAnchors(FuntionImpl::WideToUtf8(path), {});
}

}  // namespace FuntionImpl
