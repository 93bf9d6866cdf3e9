// The embedded-signature check against a table of good and bad files in both layouts.
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/signature.h"
#include "signer.h"
#include "test_pki.h"
#include "util/log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

namespace fs = std::filesystem;
using kv::platform::CheckEmbeddedSignature;
using kv::platform::SignatureKind;
using kv::platform::SignatureOptions;
using namespace kv::testing;

namespace {

// Maps each kind to its enumerator's spelling, so that failures print a readable name instead of a
// number; the comparisons below also go through it, turning a wrong kind into two differing
// strings.
const char* KindName(SignatureKind k) {
  switch (k) {
    case SignatureKind::Verified: return "Verified";
    case SignatureKind::NotSigned: return "NotSigned";
    case SignatureKind::UnknownError: return "UnknownError";
    case SignatureKind::Distrusted: return "Distrusted";
    case SignatureKind::NotTrusted: return "NotTrusted";
  }
  // Reached only for a value outside the five listed enumerators, since every case of the switch
  // returns.
  return "?";
}

// Everything the cases need, made once: a PKI, signed files in both layouts.
class SignatureFiles {
 public:
  // Builds a PKI of nine test certificates under a fresh temporary folder. mkdtemp rewrites the
  // X's in tmpl in place, and dir takes its own copy of the result. Each certificate after the two
  // roots names the one that issues it.
  SignatureFiles() {
    char tmpl[] = "/tmp/kv-signature-XXXXXX";
    dir = mkdtemp(tmpl);
    root = MakeCert({"Test Root CA", true}, nullptr);
    inter = MakeCert({"Test Intermediate CA", true}, &root);
    leaf = MakeCert({"Test Code Signing", false, Usage::CodeSigning}, &inter);
    direct = MakeCert({"Test Direct Code Signing", false, Usage::CodeSigning, -1, 365, true}, &root);
    noEku = MakeCert({"Test No EKU", false, Usage::None}, &root);
    serverAuth = MakeCert({"Test Server Auth", false, Usage::ServerAuth}, &root);
    expired = MakeCert({"Test Expired", false, Usage::CodeSigning, -60, -1}, &root);
    otherRoot = MakeCert({"Other Root CA", true}, nullptr);
    untrusted = MakeCert({"Untrusted Code Signing", false, Usage::CodeSigning}, &otherRoot);

    // Anchor files that cases pick by name: root.pem is the default anchor, root-rejected.pem
    // holds the same root for the Distrusted cases, and inter.pem is the chain file that
    // SignAppended attaches.
    WriteCertPem(Path("root.pem"), root.cert.get());
    WriteRejectedForCodeSigningPem(Path("root-rejected.pem"), root.cert.get());
    WriteCertPem(Path("other-root.pem"), otherRoot.cert.get());
    WriteCertPem(Path("inter.pem"), inter.cert.get());
    // Each signer gets its certificate, key and a -with-chain.pem file, which SignPe passes to
    // osslsigncode.
    Signer("leaf", leaf);
    Signer("direct", direct);
    Signer("noeku", noEku);
    Signer("serverauth", serverAuth);
    Signer("expired", expired);
    Signer("untrusted", untrusted);

    // 200 numbered lines make the unsigned content that every small appended-layout signature
    // covers; unsigned_file and the random-damage test compare against it.
    for (int i = 0; i < 200; ++i) content += "The sample program's bytes, line " + std::to_string(i) + ".\n";
    WriteFileBytes(Path("content.bin"), content);
    // Unsigned PE32 and PE32+ images that SignPe signs and the pe*_unsigned cases use as they are.
    WriteFileBytes(Path("tiny.exe"), TinyPeImage());
    WriteFileBytes(Path("tiny64.exe"), TinyPeImage(true));
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  ~SignatureFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Every file the tests write lives directly in dir; names are not checked for separators.
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // Appended layout through the signing tool's own code. `large` signs content beyond the largest
  // signature block, so that a digest taken while the file arrives covers part of it.
  std::string SignAppended(const std::string& signer, bool attrs, bool withChain, bool large = false) {
    // The cache key encodes every option, for example leaf, with attributes, with chain and large
    // gives "leaf-a-c-l"; the same string names the output file, so different requests never
    // overwrite each other.
    const std::string key = signer + (attrs ? "-a" : "-n") + (withChain ? "-c" : "") + (large ? "-l" : "");
    // Returns a copy of the cached bytes, so callers that damage their copy leave the cache
    // intact.
    if (auto it = m_cache.find(key); it != m_cache.end()) return it->second;
    // large.bin is written once, on the first large request, and reused by later ones.
    if (large && !fs::exists(Path("large.bin"))) {
      std::string big;
      // Appends numbered lines until the text reaches at least 5u << 20 = 5,242,880 bytes.
      for (int i = 0; big.size() < (5u << 20); ++i) big += "A larger program's bytes, line " + std::to_string(i) + ".\n";
      WriteFileBytes(Path("large.bin"), big);
    }
    kv::sign::SignRequest req;
    req.certFile = Path(signer + ".pem");
    req.keyFile = Path(signer + ".key");
    if (withChain) req.chainFile = Path("inter.pem");
    req.signedAttributes = attrs;
    req.input = Path(large ? "large.bin" : "content.bin");
    req.output = Path("appended-" + key);
    std::string error;
    // EXPECT rather than ASSERT: a failed signing is reported with the tool's error text, and
    // whatever was written is still read and cached.
    EXPECT_TRUE(kv::sign::SignFile(req, error)) << error;
    return m_cache[key] = ReadFileBytes(req.output);
  }

  // PE layout through osslsigncode.
  std::string SignPe(const std::string& signer, bool pe64 = false) {
    // For example "pe64-leaf" for the PE32+ image signed by leaf, written to pe64-leaf.exe.
    const std::string key = std::string(pe64 ? "pe64-" : "pe-") + signer;
    if (auto it = m_cache.find(key); it != m_cache.end()) return it->second;
    const std::string certs = Path(signer + "-with-chain.pem");
    const std::string out = Path(key + ".exe");
    // std::system returns 0 only when the shell command exits with 0; the tool's output is
    // discarded, so the expectation prints the whole command on failure.
    const std::string cmd = "osslsigncode sign -h sha256 -certs " + certs + " -key " + Path(signer + ".key") +
                            " -n 'Kestravian Test' -in " + Path(pe64 ? "tiny64.exe" : "tiny.exe") + " -out " + out + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return m_cache[key] = ReadFileBytes(out);
  }

  // Public so that tests can build paths and compare against content directly.
  std::string dir;
  std::string content;
  // Certificates stay held for the whole run; tests read their certificate and key pointers.
  TestCert root, inter, leaf, direct, noEku, serverAuth, expired, otherRoot, untrusted;

 private:
  // Only "leaf" is issued by the intermediate, so only its -with-chain.pem also carries inter.pem;
  // every other signer's file holds its own certificate alone.
  void Signer(const std::string& name, const TestCert& c) {
    WriteCertPem(Path(name + ".pem"), c.cert.get());
    WriteKeyPem(Path(name + ".key"), c.key.get());
    std::vector<X509*> chain{c.cert.get()};
    if (name == "leaf") chain.push_back(inter.cert.get());
    WriteCertsPem(Path(name + "-with-chain.pem"), chain);
  }
  // Signed file bytes by cache key; PE keys start with "pe" and cannot clash with appended keys,
  // which start with a signer name.
  std::map<std::string, std::string> m_cache;
};

// A function-local static: built on first use, shared by every test in the process, and its
// destructor deletes the folder at exit.
SignatureFiles& Files() {
  static SignatureFiles files;
  return files;
}

// Little-endian 32-bit read with no bounds check; bytes 01 02 03 04 give 0x04030201.
std::uint32_t Le32(const std::string& b, std::size_t off) {
  return std::uint32_t(static_cast<unsigned char>(b[off])) | std::uint32_t(static_cast<unsigned char>(b[off + 1])) << 8 |
         std::uint32_t(static_cast<unsigned char>(b[off + 2])) << 16 | std::uint32_t(static_cast<unsigned char>(b[off + 3])) << 24;
}

// Offsets inside the signed tiny PE (its headers are fixed by TinyPeImage).
constexpr std::size_t kPeChecksum = 0x58 + 64;
// By this sum the certificate table's directory entry sits at 88 + 96 + 32 = 216; its first four
// bytes give the file offset of the table (read with Le32) and its last four its size, so +6 and
// +7 land inside the size.
constexpr std::size_t kPeCertDir = 0x58 + 96 + 4 * 8;
// A header byte covered by the Authenticode digest, flipped by pe_tampered_header_byte.
constexpr std::size_t kPeTimeStamp = 0x48;
// 88 + 112 + 32 = 232, sixteen bytes later than in the PE32 image.
constexpr std::size_t kPe64CertDir = 0x58 + 112 + 4 * 8;

// The end of the DER inside a signature block that starts at `off` (SEQUENCE with a long length).
std::size_t DerEnd(const std::string& b, std::size_t off) {
  // The low seven bits of the long-form length byte count the length bytes that follow. For 30 82
  // 01 F4 at off: two length bytes, length 0x01F4 = 500, end = off + 2 + 2 + 500.
  const auto lenBytes = static_cast<std::size_t>(static_cast<unsigned char>(b[off + 1]) & 0x7f);
  std::size_t len = 0;
  for (std::size_t i = 0; i < lenBytes; ++i) len = len << 8 | static_cast<unsigned char>(b[off + 2 + i]);
  return off + 2 + lenBytes + len;
}

// Big-endian 32-bit read, used for the appended trailer's signature length; bytes 01 02 03 04 give
// 0x01020304.
std::uint32_t Be32(const std::string& b, std::size_t off) {
  return std::uint32_t(static_cast<unsigned char>(b[off])) << 24 | std::uint32_t(static_cast<unsigned char>(b[off + 1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[off + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(b[off + 3]));
}

// Takes the bytes by value and returns the changed copy, flipping the lowest bit of one byte, so
// the result always differs from the input at exactly that offset.
std::string Flip(std::string b, std::size_t off) {
  b[off] = static_cast<char>(b[off] ^ 0x01);
  return b;
}

// One table row: a name that also becomes the test name, a builder of the file bytes from the
// shared files, the kind expected and the anchor file name inside dir.
struct Case {
  const char* name;
  std::function<std::string(SignatureFiles&)> make;
  SignatureKind expected;
  // An empty string means no anchor file is configured at all.
  const char* anchor = "root.pem";
};

// Lets GoogleTest print a parameter by its name rather than dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The magic "~Module signature appended~\n" is 28 bytes, leaving a 12-byte trailer before it; the
// cases read the big-endian signature length from the trailer's last four bytes at size - 32 and
// write its id type at size - 38.
constexpr std::size_t kTail = 40;  // trailer + magic of the appended layout

// Appended cases that change a byte before the signature block must come out NotTrusted, damage to
// the trailer UnknownError, and damage to the magic or a cut end NotSigned, since the magic is
// then not found at the end.
const Case kCases[] = {
    // Appended layout.
    {"appended_good_with_attributes", [](SignatureFiles& f) { return f.SignAppended("leaf", true, true); }, SignatureKind::Verified},
    {"appended_good_without_attributes", [](SignatureFiles& f) { return f.SignAppended("leaf", false, true); }, SignatureKind::Verified},
    {"appended_good_signed_by_root_directly", [](SignatureFiles& f) { return f.SignAppended("direct", true, false); }, SignatureKind::Verified},
    {"appended_intermediate_missing", [](SignatureFiles& f) { return f.SignAppended("leaf", true, false); }, SignatureKind::NotTrusted},
    {"appended_tampered_content", [](SignatureFiles& f) { return Flip(f.SignAppended("leaf", true, true), 100); }, SignatureKind::NotTrusted},
    {"appended_tampered_content_without_attributes", [](SignatureFiles& f) { return Flip(f.SignAppended("leaf", false, true), 0); }, SignatureKind::NotTrusted},
    {"appended_tampered_signature_value",
     [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true); return Flip(b, b.size() - kTail - 1); }, SignatureKind::NotTrusted},
    {"appended_tampered_signature_value_without_attributes",
     [](SignatureFiles& f) { auto b = f.SignAppended("leaf", false, true); return Flip(b, b.size() - kTail - 1); }, SignatureKind::NotTrusted},
    {"appended_tampered_trailer_id_type",
     [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true); b[b.size() - kTail + 2] = 1; return b; }, SignatureKind::UnknownError},
    {"appended_tampered_trailer_length_plus_one",
     [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true); b[b.size() - 29] = static_cast<char>(b[b.size() - 29] + 1); return b; },
     SignatureKind::UnknownError},
    {"appended_trailer_length_beyond_file",
     [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true); for (int i = 0; i < 4; ++i) b[b.size() - 32 + i] = '\xff'; return b; },
     SignatureKind::UnknownError},
    {"appended_tampered_magic", [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true); return Flip(b, b.size() - 5); }, SignatureKind::NotSigned},
    {"appended_truncated_by_one_byte", [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true); return b.substr(0, b.size() - 1); }, SignatureKind::NotSigned},
    {"appended_truncated_to_half", [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true); return b.substr(0, b.size() / 2); }, SignatureKind::NotSigned},
    {"appended_only_the_magic", [](SignatureFiles&) { return std::string("~Module signature appended~\n"); }, SignatureKind::UnknownError},
    {"appended_garbage_trailer",
     [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true); for (int i = 0; i < 12; ++i) b[b.size() - kTail + i] = static_cast<char>(0x5a + i); return b; },
     SignatureKind::UnknownError},
    {"appended_garbage_signature_block",
     [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true); for (std::size_t i = 0; i < 300; ++i) b[b.size() - kTail - 300 + i] = static_cast<char>(i * 31); return b; },
     SignatureKind::UnknownError},
    {"appended_untrusted_ca", [](SignatureFiles& f) { return f.SignAppended("untrusted", true, false); }, SignatureKind::NotTrusted},
    {"appended_expired_certificate", [](SignatureFiles& f) { return f.SignAppended("expired", true, false); }, SignatureKind::NotTrusted},
    {"appended_no_extended_key_usage", [](SignatureFiles& f) { return f.SignAppended("noeku", true, false); }, SignatureKind::NotTrusted},
    {"appended_server_auth_only", [](SignatureFiles& f) { return f.SignAppended("serverauth", true, false); }, SignatureKind::NotTrusted},
    {"appended_anchor_rejected_for_code_signing", [](SignatureFiles& f) { return f.SignAppended("leaf", true, true); }, SignatureKind::Distrusted,
     "root-rejected.pem"},
    {"appended_no_anchor_configured", [](SignatureFiles& f) { return f.SignAppended("leaf", true, true); }, SignatureKind::NotTrusted, ""},
    {"appended_large_good", [](SignatureFiles& f) { return f.SignAppended("leaf", true, true, true); }, SignatureKind::Verified},
    {"appended_large_tampered_first_byte", [](SignatureFiles& f) { return Flip(f.SignAppended("leaf", true, true, true), 0); },
     SignatureKind::NotTrusted},
    {"appended_large_tampered_last_content_byte",
     [](SignatureFiles& f) {
       // The large file is signed so that its content reaches past the largest signature block,
       // which keeps the streamed digest in play.
       auto b = f.SignAppended("leaf", true, true, true);
       // The trailer's big-endian length of the signature block, read from the four bytes that
       // precede the magic.
       const std::size_t sigLen = Be32(b, b.size() - 32);
       // Start of the signature block is size - 40 - sigLen; one byte before it is the last byte
       // of the signed content.
       return Flip(b, b.size() - kTail - sigLen - 1);
     },
     SignatureKind::NotTrusted},
    {"appended_large_truncated_by_one_byte",
     [](SignatureFiles& f) { auto b = f.SignAppended("leaf", true, true, true); return b.substr(0, b.size() - 1); }, SignatureKind::NotSigned},
    {"appended_large_untrusted_ca", [](SignatureFiles& f) { return f.SignAppended("untrusted", true, false, true); },
     SignatureKind::NotTrusted},
    {"unsigned_file", [](SignatureFiles& f) { return f.content; }, SignatureKind::NotSigned},
    {"empty_file", [](SignatureFiles&) { return std::string(); }, SignatureKind::NotSigned},
    // PE layout (Authenticode).
    {"pe_good", [](SignatureFiles& f) { return f.SignPe("leaf"); }, SignatureKind::Verified},
    {"pe_good_signed_by_root_directly", [](SignatureFiles& f) { return f.SignPe("direct"); }, SignatureKind::Verified},
    {"pe_checksum_changed_is_still_good", [](SignatureFiles& f) { return Flip(f.SignPe("leaf"), kPeChecksum); }, SignatureKind::Verified},
    {"pe_tampered_section_byte", [](SignatureFiles& f) { return Flip(f.SignPe("leaf"), 0x200); }, SignatureKind::NotTrusted},
    {"pe_tampered_header_byte", [](SignatureFiles& f) { return Flip(f.SignPe("leaf"), kPeTimeStamp); }, SignatureKind::NotTrusted},
    {"pe_tampered_signature_value",
     [](SignatureFiles& f) { auto b = f.SignPe("leaf"); return Flip(b, DerEnd(b, Le32(b, kPeCertDir) + 8) - 1); }, SignatureKind::NotTrusted},
    {"pe_tampered_image_digest_in_signature",
     [](SignatureFiles& f) {
       // A byte of the signed Authenticode content (SpcIndirectDataContent) inside the signature.
       auto b = f.SignPe("leaf");
       // The table entry begins with an 8-byte header, byte 6 of which the entry-type case
       // overwrites; the DER starts after it.
       const std::size_t der = Le32(b, kPeCertDir) + 8;
       return Flip(b, der + 0x4c);
     },
     SignatureKind::NotTrusted},
    {"pe_data_appended_after_certificate_table", [](SignatureFiles& f) { return f.SignPe("leaf") + std::string(16, 'x'); }, SignatureKind::UnknownError},
    {"pe_truncated", [](SignatureFiles& f) { auto b = f.SignPe("leaf"); return b.substr(0, b.size() - 10); }, SignatureKind::UnknownError},
    {"pe_certificate_table_size_garbage",
     [](SignatureFiles& f) { auto b = f.SignPe("leaf"); b[kPeCertDir + 6] = '\x7f'; return b; }, SignatureKind::UnknownError},
    {"pe_certificate_entry_type_garbage",
     [](SignatureFiles& f) { auto b = f.SignPe("leaf"); b[Le32(b, kPeCertDir) + 6] = 9; return b; }, SignatureKind::UnknownError},
    {"pe_untrusted_ca", [](SignatureFiles& f) { return f.SignPe("untrusted"); }, SignatureKind::NotTrusted},
    {"pe_expired_certificate", [](SignatureFiles& f) { return f.SignPe("expired"); }, SignatureKind::NotTrusted},
    {"pe_no_extended_key_usage", [](SignatureFiles& f) { return f.SignPe("noeku"); }, SignatureKind::NotTrusted},
    {"pe_anchor_rejected_for_code_signing", [](SignatureFiles& f) { return f.SignPe("leaf"); }, SignatureKind::Distrusted, "root-rejected.pem"},
    {"pe_unsigned", [](SignatureFiles&) { return TinyPeImage(); }, SignatureKind::NotSigned},
    {"pe32plus_good", [](SignatureFiles& f) { return f.SignPe("leaf", true); }, SignatureKind::Verified},
    {"pe32plus_checksum_changed_is_still_good", [](SignatureFiles& f) { return Flip(f.SignPe("leaf", true), kPeChecksum); }, SignatureKind::Verified},
    {"pe32plus_tampered_section_byte", [](SignatureFiles& f) { return Flip(f.SignPe("leaf", true), 0x210); }, SignatureKind::NotTrusted},
    {"pe32plus_tampered_certificate_directory",
     [](SignatureFiles& f) { auto b = f.SignPe("leaf", true); b[kPe64CertDir + 7] = 1; return b; }, SignatureKind::UnknownError},
    {"pe32plus_unsigned", [](SignatureFiles&) { return TinyPeImage(true); }, SignatureKind::NotSigned},
    {"pe_header_offset_out_of_file",
     [](SignatureFiles&) { auto b = TinyPeImage(); b[0x3F] = '\x7f'; return b; }, SignatureKind::NotSigned},
    {"pe_optional_header_size_beyond_file",
     [](SignatureFiles&) { auto b = TinyPeImage(); b[0x54] = '\xff'; b[0x55] = '\xff'; return b.substr(0, 0x100); }, SignatureKind::UnknownError},
};

// No fixture state of its own: each case takes its files from Files().
class SignatureTable : public ::testing::TestWithParam<Case> {};

// Each case is checked three ways: by file path, by the same file fed in random pieces to a digest
// stream, and by the message text built from the verdict.
TEST_P(SignatureTable, GivesTheExpectedKindAndMessage) {
  const Case& c = GetParam();
  SignatureFiles& f = Files();
  // One file per case, named after it, so the cases never share a path.
  const std::string path = f.Path(std::string("case-") + c.name);
  WriteFileBytes(path, c.make(f));
  SignatureOptions options;
  options.useSystemStore = false;
  // Without useSystemStore the anchor file is the only source of trust; an empty anchor leaves
  // none.
  if (*c.anchor) options.anchorFiles.push_back(f.Path(c.anchor));
  const auto check = CheckEmbeddedSignature(path, options);
  // Stores the detail text in the XML report even when the case passes.
  RecordProperty("detail", check.detail);
  EXPECT_EQ(KindName(check.kind), std::string(KindName(c.expected))) << check.detail;

  // The same file taken in while it arrives, in pieces of random size, the layout decided as soon
  // as the bytes so far allow: the verdict is the same, word for word.
  const std::string bytes = ReadFileBytes(path);
  // The stream is told the total size up front; it decides the layout and which byte range to
  // digest through Plan.
  kv::platform::SignatureDigestStream stream(bytes.size());
  // Random-access reader for Plan. The bound is written as n > size - off, once off is known to be
  // in range, so that off + n cannot overflow.
  const auto read = [&bytes](std::uint64_t off, void* dst, std::size_t n) {
    if (off > bytes.size() || n > bytes.size() - off) return false;
    std::memcpy(dst, bytes.data() + off, n);
    return true;
  };
  // Seeded with the file size, so each file always arrives in the same sequence of pieces.
  std::mt19937 rng(static_cast<std::uint32_t>(bytes.size()));
  // Keeps going until every byte has arrived and the stream has a plan; the final pass has have
  // equal to the size.
  for (std::size_t have = 0; have < bytes.size() || !stream.Planned();) {
    // Each step makes 1 to 70,000 more bytes available, capped at the file size.
    have = std::min(bytes.size(), have + 1 + rng() % 70000);
    // Plan fails while too few bytes have arrived to decide the layout; the loop then waits for
    // more.
    if (!stream.Plan(read, have)) continue;
    // Feeds only bytes up to the stream's End; bytes past it, such as the signature block, are
    // never fed.
    while (stream.Fed() < std::min<std::uint64_t>(have, stream.End()))
      ASSERT_TRUE(stream.Update(bytes.data() + stream.Fed(), static_cast<std::size_t>(std::min<std::uint64_t>(have, stream.End()) - stream.Fed())));
  }
  // Passing the stream lets the check take its digest from what was fed instead of reading the
  // content again.
  const auto streamed = CheckEmbeddedSignature(path, options, &stream);
  // Compared with the file-based verdict, not the table's expected kind, so the two paths must
  // agree even when a case fails.
  EXPECT_EQ(KindName(streamed.kind), std::string(KindName(check.kind)));
  EXPECT_EQ(streamed.detail, check.detail);
  // The good signatures of both layouts do take their digest from the stream (the small appended
  // files end before the largest signature block could start: nothing of them is streamed).
  const std::string name = c.name;
  // A prefix test for "pe" plus the large appended cases: only these verified files must have used
  // the streamed digest.
  if (c.expected == SignatureKind::Verified && (name.rfind("pe", 0) == 0 || name.find("large") != std::string::npos)) {
    EXPECT_TRUE(stream.Used());
  }

  // The message is keyed by the expected kind, so a wrong verdict also shows up here as a wrong
  // message.
  const std::map<SignatureKind, std::string> messages = {
      {SignatureKind::Verified, "The file \"" + path + "\" is signed and the signature was verified."},
      {SignatureKind::NotSigned, "The file \"" + path + "\" is not signed."},
      {SignatureKind::UnknownError, "An unknown error occurred trying to verify the signature of the \"" + path + "\" file."},
      {SignatureKind::Distrusted, "The signature is present, but specifically disallowed."},
      {SignatureKind::NotTrusted, "The signature is present, but not trusted."},
  };
  // The message is built only from the two numeric codes derived from the kind, plus the path.
  const std::string message = kv::platform::SignatureMessage(kv::platform::SignatureResultCode(check.kind),
                                                            kv::platform::SignatureLastErrorCode(check.kind), path);
  EXPECT_EQ(message, messages.at(c.expected));
}

// Test names come from each case's name, which is why every name is a plain identifier.
INSTANTIATE_TEST_SUITE_P(Files, SignatureTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Default options, so the system store is on; none of these paths reaches a signature at all.
TEST(SignatureCheck, MissingFileDirectoryAndFifoAreUnknownErrors) {
  SignatureOptions options;
  EXPECT_EQ(CheckEmbeddedSignature("/nonexistent/kv/file.exe", options).kind, SignatureKind::UnknownError);
  EXPECT_EQ(CheckEmbeddedSignature("/tmp", options).kind, SignatureKind::UnknownError);
  const std::string fifo = Files().Path("fifo.exe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer, which this process never provides.
  EXPECT_EQ(CheckEmbeddedSignature(fifo, options).kind, SignatureKind::UnknownError);  // and returns at once
}

// A trust-anchor setting naming a FIFO, and a registry hive replaced by one, are refused at once
// (the hive is set aside and written afresh). In a child with an alarm, so that an open that
// blocks fails the test instead of hanging it.
TEST(SignatureCheck, FifoAsTrustAnchorOrRegistryHiveIsRefusedWithoutBlocking) {
  // The good file would verify with root.pem; with only the FIFO as anchor it must come out
  // NotTrusted.
  SignatureFiles& f = Files();
  const std::string good = f.Path("fifo-anchor-good");
  WriteFileBytes(good, f.SignAppended("leaf", true, true));
  const std::string anchor = f.Path("anchor.fifo");
  ASSERT_EQ(mkfifo(anchor.c_str(), 0600), 0);
  const std::string registryRoot = f.Path("registry");
  // Flushes stdio buffers before forking, so pending output is not written twice by parent and
  // child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // SIGALRM ends the child after 20 seconds if an open blocks; the parent then sees signal 14.
    alarm(20);
    SignatureOptions options;
    options.useSystemStore = false;
    options.anchorFiles.push_back(anchor);
    const auto check = CheckEmbeddedSignature(good, options);
    // Each failing step exits with its own code, which the parent's message maps back to the step.
    if (check.kind != SignatureKind::NotTrusted || check.detail.find("not a regular file") == std::string::npos) _exit(1);
    // Set only in the child, which redirects the registry hive files into the temporary folder
    // without touching the parent's environment.
    setenv("KV_REGISTRY_ROOT", registryRoot.c_str(), 1);
    using kv::platform::RegRoot;
    const std::string hive = kv::platform::RegistryHiveFile(RegRoot::LocalMachine);
    fs::create_directories(fs::path(hive).parent_path());
    // Puts a FIFO where the local-machine hive file should be, before any registry call creates
    // it.
    if (mkfifo(hive.c_str(), 0600) != 0) _exit(2);
    // The write must succeed despite the FIFO, and the value must read back.
    if (!kv::platform::RegistryWriteString(RegRoot::LocalMachine, L"SOFTWARE\\Kv", L"v", L"1")) _exit(3);
    std::wstring value;
    if (!kv::platform::RegistryReadString(RegRoot::LocalMachine, L"SOFTWARE\\Kv", L"v", value) || value != L"1") _exit(4);
    struct stat st {};
    // _exit skips static destructors, so the child's copy of Files() does not delete the folder
    // the parent still uses.
    _exit(stat(hive.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Not exited normally means killed by a signal; 14 is the alarm set in the child.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << " (14: an open blocked)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: anchor not refused, 2: no FIFO, 3: write, 4: read back, 5: hive not replaced";
}

// The message is looked up from the result code, with the last-error code passed as well; two
// different last-error codes under the same result code give the same not-signed text.
TEST(SignatureCheck, MessageTableCoversEveryResultCode) {
  using kv::platform::SignatureMessage;
  EXPECT_EQ(SignatureMessage(static_cast<std::int32_t>(0x800B0100), static_cast<std::int32_t>(0x800B0003), "a"), "The file \"a\" is not signed.");
  EXPECT_EQ(SignatureMessage(static_cast<std::int32_t>(0x800B0100), static_cast<std::int32_t>(0x800B0001), "a"), "The file \"a\" is not signed.");
  // Only the start of this message is pinned down.
  EXPECT_EQ(SignatureMessage(static_cast<std::int32_t>(0x80092026), 0, "a").rfind("CRYPT_E_SECURITY_SETTINGS - The hash", 0), 0u);
  // This code comes back as its value in lowercase hex.
  EXPECT_EQ(SignatureMessage(static_cast<std::int32_t>(0x800B0101), 0, "a"), "Error is: 0x800b0101.");
}

// No environment variable adds trust: OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR are not consulted.
TEST(SignatureCheck, EnvironmentCannotAddATrustAnchor) {
  // Signed under Other Root CA, which no configured anchor covers.
  SignatureFiles& f = Files();
  const std::string path = f.Path("env-untrusted");
  WriteFileBytes(path, f.SignAppended("untrusted", true, false));
  // Both variables point at a trust source that would accept the file, other-root.pem and the
  // folder that holds it.
  setenv("SSL_CERT_FILE", f.Path("other-root.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", f.dir.c_str(), 1);
  // Defaults keep the system store on, which is where such variables could take effect.
  SignatureOptions options;  // system store on
  const auto check = CheckEmbeddedSignature(path, options);
  // Unset before the expectation so a failure does not leak them into later tests.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  EXPECT_EQ(check.kind, SignatureKind::NotTrusted) << check.detail;
}

// The installer's entry point: the anchor comes from kv_settings.ini, and the log line is exact.
TEST(SignatureCheck, VerifyEmbeddedSignatureReadsTheAnchorSettingAndLogs) {
  // Redirects the logger to a file and makes dir the executable folder, where the settings file is
  // then looked up.
  SignatureFiles& f = Files();
  const std::string good = f.Path("entry-good");
  const std::string bare = f.Path("entry-unsigned");
  WriteFileBytes(good, f.SignAppended("leaf", true, true));
  WriteFileBytes(bare, f.content);
  const std::string logFile = f.Path("entry.log");
  kv::util::ConfigureDefaultLogger(logFile);
  kv::platform::SetExecutableDirForTesting(f.dir);

  // An empty anchor setting leaves only the system store, which does not hold the test root.
  WriteFileBytes(f.Path("kv_settings.ini"), "[Security]\nSignatureAnchor=\n");
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(good));  // no anchor: the system store does not know the test CA
  WriteFileBytes(f.Path("kv_settings.ini"), "[Security]\nSignatureAnchor=root.pem\n");  // relative to the executable's folder
  // The wide-string overload of the same entry point, reading the setting rewritten just above.
  EXPECT_TRUE(FuntionImpl::VerifyEmbeddedSignature(std::wstring(good.begin(), good.end())));
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(bare));
  // The anchor list given directly instead of read from the settings file.
  EXPECT_TRUE(kv::platform::VerifyEmbeddedSignatureWithAnchors(good, {f.Path("root.pem")}));

  // Restores the executable folder and console logging so later tests are unaffected.
  kv::platform::SetExecutableDirForTesting("");
  kv::util::ConfigureConsoleLogger();
  const std::string log = ReadFileBytes(logFile);
  // The logged results are signed 32-bit values; -2146762496 is 0x800B0100, the code mapped to
  // "not signed" in the message-table test.
  EXPECT_NE(log.find(" VerifyEmbeddedSignature result is -2146762748, The signature is present, but not trusted."), std::string::npos) << log;
  EXPECT_NE(log.find(" VerifyEmbeddedSignature result is 0, The file \"" + good + "\" is signed and the signature was verified."),
            std::string::npos) << log;
  EXPECT_NE(log.find(" VerifyEmbeddedSignature result is -2146762496, The file \"" + bare + "\" is not signed."), std::string::npos) << log;
}

// A cheap stand-in for the fuzz target in every build: random damage to good files in both
// layouts never crashes, and damage to signed content never verifies.
TEST(SignatureCheck, RandomDamageNeverCrashesOrPassesTamperedContent) {
  // Runs the in-memory check on 400 damaged copies, alternating between the PE and the appended
  // layout.
  SignatureFiles& f = Files();
  SignatureOptions options;
  options.useSystemStore = false;
  options.anchorFiles.push_back(f.Path("root.pem"));
  const std::string appended = f.SignAppended("leaf", true, true);
  const std::string pe = f.SignPe("leaf");
  // Fixed seed: every run damages the same bytes, so a failing round can be reproduced.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 400; ++round) {
    const std::string& base = round % 2 ? pe : appended;
    std::string b = base;
    // Four kinds of damage: overwrite random bytes, truncate, overwrite one byte near the end,
    // insert a run of equal bytes.
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      // The bound 1 + rng() % 4 is drawn afresh each time the condition is tested.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) b[rng() % b.size()] = static_cast<char>(rng());
    } else if (kind == 1) {
      // rng() % size is always below the size, so the copy always gets shorter and may become
      // empty.
      b.resize(rng() % b.size());
    } else if (kind == 2) {
      // Picks an offset among the last min(size, 2000) bytes, in the signature region and trailer.
      const std::size_t at = b.size() - 1 - rng() % std::min<std::size_t>(b.size(), 2000);
      b[at] = static_cast<char>(rng());
    } else {
      // Inserts 1 to 8 copies of one byte before a random position, shifting every later byte.
      b.insert(rng() % b.size(), std::string(1 + rng() % 8, static_cast<char>(rng())));
    }
    const auto check = kv::platform::CheckEmbeddedSignatureInMemory(b, options);
    // Only asserts for appended copies of unchanged length whose content part differs, which
    // catches a random write that happened to store the byte already there; every other round only
    // has to finish without a crash.
    if (&base == &appended && b.size() == base.size() && b.compare(0, f.content.size(), f.content) != 0) {
      EXPECT_NE(check.kind, SignatureKind::Verified) << "round " << round;
    }
  }
}

}  // namespace
