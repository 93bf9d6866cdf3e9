// The download workers and the content sink: each worker fetches the missing part of its task's
// range, gathers the received blocks in a buffer of its own and writes them to their place in the
// shared output file.
//
// Threading contract: the output file is written only with positional writes, each worker into
// its own task's range, so no lock is needed between workers (the file's own gate only keeps
// writes away from a revoked or closed descriptor). A worker alone advances its task's
// DownloadedPos, and only after the bytes before it reached the file (release store); the driver
// reads positions with acquire loads for progress and for the task-info file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_task.h"
#include "download/engine_settings.h"
#include "download/thread_pool.h"
#include "net/range_receiver.h"
#include "platform/positional_file.h"

class CLibcurlTool;
class CDownloadThreadManager;

class CDownloadThread : public CThread, public kv::net::RangeReceiver {
 public:
  CDownloadThread(CDownloadThreadManager* pool, kv::platform::PositionalFile* file);
  ~CDownloadThread() override;

  // Fetches the rest of the task's range; sets TaskStatus 1 when the range is complete, else 2
  // (and counts the failed request).
  int run() override;

  // The content sink: takes one block for the task's range (gathered, then written at the task's
  // DownloadedPos, which advances once the bytes are in the file). Returns the bytes taken;
  // anything less than `count` ends the transfer.
  static std::size_t downloadFunc(const char* data, std::size_t size, std::size_t count, void* worker);

  CDownloadTask* task() const { return static_cast<CDownloadTask*>(m_pTask); }

  // RangeReceiver: what the HTTP client asks of the worker during one ranged request.
  int RangeTaskId() const override { return task()->TaskId; }
  std::int64_t RangeContentLength() const override { return task()->ContentLength; }
  const std::string& RangeProbeCdnStatus() const override { return task()->CdnStatus; }
  std::string& RangeCdnStatus() override { return task()->RangeCdnStatus; }
  std::size_t ReceiveRangeBlock(const char* data, std::size_t count) override { return downloadFunc(data, 1, count, this); }
  // Only a 206 whose Content-Range starts at the requested byte, with the probed total and an
  // accepted version of the file (CDownloadThreadManager::acceptVersion) may write into the file;
  // for the whole-file stream also a 200 that carries the whole file. A 200 with the whole file
  // to any other range request is refused and tells the pool that the server ignores ranges.
  bool AcceptRangeResponse(const kv::net::RangeResponse& response) override;
  void RangeTotalDiffers(std::int64_t total) override;
  bool RangeTransferCancelled() const override;
  // Large receive blocks: fewer, larger positional writes.
  long RangeBufferSize() const override { return 512 * 1024; }

 private:
  // Writes the gathered bytes at DownloadedPos and advances it; false on a write error (logged).
  bool flushPending();
  // The whole-file stream reached `pos`: the tasks it covers advance with it.
  void advanceStreamParts(CDownloadTask* stream, std::int64_t pos) const;

  static constexpr std::size_t kFlushBytes = 256 * 1024;
  static constexpr int kFlushMs = 100;

  kv::platform::PositionalFile* m_pFile;
  std::unique_ptr<CLibcurlTool> m_pTool;
  std::int64_t m_requestStart = 0;
  std::vector<char> m_pending;  // received, not yet written
  std::chrono::steady_clock::time_point m_lastFlush;
};

class CDownloadThreadManager : public CThreadManager {
 public:
  explicit CDownloadThreadManager(const char* localPath);
  ~CDownloadThreadManager() override;

  // Opens (or creates) the output file and starts the workers: the number started, -1 when the
  // file cannot be opened.
  int createThreads(int count) override;
  void closeThreads() override;

  // Gives the output file exactly `length` bytes with reserved blocks: 1, or 7 (logged) when the
  // disk cannot hold it or the file cannot be resized.
  int prepareFile(std::int64_t length);
  // Makes the data written so far durable.
  bool syncFile();


  // Whether a range reply of version `reply` may write into the file (called by the workers,
  // thread-safe). Accepted are the version the tasks describe and the versions confirmed as the
  // same file under another label (acceptAlso; the final MD5 is then the arbiter of the whole
  // file), and after a start-over the version the download started with: when it shows up again
  // both are served at once, by servers of one name that label one file differently. Any other
  // version is refused, and the first one refused is kept for the driver (changeSuspected), which
  // probes the file again before anything else is fetched.
  bool acceptVersion(int taskId, const kv::download::RemoteVersion& reply);
  // The version the tasks describe; after a start-over the old one is kept as described above.
  void setVersion(const kv::download::RemoteVersion& version, bool startedOver);
  void acceptAlso(const kv::download::RemoteVersion& version);
  void suspectChange(const kv::download::RemoteVersion& reply);
  bool changeSuspected() const { return m_changeSuspected; }
  // The version that raised the suspicion, which is cleared.
  kv::download::RemoteVersion takeSuspect();

  // A range request was answered with the whole file (200): the server does not serve ranges.
  void noteRangesIgnored() { m_rangesIgnored = true; }
  bool rangesIgnored() const { return m_rangesIgnored; }
  void clearRangesIgnored() { m_rangesIgnored = false; }

  // Back-off of failing requests: every request's end is counted; a request that wrote nothing
  // adds to the run of failures, one that wrote something ends it.
  void noteRequestResult(bool progressed);
  int consecutiveFailures() const { return m_consecutiveFailures; }
  // Ends the run of failures: the refusals behind it were the driver's to settle, not the host failing.
  void clearFailures() { m_consecutiveFailures = 0; }
  std::uint64_t lastFailureMs() const { return m_lastFailureMs; }
  std::uint64_t requestResults() const { return m_requestResults; }
  // The pause before the next request after `failures` failed ones in a row: the settings' retry
  // delay, doubled with each failure up to the settings' cap; 0 without failures.
  std::int64_t backoffMs(int failures) const;

  // Set when the download stops: running transfers end at their next progress callback.
  void setStopping(bool stopping) { m_stopping = stopping; }
  bool stopping() const { return m_stopping; }
  kv::platform::PositionalFile& file() { return m_file; }
  // Clock and retry pause for failed ranges (not owned; the downloader's settings).
  void setSettings(const kv::download::EngineSettings* settings) { m_settings = settings; }
  const kv::download::EngineSettings* settings() const { return m_settings; }

 private:
  std::string m_localPath;
  mutable std::mutex m_versionMutex;
  std::vector<kv::download::RemoteVersion> m_accepted;  // [0]: the version the tasks describe
  kv::download::RemoteVersion m_previous;                // before a start-over
  bool m_hasPrevious = false;
  kv::download::RemoteVersion m_suspect;
  std::atomic<bool> m_changeSuspected{false};
  std::atomic<bool> m_rangesIgnored{false};
  std::atomic<int> m_consecutiveFailures{0};
  std::atomic<std::uint64_t> m_lastFailureMs{0};
  std::atomic<std::uint64_t> m_requestResults{0};
  std::atomic<bool> m_stopping{false};
  const kv::download::EngineSettings* m_settings = nullptr;
  kv::platform::PositionalFile m_file;
};
