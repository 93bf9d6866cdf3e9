// The file version of an executable, as the installer reports its own in the diagnostic log.
#pragma once

#include <string>

namespace FuntionImpl {

// The version stamped into an executable of this project (the section ".kv_version", see
// file_version.cpp) as "major.minor.patch.build". Empty for any file without that stamp, for files
// that are not ELF and for files that cannot be read.
std::string GetFileVersion(const std::wstring& path);

}  // namespace FuntionImpl
