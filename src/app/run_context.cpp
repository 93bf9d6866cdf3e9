#include "app/run_context.h"

#include <unistd.h>

#include <cstdlib>

#include "install/launch.h"
#include "platform/dev_flags.h"
#include "telemetry/single_user_log.h"
#include "util/china_time.h"
#include "util/text.h"

namespace kv::app {

namespace {

// The Program Files stand-in: /opt for the administrator, else the user's own ~/.local/opt.
std::wstring ProgramFilesFolder() {
  if (geteuid() == 0) return L"/opt";
  const char* home = std::getenv("HOME");
  return FuntionImpl::Utf8ToWide(std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/opt");
}

}  // namespace

RunContext RunContext::WithDefaults(RunContext c) {
  if (c.userLog == nullptr) c.userLog = CSingleUserLog::GetInstance();
  if (!c.isAutoRun) c.isAutoRun = [] { return FuntionImpl::IsAutoRun(); };
  if (!c.localTime) c.localTime = [] { return kv::platform::LocalTimeNow(); };
  if (!c.chinaTime) c.chinaTime = [] { return FuntionImpl::GetChinaTimeText(); };
  if (!c.startProduct) {
    CSingleUserLog* log = c.userLog;
    c.startProduct = [log](const std::wstring& mainExe, int admin, const std::wstring& subExe) {
      return FuntionImpl::StartTargetMainExe(mainExe, admin, subExe, log);
    };
  }
  if (c.defaultInstallRoot.empty()) c.defaultInstallRoot = ProgramFilesFolder() + L"/Kestravian";
  return c;
}

}  // namespace kv::app
