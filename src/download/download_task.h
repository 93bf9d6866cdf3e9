// The engine's results and the byte-range task records.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Results of the download engine's entry points, and what the install flow reports to the window
// with them (the window switches on these values, so they keep their numbers).
enum EnumErrorCode {
  ERROR_CODE_SUCCESS = 1,
  ERROR_CODE_SIZE_NOT_FOUND = 6,
  ERROR_CODE_FILE_NOT_OPENED = 7,  // also: the disk cannot hold the file
  ERROR_CODE_NO_WORKER = 8,
  ERROR_CODE_NETWORK_DOWN = 9,
  ERROR_CODE_NO_PROGRESS = 10,
  ERROR_CODE_CDN_FAILING = 11,
  ERROR_CODE_INCOMPLETE = 12,
  ERROR_CODE_TOO_MANY_REDIRECTS = 13,
  ERROR_CODE_NO_USABLE_URL = 14,   // not the engine's: the install flow found no package URL to use
  ERROR_CODE_FILE_TOO_SMALL = 15,
};

// One unit of work of the worker pool.
class CTask {
 public:
  enum Status { kWaiting = 0, kFinished = 1, kFailed = 2, kTaken = 3 };
  virtual ~CTask() = default;

  std::atomic<int> TaskStatus{kWaiting};
  std::atomic<int> TaskId{0};
};

// One byte range of a download. StartPos..EndPos is the range asked for (HTTP-inclusive); the
// last task's EndPos is the file size itself, one past its last byte, and servers clamp it.
// DownloadedPos is exactly the next byte to write: every byte before it is in the file.
class CDownloadTask : public CTask {
 public:
  std::string RemotePath;
  std::string LocalPath;
  std::string CdnStatus;
  std::string RangeCdnStatus;  // written only by the worker that holds the task
  std::int64_t StartPos = 0;
  std::int64_t EndPos = 0;
  std::atomic<std::int64_t> DownloadedPos{0};  // advanced by the worker after its bytes are written
  std::int64_t ContentLength = 0;
  std::atomic<int> RequestTimes{0};
  // Steady milliseconds before which a failed task is not handed out again: written by the worker
  // before it publishes status 2, read by the driver after it saw that status.
  std::uint64_t RetryAtMs = 0;

  // Set on the one task that fetches the whole file in a single stream (a server that does not
  // serve ranges): the tasks of the list, in order, whose positions follow the stream's.
  std::vector<CDownloadTask*> StreamParts;

  // One past the last byte that belongs to this task.
  std::int64_t rangeEnd() const { return EndPos >= ContentLength ? ContentLength : EndPos + 1; }
  bool isComplete() const { return DownloadedPos.load(std::memory_order_acquire) >= rangeEnd(); }
};

namespace kv::download {

// Which version of the remote file a probe or a reply describes; an empty text is a header the
// server did not send.
struct RemoteVersion {
  std::int64_t size = 0;
  std::string etag;
  std::string lastModified;
};

// False when the two plainly describe different files: another size, two strong ETags that
// differ (a weak one, "W/", names a meaning rather than bytes and is not compared), or two
// Last-Modified values that differ.
inline bool SameRemoteVersion(const RemoteVersion& a, const RemoteVersion& b) {
  if (a.size != b.size) return false;
  auto strong = [](const std::string& etag) { return !etag.empty() && etag.front() == '"'; };
  if (strong(a.etag) && strong(b.etag) && a.etag != b.etag) return false;
  if (!a.lastModified.empty() && !b.lastModified.empty() && a.lastModified != b.lastModified) return false;
  return true;
}

}  // namespace kv::download
