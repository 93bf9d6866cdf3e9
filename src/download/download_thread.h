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
  // Only a 206 whose Content-Range starts at the requested byte, with the probed total and the
  // same version of the file (CDownloadThreadManager::sameVersion) may write into the file.
  bool AcceptRangeResponse(const kv::net::RangeResponse& response) override;
  bool RangeTransferCancelled() const override;
  // Large receive blocks: fewer, larger positional writes.
  long RangeBufferSize() const override { return 512 * 1024; }

 private:
  // Writes the gathered bytes at DownloadedPos and advances it; false on a write error (logged).
  bool flushPending();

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

  // The validator (ETag, else Last-Modified) and the Last-Modified of the remote file being
  // fetched. Set before the download starts.
  void setValidator(const std::string& validator) { m_validator = validator; }
  void setLastModified(const std::string& lastModified) { m_lastModified = lastModified; }
  const std::string& validator() const { return m_validator; }

  // Whether a range reply with this ETag and Last-Modified comes from the probed file (called by
  // the workers, thread-safe). Strong ETags are compared exactly and a weak one ("W/") not at
  // all; a Last-Modified that differs always means another file. A strong ETag that differs while
  // Last-Modified is the same is refused the first time; when that happens again the servers
  // behind the name are taken to label one file differently (a server farm) and such replies are
  // accepted from then on, with the final MD5 as the arbiter of the whole file.
  bool sameVersion(int taskId, const std::string& etag, const std::string& lastModified);
  // Set when the download stops: running transfers end at their next progress callback.
  void setStopping(bool stopping) { m_stopping = stopping; }
  bool stopping() const { return m_stopping; }
  kv::platform::PositionalFile& file() { return m_file; }
  // Clock and retry pause for failed ranges (not owned; the downloader's settings).
  void setSettings(const kv::download::EngineSettings* settings) { m_settings = settings; }
  const kv::download::EngineSettings* settings() const { return m_settings; }

 private:
  std::string m_localPath;
  std::string m_validator;
  std::string m_lastModified;
  std::atomic<int> m_etagMismatches{0};  // strong ETag differed, Last-Modified the same
  std::atomic<bool> m_stopping{false};
  const kv::download::EngineSettings* m_settings = nullptr;
  kv::platform::PositionalFile m_file;
};
