/*
 * Appends a detached CMS signature to a file. The whole file is read into memory, and the
 * certificate, the key and the optional chain are loaded from PEM. The SignedData over the content
 * is DER-encoded and followed by a 12-byte trailer with its length and then the marker. Content
 * plus block go to a temporary file that is renamed over the output. Every OpenSSL object is held
 * by a unique_ptr with its free function, so each early return releases it.
 */
#include "signer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace kv::sign {
namespace {

constexpr char kMagic[] = "~Module signature appended~\n";
// sizeof counts the terminating null, which is not part of the marker written to the file.
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;

// Reports only the first queued OpenSSL error and then clears the queue, so a later message does
// not pick up stale errors.
std::string OpenSslError(const std::string& what) {
  const unsigned long e = ERR_get_error();
  char buf[256] = {0};
  if (e != 0) ERR_error_string_n(e, buf, sizeof(buf));
  ERR_clear_error();
  return e != 0 ? what + " (" + buf + ")" : what;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Loops because write may store fewer bytes than asked. An interrupted call is retried, and a zero
// or failing write returns false.
bool WriteAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

bool SignFile(const SignRequest& request, std::string& error) {
  std::string content;
  if (!ReadFile(request.input, content)) {
    error = "cannot read " + request.input;
    return false;
  }
  // A file that already ends in the marker is refused, so a second signature is never appended.
  if (content.size() >= kMagicSize && content.compare(content.size() - kMagicSize, kMagicSize, kMagic) == 0) {
    error = request.input + " is already signed";
    return false;
  }

  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_file(request.certFile.c_str(), "r"), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr,
                                                   X509_free);
  if (!cert) {
    error = OpenSslError("cannot read the certificate " + request.certFile);
    return false;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_file(request.keyFile.c_str(), "r"), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) {
    error = OpenSslError("cannot read the private key " + request.keyFile);
    return false;
  }
  // Checking the pair here gives a clear message instead of a failure inside CMS_sign.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    error = OpenSslError("the private key does not belong to the certificate");
    return false;
  }
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> chain(
      sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
  if (!request.chainFile.empty()) {
    std::unique_ptr<BIO, decltype(&BIO_free)> chainBio(BIO_new_file(request.chainFile.c_str(), "r"), BIO_free);
    if (!chainBio) {
      error = "cannot read the chain " + request.chainFile;
      return false;
    }
    while (X509* c = PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr)) sk_X509_push(chain.get(), c);
    ERR_clear_error();  // the end of the file reads as an error
    if (sk_X509_num(chain.get()) == 0) {
      error = "no certificate in the chain " + request.chainFile;
      return false;
    }
  }

  // CMS_DETACHED keeps the content out of the signature, since the content stays in front of it in
  // the file. CMS_BINARY signs the bytes without line-ending translation.
  unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
  if (!request.signedAttributes) flags |= CMS_NOATTR;
  std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())), BIO_free);
  // The memory BIO takes an int length, so sizes above 2^31 - 1 are refused.
  if (content.size() > 0x7fffffffu) {
    error = "the input is too large to sign";
    return false;
  }
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(cert.get(), key.get(), chain.get(), data.get(), flags), CMS_ContentInfo_free);
  if (!cms) {
    error = OpenSslError("signing failed");
    return false;
  }
  unsigned char* der = nullptr;
  const int derLen = i2d_CMS_ContentInfo(cms.get(), &der);
  if (derLen <= 0) {
    error = OpenSslError("cannot encode the signature");
    return false;
  }
  std::string block(reinterpret_cast<char*>(der), static_cast<std::size_t>(derLen));
  OPENSSL_free(der);
  const auto len = static_cast<std::uint32_t>(derLen);
  // The last four bytes hold the DER length big-endian: a 1500-byte signature gives 00 00 05 DC.
  // The first eight bytes are fixed.
  const char trailer[12] = {0, 0, 2, 0, 0, 0, 0, 0, static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                            static_cast<char>(len >> 8), static_cast<char>(len)};
  block.append(trailer, sizeof(trailer));
  block.append(kMagic, kMagicSize);

  struct stat st {};
  // The output keeps the input's permission bits, or 0644 when stat on the input fails.
  const mode_t mode = ::stat(request.input.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  const std::string tmp = request.output + ".kvsign-tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = WriteAll(fd, content.data(), content.size()) && WriteAll(fd, block.data(), block.size()) &&
                  ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // Saved before close, which may change errno.
  const int saved = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), request.output.c_str()) != 0) {
    // When the writes succeeded only the rename failed, so errno is current. Otherwise the saved
    // value describes the write failure.
    error = "cannot write " + request.output + ": " + std::strerror(ok ? errno : saved);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace kv::sign
