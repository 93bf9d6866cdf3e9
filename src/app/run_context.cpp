/*
 * Completes a RunContext by filling each member that was left empty with the product's default, so
 * tests can set only what they replace.
 */
#include "app/run_context.h"

#include "install/launch.h"
#include "platform/dev_flags.h"
#include "platform/paths.h"
#include "platform/shell_folders.h"
#include "telemetry/single_user_log.h"
#include "util/china_time.h"
#include "util/text.h"

namespace kv::app {

RunContext RunContext::WithDefaults(RunContext c) {
  if (c.userLog == nullptr) c.userLog = CSingleUserLog::GetInstance();
  // The lambda reads the flag at each call rather than once here.
  if (!c.isAutoRun) c.isAutoRun = [] { return FuntionImpl::IsAutoRun(); };
  if (!c.localTime) c.localTime = [] { return kv::platform::LocalTimeNow(); };
  if (!c.executablePath) c.executablePath = [] { return kv::platform::ExecutablePath(); };
  if (!c.chinaTime) c.chinaTime = [] { return FuntionImpl::GetChinaTimeText(); };
  if (!c.startProduct) {
    // The starter captures the log chosen above, whether the caller's or the singleton, rather
    // than reading the context later.
    CSingleUserLog* log = c.userLog;
    c.startProduct = [log](const std::wstring& mainExe, int admin, const std::wstring& subExe) {
      return FuntionImpl::StartTargetMainExe(mainExe, admin, subExe, log);
    };
  }
  // The Program Files stand-in ends with "/".
  if (c.defaultInstallRoot.empty()) {
    // The install root is kept as a wide string.
    c.defaultInstallRoot = FuntionImpl::Utf8ToWide(kv::platform::ProgramFilesDir()) + L"Kestravian";
  }
  return c;
}

}  // namespace kv::app
