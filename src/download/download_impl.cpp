#include "download/download_impl.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "download/downloader.h"
#include "platform/atomic_file.h"
#include "platform/signature.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/text.h"
#include "util/url.h"

namespace fs = std::filesystem;

namespace kv::download {

std::string ToUtf8(const std::wstring& text) { return FuntionImpl::WideToUtf8(text); }
std::wstring FromUtf8(const std::string& text) { return FuntionImpl::Utf8ToWide(text); }

std::string FileMd5Hex(const std::string& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::setvbuf(f, nullptr, _IONBF, 0);  // 1 MiB reads go straight to our buffer
    std::vector<unsigned char> block(1048576);
    std::size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) EVP_DigestUpdate(ctx, block.data(), n);
    std::fclose(f);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  return FuntionImpl::DigestHex(digest, len);
}

}  // namespace kv::download

namespace {

std::int64_t FileSize(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

CDownLoadImpl::CDownLoadImpl() : m_settings(kv::download::DefaultEngineSettings()) {
  m_streamSettings.readers = std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

int CDownLoadImpl::workerCount(unsigned processors) { return std::max(4, static_cast<int>(processors * 8 / 5)); }

int CDownLoadImpl::SuperDownloadFile(const wchar_t* url, const wchar_t* localPath, std::string& cdnSummary,
                                     bool report, bool checkMinSize) {
  cdnSummary.clear();
  const std::string narrowUrl = kv::download::ToUtf8(url ? url : L"");
  const std::string path = kv::download::ToUtf8(localPath ? localPath : L"");
  m_streamed.erase(path);
  const std::string taskInfoPath = path + ".xml";
  const bool cdn = FuntionImpl::IsCdnUrl(narrowUrl);

  // A local copy whose size no longer matches the remote file is stale. A probe that found no size
  // says nothing about the copy, which then stays for a later attempt.
  if (std::int64_t localSize = FileSize(path); localSize >= 0) {
    CDownloadTaskManager probe(narrowUrl.c_str(), path.c_str(), taskInfoPath.c_str(), &m_settings);
    int code = 0;
    std::string cdnStatus;
    std::int64_t remote = probe.getContentLength(code, cdnStatus);
    if (remote > 0 && remote != localSize) {
      LOG(INFO) << " local file " << path << " has " << localSize << " bytes, remote " << remote << ": removed";
      std::error_code ec;
      fs::remove(path, ec);
      fs::remove(taskInfoPath, ec);
    }
  }

  const bool existedBefore = FileSize(path) >= 0;
  int workers = workerCount(std::thread::hardware_concurrency());
  auto downloader = std::make_unique<CDownloader>(narrowUrl.c_str(), path.c_str(), taskInfoPath.c_str(), workers,
                                                  &m_settings);
  // Joins the driver: true when it ended and left no worker behind. Otherwise the downloader is
  // fenced (transfers cut, no later write into the output or the task-info file) and abandoned,
  // never freed and never read again: the next attempt is the only writer of both files.
  auto join = [&]() {
    bool ended = downloader->waitForDriver(m_settings.driverWaitMs);
    if (!ended) {
      LOG(INFO) << " download driver did not end within " << m_settings.driverWaitMs << " ms, its files fenced";
      downloader->fence();
      ended = downloader->waitForDriver(m_settings.workerWaitMs);
    }
    if (ended && !downloader->hasAbandonedWorkers()) return true;
    downloader->fence();
    LOG(INFO) << " download " << (ended ? "workers" : "driver") << " abandoned";
    (void)downloader.release();
    return false;
  };
  // A reservation made by this run that holds no downloaded byte is worth nothing to a later run:
  // the disk space goes back to the system. Called after the driver ended, before the reset.
  auto releaseEmptyReservation = [&]() {
    if (downloader->taskManager().getDownloadedSize() != 0) return false;
    return downloader->taskManager().tasksAreNew() || !existedBefore;
  };
  auto removeOutput = [&]() {
    std::error_code ec;
    const std::int64_t size = FileSize(path);
    fs::remove(path, ec);
    fs::remove(taskInfoPath, ec);
    LOG(INFO) << " no byte of " << path << " was downloaded: its reservation of " << size << " bytes released";
  };
  // Ends the download and releases it.
  auto finish = [&](int result) {
    downloader->stopDownload();
    if (!join()) return result;
    cdnSummary = downloader->getCdnSummary();
    const bool release = releaseEmptyReservation();
    downloader->resetDownloader();
    if (release) removeOutput();
    return result;
  };

  int r = downloader->downloadInit(report ? "Download" : "");
  if (r != ERROR_CODE_SUCCESS) return finish(r);

  // The size and the task count change when the download starts over on a new version of the
  // file; the driver's samples carry the current ones. The readers follow the first version only:
  // a start-over shrinks the complete part, and they give way to the full passes.
  std::int64_t total = downloader->taskManager().ContentLength;
  // The file is checked as it arrives; the listener keeps the readers' state alive for as long as
  // the driver may call it (a driver given up on outlives this call).
  const std::int64_t streamedSize = total;
  auto stream = std::make_shared<kv::download::StreamCheck>(path, streamedSize, m_streamSettings);
  if (stream->Start()) downloader->setPrefixListener([stream](std::int64_t prefix) { stream->Advance(prefix); });
  // On every return the readers end, unless their results were taken.
  struct StopReaders {
    std::shared_ptr<kv::download::StreamCheck>& stream;
    ~StopReaders() { stream->Stop(); }
  } stopReaders{stream};

  downloader->startDownload();
  kv::download::EventSink().AddUserLog_funnelKV("Download", "SliceDownloading", "", "");

  int tasks = downloader->taskManager().TasksCount;
  std::int64_t lastSize = 0;
  std::uint64_t lastProgress = m_settings.tickMs();
  for (;;) {
    DownloadInfo s = downloader->downloadInfo();
    if (s.contentLength > 0) {
      total = s.contentLength;
      tasks = s.tasksCount;
    }
    if (m_settings.isCancelled && m_settings.isCancelled()) {
      LOG(INFO) << " download given up by its owner, progress kept";
      return finish(ERROR_CODE_INCOMPLETE);
    }
    if (!m_settings.isNetworkAlive()) {
      LOG(INFO) << "network is  no  alive";
      return finish(ERROR_CODE_NETWORK_DOWN);
    }
    std::uint64_t now = m_settings.tickMs();
    // A start-over on a new version brings the amount down: that is a change too.
    if (s.downloadedSize != lastSize) {
      lastSize = s.downloadedSize;
      lastProgress = now;
    } else if (now - lastProgress >= static_cast<std::uint64_t>(m_settings.noProgressMs)) {
      LOG(INFO) << "too long no speed:" << (now - lastProgress) << " ms";
      return finish(ERROR_CODE_NO_PROGRESS);
    }
    if (cdn && s.requestTimes > 3 * tasks) {
      LOG(INFO) << " ---cdn fail:" << s.requestTimes << " > 3 * " << tasks;
      return finish(ERROR_CODE_CDN_FAILING);
    }
    if (downloader->state() == CDownloader::kStop) {
      // Nothing of the driver is read before it ended.
      if (!join()) return ERROR_CODE_INCOMPLETE;
      DownloadInfo f = downloader->downloadInfo();
      bool allFinished = downloader->taskManager().isAllTaskFinished();
      total = downloader->taskManager().ContentLength;
      cdnSummary = downloader->getCdnSummary();
      bool fetched = downloader->downloading();
      const bool release = releaseEmptyReservation();
      downloader->resetDownloader();
      if (f.downloadedSize < total || !allFinished) {
        // The driver gave up by itself (the server will not serve this file).
        if (release) removeOutput();
        return ERROR_CODE_INCOMPLETE;
      }
      if (checkMinSize && FileSize(path) < 1048576) return ERROR_CODE_FILE_TOO_SMALL;
      // The whole file is there: the window shows it at once (the driver stops without a last
      // sample in between, or finished between two samples of the watch), before the readers
      // finish their tail.
      if (m_pWnd) m_pWnd->OnDownloadProgress(total, total);
      // Readers that followed a version of another size (a start-over before any byte of the
      // first was complete) hashed the wrong length: the full passes decide then.
      if (total != streamedSize) {
        LOG(INFO) << " " << path << " changed size during the download: it is checked by full passes";
      } else if (auto checks = stream->Finish(m_settings.isCancelled)) {
        m_streamed[path] = std::move(checks);
      }
      if (!fetched) return ERROR_CODE_SUCCESS;
      double speed = std::floor(static_cast<double>(f.getAverageSpeed()) / 1048576 * 100) / 100;
      char text[64];
      std::snprintf(text, sizeof text, "%.1fMB/s", speed);
      LOG(INFO) << " Average speed: " << text;
      kv::download::EventSink().AddUserLog("DownloadSpeed", cdn ? "CDN" : "Server", text);
      return ERROR_CODE_SUCCESS;
    }
    if (m_pWnd) m_pWnd->OnDownloadProgress(s.downloadedSize, total);
    downloader->waitForStateChange(100);
  }
}

std::string CDownLoadImpl::fileMd5Hex(const std::wstring& filePath) {
  const std::string path = kv::download::ToUtf8(filePath);
  std::string digest;
  if (auto it = m_streamed.find(path); it != m_streamed.end()) digest = it->second->Md5Hex();
  if (digest.empty()) return kv::download::FileMd5Hex(path);
  LOG(INFO) << " MD5 of " << path << " taken while it downloaded";
  return digest;
}

int CDownLoadImpl::checkMD5(std::wstring filePath, std::wstring md5, std::wstring md5Extra, std::wstring cacheKey) {
  const std::string path = kv::download::ToUtf8(filePath);
  const std::string digest = fileMd5Hex(filePath);
  if (!cacheKey.empty()) {
    if (!kv::platform::WriteFileAtomically(path + ".db", kv::download::ToUtf8(cacheKey) + "###" + digest))
      LOG(INFO) << " [Error]: cannot write " << path << ".db";
  }
  const std::wstring wideDigest = kv::download::FromUtf8(digest);
  int result = (!md5.empty() && wideDigest == md5) || (!md5Extra.empty() && wideDigest == md5Extra) ? 1 : 0;
  LOG(INFO) << " MD5 of file " << path << " is " << digest << ", result " << result;
  if (result == 0 && (!md5.empty() || !md5Extra.empty())) {
    // The MD5 is the last word on the file (it decides where the servers' validators could not):
    // a refused file must not look complete to a later download, which then fetches it anew.
    std::error_code ec;
    if (fs::remove(path + ".xml", ec)) LOG(INFO) << " task-info file of " << path << " removed";
  }
  return result;
}

bool CDownLoadImpl::verifyEmbeddedSignature(const std::wstring& filePath) {
  const std::string path = kv::download::ToUtf8(filePath);
  const kv::platform::SignatureDigestStream* streamed = nullptr;
  if (auto it = m_streamed.find(path); it != m_streamed.end()) streamed = it->second->SignatureDigest();
  const bool ok = kv::platform::VerifyEmbeddedSignatureWithAnchors(path, {}, streamed);
  if (streamed != nullptr && streamed->Used()) LOG(INFO) << " Signature digest of " << path << " taken while it downloaded";
  return ok;
}
