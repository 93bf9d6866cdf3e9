// The user's folders that the installer writes into.
#pragma once

#include <string>

namespace kv::platform {

// The user's temporary folder, always with a trailing "/": $TMPDIR when set and not empty, else a
// folder of this user's own under /tmp ("/tmp/kv-<uid>-tmp", mode 0700). Like the per-user
// temporary folder of other systems, nobody else can create or replace files in it: the package is
// checked there and then run from there.
std::string TempDir();

// Makes `dir` (one level, mode 0700) unless it exists, and returns it when it is a real folder owned
// by this user that no one else may enter; otherwise logs why and returns an empty text. For names
// in shared folders such as /tmp, where anyone could have made the name first.
std::string EnsurePrivateFolder(const std::string& dir);

// The desktop folder: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs) with "$HOME" expanded, else "$HOME/Desktop"; with a trailing "/".
std::string DesktopDir();

// The folder programs are installed under, with a trailing "/": $KV_PROGRAM_FILES when set to an
// absolute path (tests and the demo keep installs inside their own folder), else /opt for root and
// ~/.local/opt for everyone else.
std::string ProgramFilesDir();

// Creates the folder and every missing parent. True when it exists as a folder afterwards.
bool CreateFolders(const std::string& path);

}  // namespace kv::platform
