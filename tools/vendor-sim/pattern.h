// The deterministic content of generated package files, shared by vendor-sim and the tests, so a
// test can check every byte of a download without keeping a copy of the file.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kv::vendorsim {

inline std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The seed of a file: its name (FNV-1a) mixed with its content version, so that a new version of
// the same size has different bytes.
inline std::uint64_t PatternSeed(std::string_view name, std::int64_t version) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001B3ULL;
  }
  return SplitMix64(h ^ SplitMix64(static_cast<std::uint64_t>(version)));
}

// Bytes offset .. offset + n - 1 of the file with `seed`.
inline void PatternFill(std::uint64_t seed, std::int64_t offset, char* out, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint64_t pos = static_cast<std::uint64_t>(offset) + i;
    const std::uint64_t word = SplitMix64(seed ^ (pos >> 3));
    for (unsigned shift = static_cast<unsigned>(pos & 7); shift < 8 && i < n; ++shift, ++i) {
      out[i] = static_cast<char>((word >> (shift * 8)) & 0xFF);
    }
  }
}

// MD5 (lower-case hex) of the first `size` bytes of the file with `seed`, hashed a block at a time.
inline std::string PatternMd5(std::uint64_t seed, std::int64_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::vector<char> block(1 << 20);
  for (std::int64_t off = 0; off < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(size - off, block.size()));
    PatternFill(seed, off, block.data(), n);
    EVP_DigestUpdate(ctx, block.data(), n);
    off += static_cast<std::int64_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

}  // namespace kv::vendorsim
