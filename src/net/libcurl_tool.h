// CLibcurlTool: the installer's HTTP client, a thin object around one libcurl easy handle.
#pragma once

#include "net/range_receiver.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv::net {

// Time limits of the client's transfers, in milliseconds. The defaults are the product's; tests
// shorten them with SetTransferTimeoutsForTesting so that a time-out is seen in a fraction of a second.
struct TransferTimeouts {
  long rangeTotalMs = 20000;   // ranged download: whole request
  long rangeConnectMs = 3000;  // ranged download: connect
  long bufferTotalMs = 20000;  // GET into a buffer (header probe)
  long bufferConnectMs = 5000;
  long stringTotalMs = 5000;   // GET into a string (no connect limit of its own)
  long postConnectMs = 8000;
  long postTotalMs = 10000;
};

TransferTimeouts GetTransferTimeouts();
void SetTransferTimeoutsForTesting(const TransferTimeouts& timeouts);
void ResetTransferTimeouts();

}  // namespace kv::net

// One easy handle, used by one thread at a time. Every operation is synchronous and returns
// libcurl's result unchanged (0 = success). Operations 1 to 4 start with curl_easy_reset, so no
// option outlives its call while the connection cache does; HttpPost uses a private handle. Every
// handle speaks http and https only, redirects included (kv::net::RestrictToHttp).
class CLibcurlTool {
 public:
  CLibcurlTool();
  ~CLibcurlTool();
  CLibcurlTool(const CLibcurlTool&) = delete;
  CLibcurlTool& operator=(const CLibcurlTool&) = delete;

  // False when the easy handle could not be created (every transfer then fails with 2).
  bool hasHandle() const { return m_pCurl != nullptr; }

  // Fetches bytes start..end (inclusive) of `url` and hands the body to `worker`
  // (RangeReceiver::ReceiveRangeBlock); header lines go through HeaderCallback, which refuses a
  // reply whose Content-Range total differs from the task's ContentLength (result 23, nothing
  // written). `total` is the task's expected length (the callback reads it from the worker).
  CURLcode httpDownloadContent(const char* url, std::int64_t start, std::int64_t end, std::int64_t total,
                               kv::net::RangeReceiver* worker);

  // GET (a HEAD-style request when headerOnly is 1, following up to 5 redirects; the header block
  // of every response of the chain is collected, first one first). The collected text is copied
  // into `buffer` like strncpy with the limit end - start: stops at the first NUL, pads with NULs
  // to the limit, and is cut without terminator when longer. `buffer` must hold end - start bytes.
  // `responseCode` receives the last response's status whatever the result. When no transfer is
  // made (no handle, options refused) the buffer is NUL-filled to the limit and the status is 0.
  CURLcode httpGet(const char* url, std::int64_t start, std::int64_t end, int headerOnly, char* buffer,
                   long& responseCode);

  // httpGet(url, 0, 2000, 1, buffer, responseCode): the header probe; `buffer` holds 2000 bytes.
  CURLcode GetHeader(const char* url, char* buffer, long& responseCode);

  // The size probe's request to one URL, without following redirects: a HEAD, or with `rangeGet`
  // a GET of the first byte only ("Range: bytes=0-0", for links that refuse HEAD; a server that
  // answers with the whole body is cut off after its headers, which still counts as success).
  // `headers` receives the response's header block (at most 64 KiB), `responseCode` its status
  // (0 when none arrived).
  CURLcode probeHeaders(const char* url, bool rangeGet, std::string& headers, long& responseCode);

  // GET of the body into `body` (assigned whatever the result). A failure is logged through
  // figureError only when `logErrors` is true.
  CURLcode httpGet(const char* url, std::string& body, bool logErrors);

  // POST of `body` (form text as given) on a handle of its own; the reply body is appended to
  // `response`. `caPath`, when not null, replaces the trust store for this request. Returns the
  // libcurl result, or 2 when no handle could be created.
  int HttpPost(const std::string& url, const std::string& body, std::string& response, const char* caPath);

  // Logs the text of `code` (one line); always 1.
  int figureError(int code);

  // The header callback of httpDownloadContent. `userdata` is the transfer's state, which carries
  // the RangeReceiver (the worker) together with what the callback tracks across the response
  // blocks of a redirect chain.
  static std::size_t HeaderCallback(char* line, std::size_t size, std::size_t count, void* userdata);

 private:
  // Resets the handle and runs `setOptions` on it. When an option is refused the handle is
  // replaced by a new one and the options are set again once (the connection cache is lost then).
  // Returns the result of the last attempt; CURLE_FAILED_INIT when no new handle could be made.
  CURLcode Configure(const std::function<CURLcode(CURL*)>& setOptions);

  CURL* m_pCurl = nullptr;
};
