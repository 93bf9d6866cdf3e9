// Small file helpers. Paths are wide texts with "/" as the separator.
#pragma once

#include <string>

namespace FuntionImpl {

// True when the path is at least four characters long and ends in exactly ".exe" (case-sensitive).
bool IsExeFile(const std::wstring& path);

// The file's size (its low 32 bits) when it can be opened for reading, else 0.
int GetFileSize32(const std::wstring& path);

// Looks for `fileName` in `directory`, then depth first in its subdirectories, and returns the
// first path found (directory + "/" ... + fileName), or the empty text. Symbolic links to
// directories are never entered, so a link cycle cannot make the search run forever; unreadable
// directories are passed over.
std::wstring FindFileInDir(const std::wstring& directory, const std::wstring& fileName);

}  // namespace FuntionImpl
