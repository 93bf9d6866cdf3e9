/*
 * Supplies the engine's default settings, a steady-clock millisecond tick and the platform's
 * network check, and holds the process-wide event sink. EventSink reads a stored pointer that
 * SetEventSink replaces, and falls back to a sink that writes each event to the diagnostic log
 * while none is set.
 */
#include "download/engine_settings.h"

#include <atomic>
#include <chrono>

#include "platform/network_state.h"
#include "util/log.h"

namespace kv::download {

EngineSettings DefaultEngineSettings() {
  EngineSettings s;
  s.tickMs = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  s.isNetworkAlive = [] { return kv::platform::IsNetworkAlive(); };
  return s;
}

namespace {

class LoggingEventSink : public DownloadEventSink {
 public:
  void AddUserLog(const std::string& category, const std::string& action, const std::string& label) override {
    LOG(INFO) << " [Event] " << category << ", " << action << ", " << label;
  }
  void AddUserLog_funnelKV(const std::string& category, const std::string& action, const std::string& key,
                           const std::string& value) override {
    LOG(INFO) << " [Event] " << category << ", " << action << ", {" << key << ": " << value << "}";
  }
};

LoggingEventSink g_loggingSink;
// Atomic, so that a sink set on one thread is seen whole by another; null selects the logging
// fallback.
std::atomic<DownloadEventSink*> g_sink{nullptr};

}  // namespace

DownloadEventSink& EventSink() {
  DownloadEventSink* sink = g_sink.load();
  return sink ? *sink : g_loggingSink;
}

void SetEventSink(DownloadEventSink* sink) { g_sink.store(sink); }

}  // namespace kv::download
