/*
 * Every flag query reloads the developer settings file through IniFile and reports on only when
 * the key's value is 1; a file that fails to load turns the flag off.
 */
#include "platform/dev_flags.h"

#include "platform/paths.h"
#include "util/ini_file.h"

namespace FuntionImpl {
namespace {

bool ReadFlag(const char* key) {
  kv::util::IniFile ini;
  if (!ini.Load(DeveloperSettingsPath())) return false;
  return ini.GetInt("Settings", key, 0) == 1;
}

}  // namespace

std::string DeveloperSettingsPath() { return kv::platform::ExecutableDir() + "kv_downloader.cfg"; }

bool IsTestEnv() { return ReadFlag("TestEnv"); }
bool IsReplacePackage() { return ReadFlag("ReplacePackage"); }
bool IsAutoRun() { return ReadFlag("AutoRun"); }
bool IsFullLog() { return ReadFlag("FullLog"); }
bool IsSkipLimit() { return ReadFlag("SkipLimit"); }

}  // namespace FuntionImpl
