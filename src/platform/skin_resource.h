// The skin archive linked into the executable (the stand-in for the "ZIPRES" resource 138).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::platform {

// The bytes of the embedded skin archive. Never null; the length is 0 when the build packed nothing.
const std::uint8_t* SkinArchiveData();
std::size_t SkinArchiveSize();

}  // namespace kv::platform
