// Where the running program lives, and the settings file beside it.
#pragma once

#include <string>

namespace kv::platform {

// The folder of the running executable, with a trailing "/". Tests may move it with
// SetExecutableDirForTesting (an empty text restores the real one).
std::string ExecutableDir();
std::string ExecutablePath();
void SetExecutableDirForTesting(const std::string& dir);

// "kv_settings.ini" beside the executable: the installer's own settings (endpoint bases, the CA
// bundle, the signature anchor, service secrets), one section each. Read afresh at every call;
// a missing file or key gives `fallback`.
std::string ReadAppSetting(const std::string& section, const std::string& key, const std::string& fallback = "");

}  // namespace kv::platform
