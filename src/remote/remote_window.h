// What the remote-content threads need from the installer window.
//
// The privacy, banner and sub-program threads and the country check reach the window only through
// IRemoteWindow: one posted message, the configuration, telemetry, a few read-only facts, the
// sub-program lists and the stored country code. The real window forwards to its own members;
// tests use a small fake, so every thread runs headless against a local server.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "config/configure.h"
#include "platform/enum_language.h"

namespace kv::remote {

// Posted by the banner thread when every remote banner image is on disk (WM_USER + 1558).
inline constexpr unsigned UM_BANNERS_READY = 2582;

// One sub-program accepted from the kit-download service: what the four window lists hold for it.
struct SubProgramEntry {
  // URL list
  std::wstring url;
  // path list: the download folder, "/", and the local file name
  std::wstring localPath;
  // folder-name list: the folder below the install directory
  std::wstring installDir;
  // record list
  int pid = 0;
  int parentPid = 0;
  bool downloaded = false;  // set by the install worker
  std::wstring sizeText;
  std::wstring md5Text;
  std::wstring launchName;
  std::wstring version;
};

// The user's country code as the IP-geolocation service reported it; empty until the first
// successful lookup, then kept for the life of the window. The lock is held across a lookup, so two
// callers never ask the service at the same time nor write the code together.
class CountryCodeStore {
 public:
  std::wstring Get() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_code;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_code.clear();
  }

 private:
  friend class CountryLookup;
  mutable std::mutex m_lock;
  std::wstring m_code;
};

// Pauses of the remote-content threads. The defaults are the product's; tests shorten them.
struct RemoteTimings {
  std::chrono::milliseconds fetchRetryPause{100};  // between two data-service attempts
};
RemoteTimings GetRemoteTimings();
void SetRemoteTimingsForTesting(const RemoteTimings& timings);
void ResetRemoteTimings();

class IRemoteWindow {
 public:
  virtual ~IRemoteWindow() = default;

  // Posts `message` to the window's queue; callable from any thread.
  virtual void PostMessage(unsigned message, std::uintptr_t wParam) = 0;
  virtual CConfigure& Configure() = 0;
  // Queues one telemetry event (CSingleUserLog::AddUserLog with wait and kit false).
  virtual int AddUserLog(const std::string& category, const std::string& action, const std::string& label) = 0;

  // The window's current interface language.
  virtual EnumLanguage UiLanguage() const = 0;
  // The toolkit flag (the configuration's IsToolkit, taken at window initialisation).
  virtual bool IsToolkit() const = 0;
  // The download folder of this product (not necessarily created yet), without a trailing "/".
  virtual std::wstring DownloadFolder() const = 0;
  // The installer's own file name, without folder (it carries the distribution channel).
  virtual std::string ExecutableFileName() const = 0;

  // Appends the accepted sub-programs to the window's four lists: all of them, in order, in one
  // step under the lists' lock, so a reader never sees the lists at different lengths.
  virtual void AppendSubPrograms(const std::vector<SubProgramEntry>& entries) = 0;

  // The stored country code of the user (see IsNotSupport).
  virtual CountryCodeStore& CountryCode() = 0;
};

}  // namespace kv::remote
