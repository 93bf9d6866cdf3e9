/*
 * Collects installer telemetry and sends it through an IWebLog client as GA4 events and funnel
 * documents. A caller either sends at once with up to three attempts (wait), or appends to one of
 * two queues guarded by time-bounded locks. A sender thread started in the constructor drains both
 * queues, taking one GA4 item and then one funnel item per round and re-queuing failures. The
 * thread uses only the shared Impl, so it can outlive the object. Under auto-run no thread starts
 * and every send entry point returns -99.
 */
#include "telemetry/single_user_log.h"

#include "platform/paths.h"
#include "telemetry/channel.h"
#include "platform/os_locale.h"
#include "platform/dev_flags.h"
#include "platform/file_version.h"
#include "platform/system_info.h"
#include "util/text.h"
#include "util/log.h"
#include "weblog/iweblog.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The GA4 measurement id ("G-" and ten upper-case letters or digits), a setting.
std::string DefaultMeasurementId() {
  return kv::platform::ReadAppSetting("Telemetry", "Ga4MeasurementId", "G-KVSETUP001");
}

}  // namespace

// Everything the sender thread touches lives here, shared between the object and the thread.
struct CSingleUserLog::Impl {
  // Completed in the constructor before the thread starts, and only read afterwards.
  Options options;
  kv::telemetry::UserLogIdentity identity;

  // exchange(false) lets exactly one funnel document, even among concurrent callers, update
  // galog.json.
  std::atomic<bool> firstEvent{true};
  // The Started flags make each error funnel's CoreFuncStart go out once per process. The step
  // counters begin at 1 because step 0 carries the start and end events.
  std::atomic<bool> flowErrorStarted{false};
  std::atomic<bool> kitErrorStarted{false};
  std::atomic<int> flowErrorStep{1};
  std::atomic<int> kitErrorStep{1};

  // Null when no factory is given; then wait sends return -1 and queued items are dropped on
  // delivery.
  IWebLog* client = nullptr;

  // Product context, written once by SetUserLogInfo.
  mutable std::mutex contextMutex;
  int siteId = 0;
  std::string productName;
  std::string channelSource;
  bool isToolkit = false;
  std::string galogPath;
  int mainPid = 0;
  // Borrowed and never deleted here; the object behind it must outlive every Context call.
  const IUserLogProductSource* productSource = nullptr;
  // Set to 1 when there is no data folder, else to what UpdateGalogDay reports for today's date.
  int isNew = 0;

  // Timed, so producers and the sender give up after options.lockBound instead of blocking. A
  // producer that gives up drops its item.
  std::timed_mutex ga4Mutex;     // "UserLogGA4Mutex"
  std::timed_mutex funnelMutex;  // "UserLogFunnelMutex"
  std::deque<UserLogItem> ga4Queue;
  std::deque<UserLogItem> funnelQueue;
  // Queue lengths readable without a lock, raised after an append and lowered after a removal.
  std::atomic<std::size_t> ga4Count{0};
  std::atomic<std::size_t> funnelCount{0};
  // Raised at every append and at the exit request; the idle sender waits for it to change.
  std::atomic<std::uint32_t> wakeups{0};
  std::atomic<bool> exitFlag{false};

  std::mutex doneMutex;
  std::condition_variable doneCv;
  // True from construction until the last step of Run. It is guarded by doneMutex, waited on
  // through doneCv and read by the destructor.
  bool senderRunning = false;
  std::thread sender;

  ~Impl() {
    if (client != nullptr && options.destroyClient) options.destroyClient(client);
  }

  // An empty isAutoRun callback counts as not auto-run.
  bool AutoRun() const { return options.isAutoRun && options.isAutoRun(); }

  // The sender waits on this counter rather than on a flag, so a wake that comes before it starts
  // waiting is not lost.
  void Wake() {
    wakeups.fetch_add(1);
    wakeups.notify_all();
  }

  // Appends under the queue's lock, waiting for it at most the lock bound. False when dropped.
  bool Append(std::timed_mutex& mutex, std::deque<UserLogItem>& queue, std::atomic<std::size_t>& count,
              UserLogItem item) {
    std::unique_lock<std::timed_mutex> lock(mutex, std::defer_lock);
    if (!lock.try_lock_for(options.lockBound)) return false;
    queue.push_back(std::move(item));
    count.fetch_add(1);
    lock.unlock();
    // Woken after the unlock, so the sender does not at once block on the lock this call held.
    Wake();
    return true;
  }

  bool TakeFront(std::timed_mutex& mutex, std::deque<UserLogItem>& queue, std::atomic<std::size_t>& count,
                 UserLogItem& item) {
    std::unique_lock<std::timed_mutex> lock(mutex, std::defer_lock);
    if (!lock.try_lock_for(options.lockBound)) return false;
    // False both when the lock bound passes and when the queue is empty.
    if (queue.empty()) return false;
    item = std::move(queue.front());
    queue.pop_front();
    count.fetch_sub(1);
    return true;
  }

  // The product fields are copied under contextMutex, so a concurrent SetUserLogInfo is seen whole
  // or not at all.
  kv::telemetry::FunnelContext Context() const {
    kv::telemetry::FunnelContext context;
    const IUserLogProductSource* source = nullptr;
    {
      std::lock_guard<std::mutex> lock(contextMutex);
      context.isNew = isNew;
      context.productName = productName;
      context.isToolkit = isToolkit;
      context.mainPid = mainPid;
      source = productSource;
    }
    // The window is asked outside our lock: its accessors may take locks of their own.
    if (source != nullptr) {
      context.productVersion = source->UserLogProductVersion();
      context.languageCode = source->UserLogLanguageCode();
    }
    return context;
  }

  // Finishes a funnel document: "actions" in place, and on the first document of the process the
  // version in galog.json brought up to date.
  std::string FinishFunnelDocument(Json::Value doc, Json::Value actions) {
    doc["actions"] = std::move(actions);
    if (firstEvent.exchange(false)) {
      std::string path;
      {
        std::lock_guard<std::mutex> lock(contextMutex);
        path = galogPath;
      }
      // With no SetUserLogInfo or an empty data folder the path is empty and nothing is written,
      // but firstEvent is still used up.
      if (!path.empty()) kv::telemetry::UpdateGalogVersion(path, identity.toolsVersion);
    }
    return kv::telemetry::WriteStyled(doc);
  }

  // With wait, the first 0 of up to three attempts returns at once, otherwise the last code is
  // returned. Without wait it returns 0 even when Append drops the item after the lock bound.
  int SendFunnelNowOrQueue(std::string document, const std::string& category, const std::string& action, bool wait) {
    if (wait) {
      if (client == nullptr) return -1;
      int result = 0;
      for (int attempt = 0; attempt < 3; ++attempt) {
        result = client->SoftDataReport(document.c_str());
        if (result == 0) return 0;
      }
      LOG(INFO) << "send funnel fail, bWait = true, retry is max, retcode = " << result << ", " << category << "###"
                << action;
      return result;
    }
    UserLogItem item;
    item.payload = std::move(document);
    Append(funnelMutex, funnelQueue, funnelCount, std::move(item));
    return 0;
  }

  int SendGA4Event(const std::string& category, const std::string& action, const std::string& label) {
    // Both the wait path and delivery from the queue end here, so each send re-reads the product
    // context at send time.
    if (AutoRun()) return -99;
    if (client == nullptr) return -1;
    int site = 0;
    std::string product, source;
    bool toolkit = false;
    {
      std::lock_guard<std::mutex> lock(contextMutex);
      site = siteId;
      product = productName;
      source = channelSource;
      toolkit = isToolkit;
    }
    // An empty callback gives an empty measurement id.
    const std::string measurementId = options.ga4MeasurementId ? options.ga4MeasurementId() : std::string();
    const std::string query =
        kv::telemetry::Ga4Query(identity, measurementId, FuntionImpl::GetChannelType(site),
                                FuntionImpl::GetChannelName(site, source), product, toolkit, category, action, label);
    return client->SendGA4(query.c_str());
  }

  // Sends a removed item; on failure re-queues it at the back, at most three times.
  void Deliver(UserLogItem item, bool ga4) {
    if (client == nullptr) return;  // nothing can send it: dropped
    const int result = ga4 ? SendGA4Event(item.category, item.action, item.label)
                           : client->SoftDataReport(item.payload.c_str());
    if (result == 0) return;
    // A failure goes to the back of its queue, behind items queued since. An item starting at
    // retryCount 0 is thus tried at most four times.
    if (item.retryCount >= 3) {
      LOG(INFO) << (ga4 ? "send ga4 fail in ga4 queue, retry is max, retcode = "
                        : "send funnel fail in funnel queue, retry is max, retcode = ")
                << result << ", " << item.category << "###" << item.action;
      return;
    }
    ++item.retryCount;
    if (ga4) {
      Append(ga4Mutex, ga4Queue, ga4Count, std::move(item));
    } else {
      Append(funnelMutex, funnelQueue, funnelCount, std::move(item));
    }
  }

  // UserLogManagerThread.
  void Run() {
    // Up to three attempts at the user identity; sending begins whether or not one succeeded.
    if (client != nullptr) {
      for (int attempt = 0; attempt < 3; ++attempt) {
        const char* guid = nullptr;
        const char* userId = nullptr;
        if (client->InitUserIdentity(&guid, &userId) == 0) break;
      }
    }
    // Each round sends at most one item of each kind, so neither queue starves the other. The loop
    // exits only when both counts are zero, so items queued before the exit request, re-queued
    // failures included, are still sent.
    for (;;) {
      // Loaded before the counts are read, so an append after this point changes the value and
      // wait(seen) returns at once.
      const std::uint32_t seen = wakeups.load();
      if (ga4Count.load() == 0 && funnelCount.load() == 0) {
        if (exitFlag.load()) break;
        wakeups.wait(seen);  // until an append or the exit request
        continue;
      }
      UserLogItem item;
      if (ga4Count.load() != 0 && TakeFront(ga4Mutex, ga4Queue, ga4Count, item)) Deliver(std::move(item), true);
      if (funnelCount.load() != 0) {
        UserLogItem funnelItem;
        // A missed lock restarts the round; the count is still non-zero, so the item is tried
        // again.
        if (!TakeFront(funnelMutex, funnelQueue, funnelCount, funnelItem)) continue;
        Deliver(std::move(funnelItem), false);
      }
    }
    // Cleared under doneMutex so that WaitThreadForExit's predicate and the destructor see one
    // consistent value.
    std::lock_guard<std::mutex> lock(doneMutex);
    senderRunning = false;
    doneCv.notify_all();
  }
};

CSingleUserLog* CSingleUserLog::GetInstance() {
  // Built on the first call; the function-local static makes that construction thread-safe and
  // runs the destructor at process exit.
  static CSingleUserLog instance{Options{}};
  return &instance;
}

// With useDefaults, only the options the caller left empty are filled, so a caller can inject a
// client factory, clock or auto-run test and keep the rest.
CSingleUserLog::CSingleUserLog(Options options) : m_impl(std::make_shared<Impl>()) {
  Impl& impl = *m_impl;
  if (options.useDefaults) {
    if (!options.createClient) options.createClient = [] { return CreateExportObj(); };
    if (!options.destroyClient) options.destroyClient = [](IWebLog* client) { DestroyExportObj(client); };
    if (!options.isAutoRun) options.isAutoRun = FuntionImpl::IsAutoRun;
    if (!options.ga4MeasurementId) options.ga4MeasurementId = DefaultMeasurementId;
    if (!options.today) options.today = kv::telemetry::CurrentLocalDate;
    if (options.executablePath.empty()) options.executablePath = kv::platform::ExecutablePath();
    if (options.toolsVersion.empty()) {
      // The tools version is the version of the installer's own file unless one was given.
      options.toolsVersion = FuntionImpl::GetFileVersion(FuntionImpl::Utf8ToWide(options.executablePath));
    }
    if (options.osName.empty()) options.osName = FuntionImpl::GetOSName();
    if (options.languageName.empty()) options.languageName = FuntionImpl::GetUILanguageName();
    if (!options.is64BitSystem) options.is64BitSystem = FuntionImpl::IsWow64();
  }
  impl.options = std::move(options);
  impl.identity.toolsVersion = impl.options.toolsVersion;
  impl.identity.rnclid = kv::telemetry::RnclidFromFileName(impl.options.executablePath);
  // An unset is64BitSystem, possible when useDefaults is off, counts as 64-bit.
  impl.identity.osText = impl.options.osName + (impl.options.is64BitSystem.value_or(true) ? " 64bit" : " 32bit");
  kv::telemetry::SplitLocaleName(impl.options.languageName, impl.identity.systemLanguage, impl.identity.systemCountry);
  // The client is created before the thread starts, so Run never sees it change.
  if (impl.options.createClient) impl.client = impl.options.createClient();
  // Under auto-run senderRunning stays false, and the destructor finds no joinable thread.
  if (!impl.AutoRun()) {
    impl.senderRunning = true;
    // The thread holds the shared state, so it stays valid even if this object goes first.
    impl.sender = std::thread([state = m_impl] { state->Run(); });
  }
}

// Requests exit without waiting. The thread is joined only if it has already finished by this
// check, as after a completed WaitThreadForExit; otherwise it is detached.
CSingleUserLog::~CSingleUserLog() {
  m_impl->exitFlag.store(true);
  m_impl->Wake();
  if (!m_impl->sender.joinable()) return;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(m_impl->doneMutex);
    done = !m_impl->senderRunning;
  }
  // A sender still busy past the exit wait keeps the shared state alive and ends with the process.
  if (done) {
    m_impl->sender.join();
  } else {
    m_impl->sender.detach();
  }
}

// Trailing slashes are cut except for a lone one, so "C:/data/" and "C:/data" both give
// "C:/data/galog.json". UpdateGalogDay runs before the lock is taken, so its file work never
// blocks readers of the context.
void CSingleUserLog::SetUserLogInfo(int siteId, const std::string& productName, const std::string& channelSource,
                                    bool isToolkit, const std::wstring& dataFolder, int mainPid,
                                    const IUserLogProductSource* productSource) {
  Impl& impl = *m_impl;
  std::string folder = FuntionImpl::WideToUtf8(dataFolder);
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  const std::string galogPath = folder.empty() ? std::string() : folder + "/galog.json";
  const int isNew = galogPath.empty() ? 1 : kv::telemetry::UpdateGalogDay(galogPath, impl.options.today());
  std::lock_guard<std::mutex> lock(impl.contextMutex);
  impl.siteId = siteId;
  impl.productName = productName;
  impl.channelSource = channelSource;
  impl.isToolkit = isToolkit;
  impl.galogPath = galogPath;
  impl.mainPid = mainPid;
  impl.productSource = productSource;
  impl.isNew = isNew;
}

// Returns 0 when the item is queued, even if the append is then dropped. With wait it returns the
// last code after three failures, or -1 without a client.
int CSingleUserLog::AddUserLog(const std::string& category, const std::string& action, const std::string& label,
                               bool wait) {
  Impl& impl = *m_impl;
  if (impl.AutoRun()) return -99;
  UserLogItem item{category, action, label, {}, 0};

  // Error events also open (once) and advance a funnel of their own; the close event ends them.
  static const std::string kEvent = "CoreFuncEvent", kDownload = "Download", kNull = "null";
  // The error-funnel events are queued (wait false) before the GA4 event itself. Example: a first
  // FlowError with label X queues step 0 CoreFuncStart and then step 1 X; a second queues only
  // step 2.
  if (action == "FlowErrorIsChToolKitErrorCode") {
    if (!impl.kitErrorStarted.exchange(true)) {
      AddUserLog_funnel(kEvent, "FlowIsChToolKitError", 0, kDownload, "CoreFuncStart", kNull, false, false);
    }
    AddUserLog_funnel(kEvent, "FlowIsChToolKitError", impl.kitErrorStep.fetch_add(1), kDownload, label, kNull, false,
                      true);
  } else if (action == "FlowError") {
    if (!impl.flowErrorStarted.exchange(true)) {
      AddUserLog_funnel(kEvent, "FlowError", 0, kDownload, "CoreFuncStart", kNull, false, false);
    }
    AddUserLog_funnel(kEvent, "FlowError", impl.flowErrorStep.fetch_add(1), kDownload, label, kNull, false, false);
  } else if (category == "CrashRate" && action == "Close") {
    if (impl.flowErrorStarted.load()) {
      AddUserLog_funnel(kEvent, "FlowError", 0, kDownload, "CoreFuncEnd", kNull, false, false);
    }
    if (impl.kitErrorStarted.load()) {
      AddUserLog_funnel(kEvent, "FlowIsChToolKitError", 0, kDownload, "CoreFuncEnd", kNull, false, false);
    }
  }

  if (wait) {
    if (impl.client == nullptr) return -1;
    int result = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      result = impl.SendGA4Event(category, action, label);
      if (result == 0) return 0;
    }
    LOG(INFO) << "send ga4 fail, bWait = true, retry is max, retcode = " << result << ", " << category << "###"
              << action;
    return result;
  }
  impl.Append(impl.ga4Mutex, impl.ga4Queue, impl.ga4Count, std::move(item));
  return 0;
}

// The document is built at call time, so it carries the identity and context of that moment even
// when it is sent later from the queue.
int CSingleUserLog::AddUserLog_funnel(const std::string& eventType, const std::string& coreFuncName, int step,
                                      const std::string& category, const std::string& action,
                                      const std::string& label, bool wait, bool kit) {
  Impl& impl = *m_impl;
  if (impl.AutoRun()) return -99;
  std::string document =
      impl.FinishFunnelDocument(kv::telemetry::FunnelDocument(impl.identity, impl.Context(), kit),
                                kv::telemetry::FunnelActions(eventType, coreFuncName, step, category, action, label));
  return impl.SendFunnelNowOrQueue(std::move(document), category, action, wait);
}

int CSingleUserLog::AddUserLog_funnelEx(const std::string& category, const std::string& action,
                                        const std::map<std::string, std::string>& extra, bool wait, bool kit) {
  Impl& impl = *m_impl;
  if (impl.AutoRun()) return -99;
  std::string document =
      impl.FinishFunnelDocument(kv::telemetry::FunnelDocument(impl.identity, impl.Context(), kit),
                                kv::telemetry::FunnelActionsEx(category, action, extra));
  return impl.SendFunnelNowOrQueue(std::move(document), category, action, wait);
}

// An empty key sends no extra field rather than a field with an empty name.
int CSingleUserLog::AddUserLog_funnelKV(const std::string& category, const std::string& action,
                                        const std::string& key, const std::string& value, bool wait, bool kit) {
  std::map<std::string, std::string> extra;
  if (!key.empty()) extra[key] = value;
  return AddUserLog_funnelEx(category, action, extra, wait, kit);
}

int CSingleUserLog::SendGA4Event(const std::string& category, const std::string& action, const std::string& label) {
  return m_impl->SendGA4Event(category, action, label);
}

bool CSingleUserLog::WaitThreadForExit() { return WaitThreadForExit(m_impl->options.exitBound); }

// Sets the exit flag, then waits up to bound for Run to drain the queues and finish. It returns
// true whether Run finished or the bound passed.
bool CSingleUserLog::WaitThreadForExit(std::chrono::milliseconds bound) {
  Impl& impl = *m_impl;
  LOG(INFO) << "CSingleUserLog WaitThreadForExit";
  impl.exitFlag.store(true);
  impl.Wake();
  std::unique_lock<std::mutex> lock(impl.doneMutex);
  impl.doneCv.wait_for(lock, bound, [&] { return !impl.senderRunning; });
  return true;
}

// Fixed in the constructor, so it is read without a lock.
const kv::telemetry::UserLogIdentity& CSingleUserLog::Identity() const { return m_impl->identity; }

// Stays 0 until SetUserLogInfo runs.
int CSingleUserLog::IsNew() const {
  std::lock_guard<std::mutex> lock(m_impl->contextMutex);
  return m_impl->isNew;
}
