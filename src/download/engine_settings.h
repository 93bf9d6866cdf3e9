// What the download engine takes from its surroundings: limits and waits, the clock, the network
// state, and the places its events and progress go. Tests replace them to run a 30-second rule in
// a second; the install flow wires the event sink to telemetry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kv::download {

struct EngineSettings {
  // No new byte for this long ends the download with "no progress".
  std::int64_t noProgressMs = 30000;
  // Bounds of the waits for the driver thread and for each worker when a download ends.
  std::int64_t driverWaitMs = 180000;
  std::int64_t workerWaitMs = 30000;
  // Pause between two size probes.
  std::int64_t probeRetryDelayMs = 100;
  // Failed requests back off: after the first failure in a row the next request waits this long,
  // after each further one twice as long as before, up to the cap; while requests keep failing
  // only one is under way at a time. A request that writes a byte ends the run of failures.
  std::int64_t retryDelayMs = 200;
  std::int64_t retryDelayCapMs = 8000;
  // Progress is saved to the task-info file at least this often while ranges finish.
  std::int64_t saveIntervalMs = 1000;
  // Free space a new reservation must leave on the output's file system, for the rest of the
  // system (logs, temporary files, the installer's own state files and log) and the install that
  // follows the download. 256 MiB is small against any disk that takes the package.
  std::int64_t freeSpaceMarginBytes = 256LL * 1048576;
  // Milliseconds of a monotonic clock.
  std::function<std::uint64_t()> tickMs;
  // Whether the machine has a network connection.
  std::function<bool()> isNetworkAlive;
  // Whether the owner gave the download up (empty: never): it stops like a failed one, its
  // progress saved, and ends with ERROR_CODE_INCOMPLETE.
  std::function<bool()> isCancelled;
  // The bytes free for this user in a folder, false when unknown (empty: the file system's own
  // figure). The free space of a shared disk moves while tests run beside each other.
  std::function<bool(const std::string& folder, std::int64_t& available)> availableBytes;
};

// The defaults: the limits above, the steady clock and the system's network state.
EngineSettings DefaultEngineSettings();

// Where the engine's telemetry events go. The default writes them to the diagnostic log; the
// install flow installs one that forwards them to the telemetry queue.
class DownloadEventSink {
 public:
  virtual ~DownloadEventSink() = default;
  // (category, action, label) event.
  virtual void AddUserLog(const std::string& category, const std::string& action, const std::string& label) = 0;
  // Key/value funnel event; an empty key adds no member.
  virtual void AddUserLog_funnelKV(const std::string& category, const std::string& action, const std::string& key,
                                   const std::string& value) = 0;
};

// The sink in use (never null). Setting null restores the logging default. Not owned.
DownloadEventSink& EventSink();
void SetEventSink(DownloadEventSink* sink);

}  // namespace kv::download

// Receives download progress (bytes done, bytes total); the installer window implements it.
class IDownloadProgress {
 public:
  virtual ~IDownloadProgress() = default;
  virtual void OnDownloadProgress(std::int64_t done, std::int64_t total) = 0;
};
