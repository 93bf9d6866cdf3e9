#include "download/download_thread.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "net/libcurl_tool.h"
#include "util/log.h"

CDownloadThread::CDownloadThread(CDownloadThreadManager* pool, kv::platform::PositionalFile* file)
    : CThread(pool), m_pFile(file), m_pTool(std::make_unique<CLibcurlTool>()) {
  if (!m_pTool->hasHandle()) LOG(INFO) << "  m_pCurl init error !!!";
  m_pending.reserve(kFlushBytes + static_cast<std::size_t>(RangeBufferSize()));
}

CDownloadThread::~CDownloadThread() = default;

int CDownloadThread::run() {
  CDownloadTask* t = task();
  int result = CTask::kFinished;
  if (!t->isComplete()) {
    m_requestStart = t->DownloadedPos.load(std::memory_order_relaxed);
    m_pending.clear();
    m_lastFlush = std::chrono::steady_clock::now();
    CURLcode code = m_pTool->httpDownloadContent(t->RemotePath.c_str(), m_requestStart, t->EndPos, t->ContentLength, this);
    // What arrived before the transfer ended (cut, timed out, complete) goes to the file too.
    flushPending();
    // A transfer ended by the sink because the range was complete still completed the task.
    if (!t->isComplete()) {
      if (code == CURLE_OK)
        LOG(INFO) << " Task " << t->TaskId << " ended at " << t->DownloadedPos << " before " << t->rangeEnd();
      t->RequestTimes += 1;
      // The range waits a moment before its next request, so a failing host is not hammered.
      if (const auto* settings = static_cast<CDownloadThreadManager*>(m_pPool)->settings())
        t->RetryAtMs = settings->tickMs() + static_cast<std::uint64_t>(settings->retryDelayMs);
      result = CTask::kFailed;
    }
  }
  t->TaskStatus = result;
  return 1;
}

bool CDownloadThread::AcceptRangeResponse(const kv::net::RangeResponse& r) {
  CDownloadTask* t = task();
  const std::string& validator = static_cast<CDownloadThreadManager*>(m_pPool)->validator();
  if (r.status != 206) {
    LOG(INFO) << " Task " << t->TaskId << ": reply " << r.status << " to a range request, refused";
  } else if (!r.hasContentRange || r.rangeFirst != m_requestStart) {
    LOG(INFO) << " Task " << t->TaskId << ": Content-Range starts at " << r.rangeFirst << ", requested "
              << m_requestStart << ", refused";
  } else if (r.rangeTotal != t->ContentLength) {
    LOG(INFO) << " Task " << t->TaskId << ": Content-Range total " << r.rangeTotal << " != " << t->ContentLength
              << ", refused";
  } else if (!static_cast<CDownloadThreadManager*>(m_pPool)->sameVersion(t->TaskId, r.etag, r.lastModified)) {
    LOG(INFO) << " Task " << t->TaskId << ": remote file changed (ETag " << r.etag << ", Last-Modified "
              << r.lastModified << "; probed " << validator << "), refused";
  } else {
    return true;
  }
  return false;
}

bool CDownloadThreadManager::sameVersion(int taskId, const std::string& etag, const std::string& lastModified) {
  if (!lastModified.empty() && !m_lastModified.empty() && lastModified != m_lastModified) return false;
  const bool probedStrong = !m_validator.empty() && m_validator.front() == '"';
  const bool replyStrong = !etag.empty() && etag.front() == '"';
  if (!probedStrong || !replyStrong || etag == m_validator) return true;
  // Two strong ETags differ. Without a Last-Modified on both sides nothing else speaks for the reply.
  if (lastModified.empty() || m_lastModified.empty()) return false;
  const int seen = ++m_etagMismatches;
  if (seen < 2) return false;
  if (seen == 2)
    LOG(INFO) << " Task " << taskId << ": ETag " << etag << " != " << m_validator
              << " again with the same size and Last-Modified: servers of one name label the file differently,"
                 " ranges accepted, the final MD5 decides";
  return true;
}

bool CDownloadThread::RangeTransferCancelled() const { return static_cast<CDownloadThreadManager*>(m_pPool)->stopping(); }

std::size_t CDownloadThread::downloadFunc(const char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* worker = static_cast<CDownloadThread*>(userdata);
  const std::size_t n = size * count;
  CDownloadTask* t = worker->task();
  std::vector<char>& pending = worker->m_pending;
  const std::int64_t pos = t->DownloadedPos.load(std::memory_order_relaxed) + static_cast<std::int64_t>(pending.size());
  const std::int64_t room = t->rangeEnd() - pos;
  const std::size_t want = static_cast<std::size_t>(std::clamp<std::int64_t>(room, 0, static_cast<std::int64_t>(n)));
  // libcurl hands the body over in blocks of 16 KiB: they are gathered and written in larger
  // pieces (one system call each), at the latest after kFlushMs so that progress stays visible on
  // a slow link. Positions advance only when a piece is in the file.
  pending.insert(pending.end(), data, data + want);
  const auto now = std::chrono::steady_clock::now();
  if (pending.size() >= kFlushBytes || pos + static_cast<std::int64_t>(want) >= t->rangeEnd() ||
      now - worker->m_lastFlush >= std::chrono::milliseconds(kFlushMs)) {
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
  const std::size_t written = m_pFile->WriteAt(m_pending.data(), want, pos);
  m_pending.clear();
  if (written) t->DownloadedPos.store(pos + static_cast<std::int64_t>(written), std::memory_order_release);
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

CDownloadThreadManager::CDownloadThreadManager(const char* localPath) : m_localPath(localPath ? localPath : "") {}

CDownloadThreadManager::~CDownloadThreadManager() = default;

int CDownloadThreadManager::createThreads(int count) {
  if (!m_file.Open(m_localPath)) {
    LOG(INFO) << "local file is NULL" << " (" << m_localPath << ": " << kv::platform::SystemErrorText(m_file.LastError())
              << ")";
    return -1;
  }
  LOG(INFO) << " Create threads and init: " << count;
  for (int i = 0; i < count; ++i) addWorker(std::make_unique<CDownloadThread>(this, &m_file));
  return static_cast<int>(m_handles.size());
}

int CDownloadThreadManager::prepareFile(std::int64_t length) {
  auto result = m_file.Allocate(length);
  if (result == kv::platform::PositionalFile::AllocResult::Ok) return ERROR_CODE_SUCCESS;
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
