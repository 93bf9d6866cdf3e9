// Crash-safe replacement of a small state file.
#pragma once

#include <string>

namespace kv::platform {

// Writes `data` to a temporary file beside `path` (unnamed while it is written, where the file
// system allows), flushes it to the disk, and renames it over `path`, so that a crash at any
// moment leaves either the old or the new file. False (and the old file untouched) when any step
// fails. The first successful save of a path in a process also removes the "<path>.tmpXXXXXX"
// files that an earlier save, killed half-way, left beside it: a file has one writer at a time.
bool WriteFileAtomically(const std::string& path, const std::string& data);

}  // namespace kv::platform
