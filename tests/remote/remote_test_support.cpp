/*
 * Test helpers computed with OpenSSL rather than with the code under test: an MD5 hex digest,
 * Base64 encoding, and the decoded bytes of a fixed 1x1 PNG.
 */
#include "remote_test_support.h"

#include <openssl/evp.h>

namespace kv::remote::testing {

std::string Md5Of(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two hex digits per byte, high nibble first, so the byte 0xa3 becomes "a3".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string Base64Of(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group and then a NUL; for 5 bytes that
  // is 8 + 1, and resizing to the returned 8 drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string TinyPng() {
  // A 1x1 PNG (the same one the local server serves for /banners/*.png).
  static const std::string kBase64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
  std::string out(kBase64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(kBase64.data()), static_cast<int>(kBase64.size()));
  // EVP_DecodeBlock counts the bytes behind padding as output, so its length is a multiple of 3;
  // this trim only holds while kBase64 ends in exactly two padding characters.
  out.resize(static_cast<std::size_t>(n) - 2);  // two padding characters
  return out;
}

}  // namespace kv::remote::testing
