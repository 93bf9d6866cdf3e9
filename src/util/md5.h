// MD5 digests as the download engine and the data service compare them.
#pragma once

#include <string>

namespace FuntionImpl {

// MD5 of the bytes as 32 lower-case hexadecimal digits. Empty only if the crypto library fails.
std::string Md5Hex(const std::string& bytes);

// A finished digest of `length` bytes as lower-case hexadecimal digits.
std::string DigestHex(const unsigned char* digest, unsigned int length);

}  // namespace FuntionImpl
