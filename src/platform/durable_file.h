// Crash-safe replacement of a small state file.
#pragma once

#include <string>

namespace kv::platform {

// Writes `content` to a temporary file beside `path`, makes it durable, renames it over `path`
// and makes the rename durable. A crash at any moment leaves either the old or the new file.
// False (nothing replaced, temporary removed) on any error.
bool ReplaceFileDurably(const std::string& path, const std::string& content);

}  // namespace kv::platform
