// The downloader id, read straight out of the configuration file before any window exists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::config {

// Plain text search, no XML parse, so the single-instance check can run before anything else:
// skips the 3 bytes of the byte-order mark, finds the first "Downloader_id", the next "=" after it,
// and returns what lies from two characters after that "=" up to the next double quote. With the
// label written as name="Downloader_id" text="576" this is "576". Empty when the file is shorter
// than the mark or a step finds nothing; never reads outside `fileBytes`.
std::string FindEarlyDownloaderId(std::string_view fileBytes);

// The same over a skin archive held in memory (its entry "configure/configure.xml"). Empty when the
// archive cannot be opened or has no such entry.
std::string ReadEarlyDownloaderId(const void* archiveData, std::size_t archiveSize);

// The same over the skin archive linked into the executable.
std::string ReadEarlyDownloaderId();

}  // namespace kv::config
