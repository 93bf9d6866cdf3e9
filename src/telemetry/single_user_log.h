// The event queue: every part of the installer reports through the one CSingleUserLog.
//
// Two kinds of message leave here: GA4 events (category, action, label) and funnel documents (a
// small JSON object per action, posted to the maker's collector). Producers append to one of two
// queues and return; a single sender thread, UserLogManagerThread, delivers the queued items one at
// a time, alternating between the queues, and re-queues a failed item at the back up to three
// times. A producer may instead ask for a synchronous send (wait = true).
//
// Threading contract:
// - Each queue has its own lock ("UserLogGA4Mutex", "UserLogFunnelMutex"), taken with a 200 ms
//   bound around one append or one removal, never held during a send. A producer that cannot get
//   the lock in time drops its event and still returns 0; it never waits for the network.
// - The sender owns an item from its removal until it is re-queued or dropped.
// - The sender blocks (no polling) while both queues are empty; an append or the exit request
//   wakes it. It ends when the exit flag is set and both queues are empty.
// - The flow-started flags, step counters and first-event flag are atomics shared by all
//   producers; the product context is written once by SetUserLogInfo and read under a lock.
// - The sender's state is shared with the thread, so an object whose sender outlives the exit
//   bound may be destroyed: the thread keeps what it uses and ends with the process.
#pragma once

#include "telemetry/user_log_document.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class IWebLog;

// What the event queue reads from the installer window at every funnel event. Called on the
// producer's thread, so both answers must be safe to read from any thread.
class IUserLogProductSource {
 public:
  // The current configuration's Software_version (UTF-8).
  virtual std::string UserLogProductVersion() const = 0;
  // The service language code of the current UI language ("en", "zh-cn", ...).
  virtual std::string UserLogLanguageCode() const = 0;

 protected:
  ~IUserLogProductSource() = default;
};

// One queued message. GA4 items carry category, action and label; funnel items the payload.
struct UserLogItem {
  std::string category;
  std::string action;
  std::string label;
  std::string payload;
  int retryCount = 0;
};

class CSingleUserLog {
 public:
  // What the object takes from its surroundings. GetInstance uses the defaults (the real
  // executable, the developer settings file, the reporting library); tests replace them.
  struct Options {
    std::function<IWebLog*()> createClient;          // default: CreateExportObj
    std::function<void(IWebLog*)> destroyClient;     // default: DestroyExportObj
    std::function<bool()> isAutoRun;                 // default: the developer flag "AutoRun"
    std::function<std::string()> ga4MeasurementId;   // default: the setting, read at each event
    std::function<kv::telemetry::LocalDate()> today; // default: the local date
    std::string executablePath;                      // default: the running executable
    std::string toolsVersion;                        // default: the executable's own version
    std::string osName;                              // default: FuntionImpl::GetOSName()
    std::string languageName;                        // default: FuntionImpl::GetUILanguageName()
    std::optional<bool> is64BitSystem;               // default: whether the OS is 64-bit
    bool useDefaults = true;                         // fill the empty members above with defaults
    std::chrono::milliseconds lockBound{200};
    std::chrono::milliseconds exitBound{600000};
  };

  // The process-wide object, made on the first call (thread-safe).
  static CSingleUserLog* GetInstance();

  explicit CSingleUserLog(Options options);
  ~CSingleUserLog();
  CSingleUserLog(const CSingleUserLog&) = delete;
  CSingleUserLog& operator=(const CSingleUserLog&) = delete;

  // Stores the product context and computes the is-new flag from "galog.json" in `dataFolder`.
  void SetUserLogInfo(int siteId, const std::string& productName, const std::string& channelSource, bool isToolkit,
                      const std::wstring& dataFolder, int mainPid, const IUserLogProductSource* productSource);

  // Return values of the operations below: 0 queued or sent; -99 telemetry switched off
  // ("AutoRun"); -1 no reporting client; else the failure code of the last send attempt.
  int AddUserLog(const std::string& category, const std::string& action, const std::string& label, bool wait = false);
  int AddUserLog_funnel(const std::string& eventType, const std::string& coreFuncName, int step,
                        const std::string& category, const std::string& action, const std::string& label,
                        bool wait = false, bool kit = false);
  int AddUserLog_funnelEx(const std::string& category, const std::string& action,
                          const std::map<std::string, std::string>& extra, bool wait = false, bool kit = false);
  int AddUserLog_funnelKV(const std::string& category, const std::string& action, const std::string& key,
                          const std::string& value, bool wait = false, bool kit = false);
  // Sends one GA4 event now, on the calling thread.
  int SendGA4Event(const std::string& category, const std::string& action, const std::string& label);

  // Asks the sender to end once both queues are empty and waits for it, at most the exit bound
  // (10 minutes). Always true.
  bool WaitThreadForExit();
  // The same with another bound (a second, longer wait after a first one timed out, for example).
  bool WaitThreadForExit(std::chrono::milliseconds bound);

  // What the object computed at creation and from galog.json (for the window's log and tests).
  const kv::telemetry::UserLogIdentity& Identity() const;
  int IsNew() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};
