/*
 * Writes each sample byte string to a file in a temporary folder and checks that ImageFileDecodes
 * accepts only decodable image content, giving a reason on every refusal. Crc32, BigEndian and
 * PngHeaderOnly build a well-formed PNG start whose header announces any size, so the oversized
 * case differs from a good file only in its dimensions.
 */
#include "platform/image_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "remote_test_support.h"

namespace {

using kv::remote::testing::TempDir;
using kv::remote::testing::TinyPng;

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    // Bitwise CRC-32 step: `0u - (crc & 1u)` is all ones when the bit shifted out is 1 and zero
    // otherwise, so the constant is XORed in only then, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian(std::uint32_t v) {
  // Most significant byte first, so 13 becomes the bytes 0, 0, 0, 13.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG signature and a well-formed header chunk announcing `width` x `height` (no pixel data).
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  const std::string ihdr = "IHDR" + BigEndian(width) + BigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
  // The length 13 counts only the chunk data (4 width + 4 height + 5 bytes); the CRC covers type
  // and data, which is why `ihdr` starts with the type.
  return std::string("\x89PNG\r\n\x1a\n", 8) + BigEndian(13) + ihdr + BigEndian(Crc32(ihdr));
}

TEST(ImageProbeTest, OnlyFilesThatDecodeAsDrawableImages) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"tiny.png", TinyPng(), true},
      {"no-extension", TinyPng(), true},  // the content decides, not the name
      {"text.png", "<html>not found</html>", false},
      {"empty.png", "", false},
      {"truncated.png", TinyPng().substr(0, 40), false},
      {"huge.png", PngHeaderOnly(100000, 100000), false},
      {"svg.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>", false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Path() + "/" + c.name;
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before the probe opens it.
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::string why;
    EXPECT_EQ(c.ok, kv::platform::ImageFileDecodes(path, &why)) << c.name << ": " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
  EXPECT_FALSE(kv::platform::ImageFileDecodes(dir.Path() + "/missing.png"));
}

}  // namespace
