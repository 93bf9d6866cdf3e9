/*
 * Computes MD5 through OpenSSL's EVP interface and renders any finished digest as lower-case hex;
 * Md5Hex hands its result to DigestHex.
 */
#include "util/md5.h"

#include <openssl/evp.h>

#include <memory>

namespace FuntionImpl {

std::string Md5Hex(const std::string& bytes) {
  // The context is freed on every return path, including the early failure return.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return std::string();
  }
  return DigestHex(digest, length);
}

std::string DigestHex(const unsigned char* digest, unsigned int length) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, then low: a byte 0x3A yields "3a", so the 16 MD5 bytes give 32 digits.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace FuntionImpl
