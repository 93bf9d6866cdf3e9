/*
 * Workers fetch byte ranges of one remote file over HTTP into one shared positional file, while
 * their manager tracks which versions of that file are accepted. For each task, run() requests
 * from the task's DownloadedPos to its EndPos; the libcurl sink downloadFunc gathers the body in
 * m_pending, and flushPending writes it at the task's position and then advances DownloadedPos,
 * along with any stream parts. AcceptRangeResponse checks each reply's status, Content-Range and
 * version against the manager. A mismatch goes to acceptVersion or suspectChange, which keep one
 * suspected version under m_versionMutex for the driver to take with takeSuspect. The manager
 * opens the file in createThreads, before prepareFile sizes it, and counts request results for the
 * retry backoff.
 */
#include "download/download_thread.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "net/libcurl_tool.h"
#include "util/log.h"

CDownloadThread::CDownloadThread(CDownloadThreadManager* pool, kv::platform::PositionalFile* file)
    : CThread(pool), m_pFile(file), m_pTool(std::make_unique<CLibcurlTool>()) {
  if (!m_pTool->hasHandle()) LOG(INFO) << "  m_pCurl init error !!!";
  // Reserved for a full flush threshold plus one receive buffer, so the sink's appends to
  // m_pending normally need no reallocation.
  m_pending.reserve(kFlushBytes + static_cast<std::size_t>(RangeBufferSize()));
}

CDownloadThread::~CDownloadThread() = default;

int CDownloadThread::run() {
  CDownloadTask* t = task();
  auto* pool = static_cast<CDownloadThreadManager*>(m_pPool);
  int result = CTask::kFinished;
  // A task that is already complete, for instance one carried forward by a stream, is reported
  // finished without any request.
  if (!t->isComplete()) {
    // The request start is kept: AcceptRangeResponse compares the Content-Range start with it, and
    // progress is measured against it.
    m_requestStart = t->DownloadedPos.load(std::memory_order_relaxed);
    m_pending.clear();
    m_lastFlush = std::chrono::steady_clock::now();
    CURLcode code = m_pTool->httpDownloadContent(t->RemotePath.c_str(), m_requestStart, t->EndPos, t->ContentLength, this);
    // What arrived before the transfer ended (cut, timed out, complete) goes to the file too.
    flushPending();
    const bool progressed = t->DownloadedPos.load(std::memory_order_relaxed) > m_requestStart;
    // A transfer ended by the sink because the range was complete still completed the task.
    if (!t->isComplete()) {
      if (code == CURLE_OK)
        LOG(INFO) << " Task " << t->TaskId << " ended at " << t->DownloadedPos << " before " << t->rangeEnd();
      t->RequestTimes += 1;
      result = CTask::kFailed;
    }
    // Any written byte counts as success for the backoff, so it resets the run of consecutive
    // failures even when the range itself failed.
    pool->noteRequestResult(progressed || result == CTask::kFinished);
    // A failed range waits before its next request, longer with every failure in a row, so that
    // a failing host is not hammered.
    if (result == CTask::kFailed) {
      if (const auto* settings = pool->settings())
        t->RetryAtMs = settings->tickMs() + static_cast<std::uint64_t>(pool->backoffMs(pool->consecutiveFailures()));
    }
  }
  // The status is stored last, after RetryAtMs, so the driver that sees kFailed also sees the
  // retry time.
  t->TaskStatus = result;
  return 1;
}

bool CDownloadThread::AcceptRangeResponse(const kv::net::RangeResponse& r) {
  CDownloadTask* t = task();
  auto* pool = static_cast<CDownloadThreadManager*>(m_pPool);
  const kv::download::RemoteVersion reply{t->ContentLength, r.etag, r.lastModified};
  // A 200 reply counts as the whole file when its length matches the known size, or when the
  // length is unknown (-1).
  const bool wholeFile = r.status == 200 && (r.contentLength == t->ContentLength || r.contentLength == -1);
  if (wholeFile) {
    // Even a whole-file body that would be refused below is checked against the accepted versions
    // first, so a changed file is reported as a suspected change.
    if (!pool->acceptVersion(t->TaskId, reply)) {
      LOG(INFO) << " Task " << t->TaskId << ": remote file changed (ETag " << r.etag << ", Last-Modified "
                << r.lastModified << "), refused";
      return false;
    }
    // The body starts at byte 0: right for the stream, never for a range that starts elsewhere.
    if (!t->StreamParts.empty() && m_requestStart == 0) return true;
    LOG(INFO) << " Task " << t->TaskId << ": the server answered the range " << m_requestStart
              << "- with the whole file (200), refused";
    pool->noteRangesIgnored();
  } else if (r.status != 206) {
    LOG(INFO) << " Task " << t->TaskId << ": reply " << r.status << " to a range request, refused";
    // The file may be gone or its link expired: the driver asks the server again before more
    // requests go out (a size of 0 stands for "no file").
    if (r.status == 403 || r.status == 404 || r.status == 410) pool->suspectChange({0, "", ""});
  } else if (!r.hasContentRange || r.rangeFirst != m_requestStart) {
    LOG(INFO) << " Task " << t->TaskId << ": Content-Range starts at " << r.rangeFirst << ", requested "
              << m_requestStart << ", refused";
  } else if (r.rangeTotal != t->ContentLength) {
    LOG(INFO) << " Task " << t->TaskId << ": Content-Range total " << r.rangeTotal << " != " << t->ContentLength
              << ", refused";
    // The new total is passed on with the reply's validators, so the driver can start over on the
    // new size; a total of 0 or less carries nothing usable.
    if (r.rangeTotal > 0) pool->suspectChange({r.rangeTotal, r.etag, r.lastModified});
  } else if (!pool->acceptVersion(t->TaskId, reply)) {
    LOG(INFO) << " Task " << t->TaskId << ": remote file changed (ETag " << r.etag << ", Last-Modified "
              << r.lastModified << "), refused";
  } else {
    return true;
  }
  return false;
}

void CDownloadThread::RangeTotalDiffers(std::int64_t total) {
  if (total > 0) static_cast<CDownloadThreadManager*>(m_pPool)->suspectChange({total, "", ""});
}

bool CDownloadThreadManager::acceptVersion(int taskId, const kv::download::RemoteVersion& reply) {
  std::lock_guard<std::mutex> lock(m_versionMutex);
  // A reply matching any accepted version passes. There may be several after acceptAlso or after
  // the previous version is restored below.
  for (const auto& v : m_accepted)
    if (kv::download::SameRemoteVersion(v, reply)) return true;
  // The version from before a start-over is restored at most once, because m_hasPrevious is
  // cleared here.
  if (m_hasPrevious && kv::download::SameRemoteVersion(m_previous, reply)) {
    LOG(INFO) << " Task " << taskId << ": the version the download started with (ETag " << reply.etag
              << ", Last-Modified " << reply.lastModified << ") is served again beside the new one: servers of one"
              << " name label the file differently, both accepted, the final MD5 decides";
    m_accepted.push_back(m_previous);
    m_hasPrevious = false;
    return true;
  }
  // Only the first suspect is kept, and the driver is notified once, until takeSuspect clears the
  // flag.
  if (!m_changeSuspected) {
    m_suspect = reply;
    m_changeSuspected = true;
    notifyChange();
  }
  return false;
}

void CDownloadThreadManager::setVersion(const kv::download::RemoteVersion& version, bool startedOver) {
  std::lock_guard<std::mutex> lock(m_versionMutex);
  // On a start-over the first accepted version becomes the previous one, so that servers still
  // offering it are accepted later.
  if (startedOver && !m_accepted.empty()) {
    m_previous = m_accepted.front();
    m_hasPrevious = true;
  }
  m_accepted.assign(1, version);
}

void CDownloadThreadManager::acceptAlso(const kv::download::RemoteVersion& version) {
  std::lock_guard<std::mutex> lock(m_versionMutex);
  m_accepted.push_back(version);
}

void CDownloadThreadManager::suspectChange(const kv::download::RemoteVersion& reply) {
  {
    std::lock_guard<std::mutex> lock(m_versionMutex);
    if (m_changeSuspected) return;
    m_suspect = reply;
    m_changeSuspected = true;
  }
  notifyChange();
}

kv::download::RemoteVersion CDownloadThreadManager::takeSuspect() {
  std::lock_guard<std::mutex> lock(m_versionMutex);
  m_changeSuspected = false;
  return m_suspect;
}

void CDownloadThreadManager::noteRequestResult(bool progressed) {
  if (progressed) {
    m_consecutiveFailures = 0;
  } else {
    m_lastFailureMs = m_settings ? m_settings->tickMs() : 0;
    ++m_consecutiveFailures;
  }
  ++m_requestResults;
}

std::int64_t CDownloadThreadManager::backoffMs(int failures) const {
  if (failures <= 0 || m_settings == nullptr) return 0;
  const std::int64_t base = std::max<std::int64_t>(1, m_settings->retryDelayMs);
  const std::int64_t cap = std::max(base, m_settings->retryDelayCapMs);
  std::int64_t delay = base;
  // The delay doubles once per extra failure and stops at the cap. For example, base 500 and cap
  // 3000 with 5 failures gives 500→1000→2000→4000, which the min then brings down to 3000.
  for (int i = 1; i < failures && delay < cap; ++i) delay *= 2;
  return std::min(delay, cap);
}

bool CDownloadThread::RangeTransferCancelled() const { return static_cast<CDownloadThreadManager*>(m_pPool)->stopping(); }

std::size_t CDownloadThread::downloadFunc(const char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* worker = static_cast<CDownloadThread*>(userdata);
  const std::size_t n = size * count;
  CDownloadTask* t = worker->task();
  std::vector<char>& pending = worker->m_pending;
  // The position counts the gathered bytes that are not yet written, so it is where this block's
  // first byte belongs in the file.
  const std::int64_t pos = t->DownloadedPos.load(std::memory_order_relaxed) + static_cast<std::int64_t>(pending.size());
  const std::int64_t room = t->rangeEnd() - pos;
  // The accepted length is clamped to the room left in the range. With room 1000 and a 16384-byte
  // block, 1000 bytes are taken; a negative room takes 0.
  const std::size_t want = static_cast<std::size_t>(std::clamp<std::int64_t>(room, 0, static_cast<std::int64_t>(n)));
  // libcurl hands the body over in blocks of 16 KiB: they are gathered and written in larger
  // pieces (one system call each), at the latest after kFlushMs so that progress stays visible on
  // a slow link. Positions advance only when a piece is in the file.
  pending.insert(pending.end(), data, data + want);
  const auto now = std::chrono::steady_clock::now();
  // A flush happens when the buffer reaches kFlushBytes, when this block reaches the range end, or
  // when kFlushMs has passed since the last flush.
  if (pending.size() >= kFlushBytes || pos + static_cast<std::int64_t>(want) >= t->rangeEnd() ||
      now - worker->m_lastFlush >= std::chrono::milliseconds(kFlushMs)) {
    // Returning 0 to libcurl aborts the transfer after a failed write.
    if (!worker->flushPending()) return 0;
  }
  // Bytes beyond the range end the transfer; the range itself is complete.
  return want;
}

bool CDownloadThread::flushPending() {
  m_lastFlush = std::chrono::steady_clock::now();
  if (m_pending.empty()) return true;
  CDownloadTask* t = task();
  const std::int64_t pos = t->DownloadedPos.load(std::memory_order_relaxed);
  const std::size_t want = m_pending.size();
  // A short write still advances DownloadedPos by what was written, so every byte before
  // DownloadedPos stays in the file.
  const std::size_t written = m_pFile->WriteAt(m_pending.data(), want, pos);
  // The unwritten rest is dropped. The next request starts again from DownloadedPos and fetches it
  // anew.
  m_pending.clear();
  if (written) {
    // This release store pairs with the acquire load in isComplete, so a reader that sees the
    // position also sees the written bytes.
    t->DownloadedPos.store(pos + static_cast<std::int64_t>(written), std::memory_order_release);
    if (!t->StreamParts.empty()) advanceStreamParts(t, pos + static_cast<std::int64_t>(written));
  }
  if (written != want) {
    LOG(INFO) << " Thread: " << t->TaskId << " Write Error. Task id：" << t->TaskId << " Download to:" << t->DownloadedPos
              << " Receive:" << want << " Write:" << written << " Task EndPos:" << t->EndPos << " ("
              << kv::platform::SystemErrorText(m_pFile->LastError()) << ")";
    return false;
  }
  // Finished ranges start their way to the disk now, so that the sync before a task-info save
  // has little left to wait for.
  if (t->isComplete()) m_pFile->StartWriteback(t->StartPos, t->rangeEnd() - t->StartPos);
  return true;
}

void CDownloadThread::advanceStreamParts(CDownloadTask* stream, std::int64_t pos) const {
  // The parts are in file order; the driver hands none of them out while the stream runs.
  for (CDownloadTask* part : stream->StreamParts) {
    // A part starting at or beyond the written end has no byte yet, and neither does any later
    // part.
    if (part->StartPos >= pos) break;
    const std::int64_t reached = std::min(pos, part->rangeEnd());
    // A part's position only moves forward; a part already ahead of the stream keeps its own
    // progress.
    if (reached > part->DownloadedPos.load(std::memory_order_relaxed)) {
      part->DownloadedPos.store(reached, std::memory_order_release);
      if (part->isComplete()) m_pFile->StartWriteback(part->StartPos, part->rangeEnd() - part->StartPos);
    }
  }
}

CDownloadThreadManager::CDownloadThreadManager(const char* localPath) : m_localPath(localPath ? localPath : "") {}

CDownloadThreadManager::~CDownloadThreadManager() = default;

int CDownloadThreadManager::createThreads(int count) {
  // The one file that all workers share is opened here; when it cannot be opened no worker is
  // created and -1 is returned.
  if (!m_file.Open(m_localPath)) {
    LOG(INFO) << "local file is NULL" << " (" << m_localPath << ": " << kv::platform::SystemErrorText(m_file.LastError())
              << ")";
    return -1;
  }
  LOG(INFO) << " Create threads and init: " << count;
  for (int i = 0; i < count; ++i) addWorker(std::make_unique<CDownloadThread>(this, &m_file));
  // The result is the number of workers the pool holds after the additions.
  return static_cast<int>(m_handles.size());
}

int CDownloadThreadManager::prepareFile(std::int64_t length) {
  auto result = m_file.Allocate(length);
  if (result == kv::platform::PositionalFile::AllocResult::Ok) return ERROR_CODE_SUCCESS;
  // NoSpace is logged on its own, but it returns the same code as any other sizing failure,
  // matching the "disk cannot hold the file" note on that code.
  if (result == kv::platform::PositionalFile::AllocResult::NoSpace)
    LOG(INFO) << " [Error]: the disk cannot hold " << length << " bytes for " << m_localPath << ": "
              << kv::platform::SystemErrorText(m_file.LastError());
  else
    LOG(INFO) << " [Error]: cannot size " << m_localPath << " to " << length << " bytes: "
              << kv::platform::SystemErrorText(m_file.LastError());
  return ERROR_CODE_FILE_NOT_OPENED;
}

bool CDownloadThreadManager::syncFile() { return m_file.SyncData(); }

void CDownloadThreadManager::closeThreads() {
  m_file.Close();
  CThreadManager::closeThreads();
}
