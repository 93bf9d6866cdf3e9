// Crash-safe replacement of a small state file.
#pragma once

#include <string>

namespace kv::platform {

// Writes `data` to a temporary file beside `path`, flushes it to the disk, and renames it over
// `path`, so that a crash at any moment leaves either the old or the new file. False (and the old
// file untouched) when any step fails.
bool WriteFileAtomically(const std::string& path, const std::string& data);

}  // namespace kv::platform
