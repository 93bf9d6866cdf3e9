#include "net/libcurl_tool.h"

#include "net/tls_settings.h"
#include "util/log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

namespace kv::net {
namespace {

std::mutex g_timeoutMutex;
TransferTimeouts g_timeouts;

}  // namespace

TransferTimeouts GetTransferTimeouts() {
  std::lock_guard<std::mutex> lock(g_timeoutMutex);
  return g_timeouts;
}

void SetTransferTimeoutsForTesting(const TransferTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(g_timeoutMutex);
  g_timeouts = timeouts;
}

void ResetTransferTimeouts() {
  std::lock_guard<std::mutex> lock(g_timeoutMutex);
  g_timeouts = TransferTimeouts{};
}

}  // namespace kv::net

namespace {

using kv::net::RangeReceiver;
using kv::net::RangeResponse;

constexpr const char* kUserAgentHeader =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";

// The state of one ranged request. It is the data pointer of both callbacks, so that the header
// checks can follow the response blocks of a redirect chain and hold the body back until the
// final block was accepted.
struct RangeTransfer {
  RangeReceiver* worker = nullptr;
  RangeResponse response;     // the response whose header block is being read
  bool sawLocation = false;   // the current block carries a Location (a followed redirect)
  bool decided = false;       // AcceptRangeResponse was asked for the final block
  bool accepted = false;      // ... and said yes
};

// libcurl's initialisation is not guaranteed to be thread-safe on every build; the workers of a
// download create their handles at the same moment, so it is done once here.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// The value of a header line "Name: value\r\n" with blanks around it trimmed.
std::string HeaderValue(std::string_view line, std::size_t nameLength) {
  std::size_t b = nameLength;
  std::size_t e = line.size();
  while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
  while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n' || line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
  return std::string(line.substr(b, e - b));
}

// Decimal signed 64-bit number: leading blanks skipped, reading stops at the first non-digit,
// 0 when there is no digit. Saturates instead of overflowing on absurd input.
std::int64_t ReadInt64(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// "bytes a-b/t" (t may be "*").
void ParseContentRange(const std::string& value, RangeResponse& r) {
  std::string_view v(value);
  if (!StartsWithNoCase(v, "bytes")) return;
  v.remove_prefix(5);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  const std::size_t dash = v.find('-');
  const std::size_t slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash || dash == 0) return;
  auto allDigits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view first = v.substr(0, dash);
  const std::string_view last = v.substr(dash + 1, slash - dash - 1);
  const std::string_view total = v.substr(slash + 1);
  if (!allDigits(first) || !allDigits(last)) return;
  r.rangeFirst = ReadInt64(first);
  r.rangeLast = ReadInt64(last);
  r.rangeTotal = allDigits(total) ? ReadInt64(total) : -1;
  r.hasContentRange = true;
}

// Tracks the response blocks of a ranged request for RangeReceiver::AcceptRangeResponse.
// Returns false when the receiver refused the reply.
bool TrackResponseLine(RangeTransfer& t, std::string_view line) {
  if (StartsWithNoCase(line, "HTTP/")) {
    t.response = RangeResponse{};
    t.sawLocation = false;
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos) t.response.status = static_cast<long>(ReadInt64(line.substr(blank + 1)));
    return true;
  }
  if (line == "\r\n" || line == "\n") {
    const long s = t.response.status;
    const bool interim = s >= 100 && s < 200;
    const bool followed = s >= 300 && s < 400 && t.sawLocation;
    if (interim || followed || t.decided) return true;
    t.decided = true;
    t.accepted = t.worker->AcceptRangeResponse(t.response);
    return t.accepted;
  }
  if (StartsWithNoCase(line, "location:")) {
    t.sawLocation = true;
  } else if (StartsWithNoCase(line, "content-range:")) {
    ParseContentRange(HeaderValue(line, 14), t.response);
  } else if (StartsWithNoCase(line, "content-length:")) {
    t.response.contentLength = ReadInt64(HeaderValue(line, 15));
  } else if (StartsWithNoCase(line, "etag:")) {
    t.response.etag = HeaderValue(line, 5);
  } else if (StartsWithNoCase(line, "last-modified:")) {
    t.response.lastModified = HeaderValue(line, 14);
  }
  return true;
}

// Joins the CDN status of a ranged request; see HeaderCallback.
void JoinRangeCdnStatus(RangeReceiver& worker, const std::string& joined, bool hadPrevious) {
  std::string& status = worker.RangeCdnStatus();
  status = joined;
  // The same edge and cache state as the size probe is not worth reporting.
  if (hadPrevious && status == worker.RangeProbeCdnStatus()) status.clear();
}

std::size_t RangeWriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* t = static_cast<RangeTransfer*>(userdata);
  const std::size_t bytes = size * count;
  if (t == nullptr || t->worker == nullptr) return 0;
  if (!t->decided) {
    // A body without a completed header block (should not happen): decide now, before writing.
    t->decided = true;
    t->accepted = t->worker->AcceptRangeResponse(t->response);
  }
  if (!t->accepted) return 0;
  return t->worker->ReceiveRangeBlock(data, bytes);
}

int RangeProgressCallback(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<RangeTransfer*>(userdata);
  return (t != nullptr && t->worker != nullptr && t->worker->RangeTransferCancelled()) ? 1 : 0;
}

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* text = static_cast<std::string*>(userdata);
  const std::size_t bytes = size * count;
  text->append(data, bytes);
  return bytes;
}

std::size_t PostWriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* response = static_cast<std::string*>(userdata);
  if (data == nullptr || response == nullptr) return static_cast<std::size_t>(-1);
  response->append(data, size * count);
  return size * count;
}

// Remembers the first failing option call: a handle that could not be configured as asked is
// not used for a transfer.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* curl) : m_curl(curl) {}
  template <typename T>
  void operator()(CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(m_curl, option, value);
    if (m_result == CURLE_OK) m_result = rc;
  }
  void Add(CURLcode rc) {
    if (m_result == CURLE_OK) m_result = rc;
  }
  CURLcode result() const { return m_result; }

 private:
  CURL* m_curl;
  CURLcode m_result = CURLE_OK;
};

}  // namespace

CLibcurlTool::CLibcurlTool() {
  GlobalInitOnce();
  m_pCurl = curl_easy_init();
}

CLibcurlTool::~CLibcurlTool() {
  if (m_pCurl != nullptr) curl_easy_cleanup(m_pCurl);
}

CURLcode CLibcurlTool::Configure(const std::function<CURLcode(CURL*)>& setOptions) {
  curl_easy_reset(m_pCurl);
  CURLcode rc = setOptions(m_pCurl);
  if (rc == CURLE_OK) return rc;
  // A handle can refuse options after a transfer that ended badly (a redirect libcurl refused):
  // a new handle keeps this one reply from failing every later request made through the object.
  LOG(INFO) << " curl handle refused an option (" << static_cast<int>(rc) << "), handle recreated";
  curl_easy_cleanup(m_pCurl);
  m_pCurl = curl_easy_init();
  if (m_pCurl == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  return setOptions(m_pCurl);
}

CURLcode CLibcurlTool::httpDownloadContent(const char* url, std::int64_t start, std::int64_t end, std::int64_t total,
                                           kv::net::RangeReceiver* worker) {
  const std::string range = std::to_string(start) + "-" + std::to_string(end);
  LOG(INFO) << " Request Range: (" << (worker != nullptr ? worker->RangeTaskId() : 0) << ", " << (end - start) << ") "
            << range;
  if (m_pCurl == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  if (worker == nullptr || url == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  (void)total;  // the header check reads the expected length from the worker's task

  const kv::net::TransferTimeouts timeouts = kv::net::GetTransferTimeouts();
  RangeTransfer transfer;
  transfer.worker = worker;

  curl_slist* headers = curl_slist_append(nullptr, kUserAgentHeader);
  CURLcode rc = Configure([&](CURL* curl) {
    OptionSetter set(curl);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_URL, url);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_RANGE, range.c_str());
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 5L);
    set(CURLOPT_WRITEFUNCTION, &RangeWriteCallback);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
    set(CURLOPT_TIMEOUT_MS, timeouts.rangeTotalMs);
    set(CURLOPT_CONNECTTIMEOUT_MS, timeouts.rangeConnectMs);
    // Additions of our own: a stop request ends the transfer at once, and a proxy's CONNECT reply
    // is not mistaken for the server's response.
    set(CURLOPT_XFERINFOFUNCTION, &RangeProgressCallback);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (worker->RangeBufferSize() > 0) set(CURLOPT_BUFFERSIZE, worker->RangeBufferSize());
    set.Add(kv::net::ApplyTlsSettings(curl));
    return set.result();
  });

  if (rc != CURLE_OK) {
    figureError(rc);
  } else {
    rc = curl_easy_perform(m_pCurl);
    if (rc != CURLE_OK) figureError(rc);
  }
  // The handle must not keep pointers to this call's list and state.
  if (m_pCurl != nullptr) curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return rc;
}

std::size_t CLibcurlTool::HeaderCallback(char* line, std::size_t size, std::size_t count, void* userdata) {
  const std::size_t bytes = size * count;
  auto* transfer = static_cast<RangeTransfer*>(userdata);
  if (line == nullptr || transfer == nullptr || transfer->worker == nullptr) return bytes;
  RangeReceiver& worker = *transfer->worker;
  const std::string_view text(line, bytes);

  if (!TrackResponseLine(*transfer, text)) return 0;
  if (worker.RangeContentLength() == 0) return bytes;

  // Header names are matched without regard to case: an HTTP/2 server sends them in lower case.
  if (StartsWithNoCase(text, "CF-RAY:")) {
    // The ray identifier ends in "-" and the location code of the edge.
    const std::string ray = HeaderValue(text, 7);
    const std::size_t dash = ray.find('-');
    if (dash != std::string::npos) {
      const std::string code = ray.substr(dash + 1);
      const std::string previous = worker.RangeCdnStatus();
      JoinRangeCdnStatus(worker, previous.empty() ? code : code + "/" + previous, !previous.empty());
    }
    return bytes;
  }
  if (StartsWithNoCase(text, "CF-Cache-Status:")) {
    const std::string status = HeaderValue(text, 16);
    const std::string previous = worker.RangeCdnStatus();
    JoinRangeCdnStatus(worker, previous.empty() ? status : previous + "/" + status, !previous.empty());
    return bytes;
  }
  if (StartsWithNoCase(text, "Content-Range")) {
    std::string shown(text);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) {
      LOG(INFO) << " HeaderCallback error2: " << shown;
      return 0;
    }
    const std::int64_t reported = ReadInt64(text.substr(slash + 1));
    if (reported == worker.RangeContentLength()) return bytes;
    LOG(INFO) << " HeaderCallback error1: " << worker.RangeContentLength() << " != " << shown;
    worker.RangeTotalDiffers(reported);
    return 0;
  }
  return bytes;
}

CURLcode CLibcurlTool::httpGet(const char* url, std::int64_t start, std::int64_t end, int headerOnly, char* buffer,
                               long& responseCode) {
  // Callers search the buffer after any result; without a transfer it must hold an empty text,
  // not whatever the memory held before.
  const std::int64_t limit = end - start;
  auto clearBuffer = [&] {
    if (buffer != nullptr && limit > 0) std::memset(buffer, 0, static_cast<std::size_t>(limit));
    responseCode = 0;
  };
  if (m_pCurl == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    clearBuffer();
    return CURLE_FAILED_INIT;
  }
  const kv::net::TransferTimeouts timeouts = kv::net::GetTransferTimeouts();
  std::string collected;

  CURLcode rc = Configure([&](CURL* curl) {
    OptionSetter set(curl);
    set(CURLOPT_URL, url);
    set(CURLOPT_NOSIGNAL, 1L);
    if (headerOnly == 1) {
      set(CURLOPT_NOBODY, 1L);
      set(CURLOPT_HEADER, 1L);
    }
    set(CURLOPT_TIMEOUT_MS, timeouts.bufferTotalMs);
    set(CURLOPT_CONNECTTIMEOUT_MS, timeouts.bufferConnectMs);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 5L);
    set(CURLOPT_WRITEFUNCTION, &AppendToString);
    set(CURLOPT_WRITEDATA, &collected);
    set.Add(kv::net::ApplyTlsSettings(curl));
    return set.result();
  });
  if (rc != CURLE_OK) {
    figureError(rc);
    clearBuffer();
    return rc;
  }
  rc = curl_easy_perform(m_pCurl);
  long status = 0;
  curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &status);
  responseCode = status;

  // strncpy semantics with a 64-bit limit: stop at the first NUL, pad with NULs, cut without
  // terminator when the text is longer than the limit.
  if (buffer != nullptr && limit > 0) {
    const std::size_t n = static_cast<std::size_t>(limit);
    const std::size_t textLength = strnlen(collected.c_str(), std::min(collected.size(), n));
    std::memcpy(buffer, collected.data(), textLength);
    std::memset(buffer + textLength, 0, n - textLength);
  }
  if (rc != CURLE_OK) figureError(rc);
  return rc;
}

CURLcode CLibcurlTool::GetHeader(const char* url, char* buffer, long& responseCode) {
  return httpGet(url, 0, 2000, 1, buffer, responseCode);
}

namespace {

constexpr std::size_t kProbeHeaderLimit = 64 * 1024;

struct ProbeTransfer {
  std::string headers;
  std::size_t bodyBytes = 0;
  bool cutOff = false;  // the body went beyond the one byte asked for
};

std::size_t ProbeHeaderCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* t = static_cast<ProbeTransfer*>(userdata);
  const std::size_t bytes = size * count;
  if (t->headers.size() < kProbeHeaderLimit)
    t->headers.append(data, std::min(bytes, kProbeHeaderLimit - t->headers.size()));
  return bytes;
}

std::size_t ProbeBodyCallback(char*, std::size_t size, std::size_t count, void* userdata) {
  auto* t = static_cast<ProbeTransfer*>(userdata);
  t->bodyBytes += size * count;
  if (t->bodyBytes <= 1) return size * count;
  t->cutOff = true;
  return 0;
}

}  // namespace

CURLcode CLibcurlTool::probeHeaders(const char* url, bool rangeGet, std::string& headers, long& responseCode) {
  headers.clear();
  responseCode = 0;
  if (m_pCurl == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  const kv::net::TransferTimeouts timeouts = kv::net::GetTransferTimeouts();
  ProbeTransfer transfer;
  CURLcode rc = Configure([&](CURL* curl) {
    OptionSetter set(curl);
    set(CURLOPT_URL, url);
    set(CURLOPT_NOSIGNAL, 1L);
    if (rangeGet) {
      set(CURLOPT_RANGE, "0-0");
    } else {
      set(CURLOPT_NOBODY, 1L);
    }
    set(CURLOPT_TIMEOUT_MS, timeouts.bufferTotalMs);
    set(CURLOPT_CONNECTTIMEOUT_MS, timeouts.bufferConnectMs);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &ProbeHeaderCallback);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &ProbeBodyCallback);
    set(CURLOPT_WRITEDATA, &transfer);
    set.Add(kv::net::ApplyTlsSettings(curl));
    return set.result();
  });
  if (rc != CURLE_OK) {
    figureError(rc);
    return rc;
  }
  rc = curl_easy_perform(m_pCurl);
  if (rc == CURLE_WRITE_ERROR && transfer.cutOff) rc = CURLE_OK;  // the headers are all that was wanted
  long status = 0;
  curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &status);
  responseCode = status;
  headers = std::move(transfer.headers);
  if (rc != CURLE_OK) figureError(rc);
  return rc;
}

CURLcode CLibcurlTool::httpGet(const char* url, std::string& body, bool logErrors) {
  if (m_pCurl == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  const kv::net::TransferTimeouts timeouts = kv::net::GetTransferTimeouts();
  std::string collected;

  CURLcode rc = Configure([&](CURL* curl) {
    OptionSetter set(curl);
    set(CURLOPT_URL, url);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_NOBODY, 0L);
    set(CURLOPT_HEADER, 0L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 5L);
    set(CURLOPT_TIMEOUT_MS, timeouts.stringTotalMs);
    set(CURLOPT_WRITEFUNCTION, &AppendToString);
    set(CURLOPT_WRITEDATA, &collected);
    set.Add(kv::net::ApplyTlsSettings(curl));
    return set.result();
  });
  if (rc != CURLE_OK) {
    if (logErrors) figureError(rc);
    return rc;
  }
  rc = curl_easy_perform(m_pCurl);
  body = std::move(collected);
  if (rc != CURLE_OK && logErrors) figureError(rc);
  return rc;
}

int CLibcurlTool::HttpPost(const std::string& url, const std::string& body, std::string& response,
                           const char* caPath) {
  GlobalInitOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  const kv::net::TransferTimeouts timeouts = kv::net::GetTransferTimeouts();
  OptionSetter set(curl);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_POST, 1L);
  // The body may hold NUL bytes; its size is given explicitly.
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_POSTFIELDS, body.c_str());
  set(CURLOPT_READFUNCTION, nullptr);
  set(CURLOPT_WRITEFUNCTION, &PostWriteCallback);
  set(CURLOPT_WRITEDATA, &response);
  set(CURLOPT_NOSIGNAL, 1L);
  set.Add(kv::net::ApplyTlsSettings(curl));
  if (caPath != nullptr) set(CURLOPT_CAINFO, caPath);
  set(CURLOPT_CONNECTTIMEOUT_MS, timeouts.postConnectMs);
  set(CURLOPT_TIMEOUT_MS, timeouts.postTotalMs);
  CURLcode rc = set.result();
  if (rc == CURLE_OK) rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc;
}

int CLibcurlTool::figureError(int code) {
  const char* text = nullptr;
  switch (code) {
    case 1: text = " ProtoControl Unsupport!"; break;
    case 2: text = " Init Failed!"; break;
    case 3: text = " Curl RemotePath Error"; break;
    case 4: text = " libcurl InitFailed，Please Try again!"; break;
    case 5: text = " Cannt resovlve proxy!"; break;
    case 6: text = " cannt resovlve server!"; break;
    case 7: text = " Curl Connect Server Error"; break;
    case 8: text = " FTP服务器非法回复"; break;
    case 9: text = " Acess Denied!"; break;
    case 10: text = " FTP连接失败"; break;
    case 11: text = " FTP服务器未知回复"; break;
    case 12: text = " FTP连接超时"; break;
    case 13: text = " Curl unknow error!"; break;
    case 14: text = " Curl unknow error!"; break;
    case 15: text = " 内部故障"; break;
    case 16: text = " HTTP2错误"; break;
    case 17: text = " FTP获取传输类型失败"; break;
    case 18: text = " 服务器返回文件大小非法"; break;
    case 22: text = " HTTP请求错误"; break;
    case 23: text = " 接收数据错误"; break;
    case 25: text = " 上传数据错误"; break;
    case 26: text = " 本地文件读取错误"; break;
    case 27: text = " 内存不足"; break;
    case 28: text = " Curl Time out"; break;
    case 30: text = " FTP端口失败"; break;
    case 33: text = " 请求的数据范围错误"; break;
    default: break;
  }
  if (text != nullptr) {
    LOG(INFO) << text;
  } else if (const std::string tls = kv::net::DescribeTlsFailure(static_cast<CURLcode>(code)); !tls.empty()) {
    LOG(INFO) << " Curl TLS Error " << code << ": " << tls;
  } else {
    LOG(INFO) << " Curl Else Error: " << code;
  }
  return 1;
}
