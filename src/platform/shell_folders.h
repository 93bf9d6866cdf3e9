// The user's folders that the installer writes into.
#pragma once

#include <string>

namespace kv::platform {

// The temporary folder: $TMPDIR when set and not empty, else "/tmp"; always with a trailing "/".
std::string TempDir();

// The desktop folder: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs) with "$HOME" expanded, else "$HOME/Desktop"; with a trailing "/".
std::string DesktopDir();

// Creates the folder and every missing parent. True when it exists as a folder afterwards.
bool CreateFolders(const std::string& path);

}  // namespace kv::platform
