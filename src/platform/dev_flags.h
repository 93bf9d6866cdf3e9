// The developer flags: "kv_downloader.cfg" beside the executable, section "Settings".
#pragma once

#include <string>

namespace FuntionImpl {

// A flag is on only when the file exists and its key's value is exactly 1. The file is read afresh
// at every call (testers edit it while the installer runs) and never written; a damaged file
// yields whatever lines can still be read.
bool IsTestEnv();
bool IsReplacePackage();
bool IsAutoRun();
bool IsFullLog();
bool IsSkipLimit();

// The full path of the developer settings file.
std::string DeveloperSettingsPath();

}  // namespace FuntionImpl
