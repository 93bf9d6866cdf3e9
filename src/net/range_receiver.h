// The contract between a ranged download of CLibcurlTool and the worker that owns the range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::net {

// What the server said about one response of a ranged request, gathered from its header block.
// Header names are matched case-insensitively here (HTTP/2 sends them in lower case).
struct RangeResponse {
  long status = 0;                 // status of the response line, 0 before one was seen
  bool hasContentRange = false;    // a parsable "Content-Range: bytes a-b/t" was seen
  std::int64_t rangeFirst = -1;    // a of the Content-Range
  std::int64_t rangeLast = -1;     // b of the Content-Range
  std::int64_t rangeTotal = -1;    // t of the Content-Range, -1 when the server wrote "*"
  std::int64_t contentLength = -1; // Content-Length, -1 when absent
  std::string etag;                // ETag value as sent (quotes kept)
  std::string lastModified;        // Last-Modified value as sent
};

// The worker side of CLibcurlTool::httpDownloadContent. The download engine derives its worker
// from this class; the client never sees the engine's own types.
//
// Threading: every call below is made on the thread that runs httpDownloadContent, during that call.
// The client keeps no pointer to the receiver after the call returns.
class RangeReceiver {
 public:
  virtual ~RangeReceiver() = default;

  // The task being fetched. A length of 0 switches the header checks off (the client then accepts
  // every header line unseen, as for a task whose total size is not known).
  virtual int RangeTaskId() const = 0;
  virtual std::int64_t RangeContentLength() const = 0;
  // The CDN status the size probe saw for this task (the task's CdnStatus).
  virtual const std::string& RangeProbeCdnStatus() const = 0;
  // The task's RangeCdnStatus, joined and cleared by the header callback.
  virtual std::string& RangeCdnStatus() = 0;

  // One block of the response body, in order, `count` bytes. Return `count` when all of it was
  // stored; any other value ends the transfer with CURLE_WRITE_ERROR (23). The receiver knows
  // where the block belongs (its own next position) and writes it there, e.g. with a positional
  // write into the shared output file.
  virtual std::size_t ReceiveRangeBlock(const char* data, std::size_t count) = 0;

  // Called once the header block of the response that carries the body is complete (redirect and
  // 1xx responses are skipped), before any byte of the body is handed over. Return false to refuse
  // the body: the transfer then ends with CURLE_WRITE_ERROR (23) and nothing reaches
  // ReceiveRangeBlock. The default accepts every reply.
  virtual bool AcceptRangeResponse(const RangeResponse& response) { return true; }

  // Called when a reply was refused because its Content-Range names another total than the
  // task's ContentLength (the remote file may have changed under the download).
  virtual void RangeTotalDiffers(std::int64_t total) {}

  // The receive buffer libcurl should use for this transfer, in bytes (it hands the body over in
  // blocks of at most this size); 0 keeps libcurl's default of 16 KiB. Larger blocks mean fewer
  // writes into the output file.
  virtual long RangeBufferSize() const { return 0; }

  // Polled by libcurl while the transfer runs (at least once a second, more often while data
  // flows). True ends the transfer with CURLE_ABORTED_BY_CALLBACK (42); used to stop a download
  // without waiting for the transfer's own time-out.
  virtual bool RangeTransferCancelled() const { return false; }
};

}  // namespace kv::net
