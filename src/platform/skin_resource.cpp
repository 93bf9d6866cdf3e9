/*
 * Exposes the skin archive embedded in the executable as a pointer to its first byte and a length,
 * the distance between two externally defined symbols that bracket it.
 */
#include "platform/skin_resource.h"

extern "C" {
extern const std::uint8_t kv_skin_archive_begin[];
extern const std::uint8_t kv_skin_archive_end[];
}

namespace kv::platform {

const std::uint8_t* SkinArchiveData() { return kv_skin_archive_begin; }

std::size_t SkinArchiveSize() {
  return static_cast<std::size_t>(kv_skin_archive_end - kv_skin_archive_begin);
}

}  // namespace kv::platform
