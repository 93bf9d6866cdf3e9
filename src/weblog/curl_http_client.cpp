/*
 * Carries the reporting client's HTTP traffic over libcurl, with one fresh easy handle per request
 * that the unique_ptr deleters free on every return. PlainHttpGet keeps a short answer in memory;
 * CurlHttpClient::Post sends a body and throws the answer away. Both run the once-only libcurl
 * set-up first. Both take their timeouts from process-wide values that tests may change: the post
 * bounds under a mutex, the GET bound as an atomic. CurlHttpClient shares its proxy and per-thread
 * status map under one mutex, never held across a transfer.
 */
#include "weblog/curl_http_client.h"

#include "net/tls_settings.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace kv::weblog {
namespace {

std::mutex g_timeoutMutex;
PostTimeouts g_postTimeouts;
std::atomic<long> g_plainGetTimeoutMs{6000};

// The log service and the IP lookup answer a few bytes; a larger answer is refused rather than
// held in memory.
constexpr std::size_t kPlainGetLimit = 1024 * 1024;

size_t AppendToString(char* data, size_t size, size_t count, void* userp) {
  auto* text = static_cast<std::string*>(userp);
  // Returning a count other than size*count makes libcurl stop with a write error, so PlainHttpGet
  // gives -1. Example: with 1,048,000 bytes held, a 1,000-byte chunk would pass the 1,048,576
  // limit.
  if (text->size() + size * count > kPlainGetLimit) return 0;  // ends the transfer with an error
  text->append(data, size * count);
  return size * count;
}

// Accepts and drops the answer body so libcurl does not write it to standard output, its default.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl needs its global set-up once before any handle exists in the process.
void EnsureCurlGlobal() {
  // A function-local static is initialised once even under concurrent first calls, so parallel
  // first requests do not race on curl_global_init.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

PostTimeouts GetPostTimeouts() {
  std::lock_guard<std::mutex> lock(g_timeoutMutex);
  return g_postTimeouts;
}

void SetPostTimeoutsForTesting(const PostTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(g_timeoutMutex);
  g_postTimeouts = timeouts;
}

long GetPlainGetTimeoutMs() { return g_plainGetTimeoutMs.load(); }
void SetPlainGetTimeoutMsForTesting(long milliseconds) { g_plainGetTimeoutMs.store(milliseconds); }

int PlainHttpGet(const std::string& url, std::string& body) {
  EnsureCurlGlobal();
  // Cleared first so every -1 return leaves body empty.
  body.clear();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return -1;
  const long tick = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  char agent[32];
  // Example: a tick of 123456 gives the agent name "Agent123456"; 32 bytes hold any long.
  std::snprintf(agent, sizeof(agent), "Agent%ld", tick);
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const char* line : {"Accept: */*", "Accept-Language: zh-cn",
                           "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)",
                           "Pragma: no-cache", "Cache-Control: no-cache"}) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown == nullptr) return -1;
    // curl_slist_append returns the list head to use from now on; releasing before reset keeps the
    // unique_ptr from freeing the list that grown still heads. On failure it returns null, and the
    // old list stays owned here.
    headers.release();
    headers.reset(grown);
  }
  CURL* h = curl.get();
  const long timeoutMs = GetPlainGetTimeoutMs();
  std::string received;
  // The agent name is the internet handle's; the explicit User-Agent header is what is sent.
  if (curl_easy_setopt(h, CURLOPT_USERAGENT, agent) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
      // Announces "Accept-Encoding: gzip, deflate" and decodes what comes back that way.
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate") != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs) != CURLE_OK ||
      // The old API bounded each receive, not the whole transfer: a stall of that length ends it.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, timeoutMs / 1000)) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendToString) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &received) != CURLE_OK || kv::net::ApplyTlsSettings(h) != CURLE_OK) {
    return -1;
  }
  // A transfer cut by AppendToString's size limit or by the stall bound fails here.
  if (curl_easy_perform(h) != CURLE_OK) return -1;
  long status = 0;
  // Redirects are followed, so this is the status of the final answer; anything but 200, even
  // another 2xx status, gives -1.
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) return -1;
  // Moved only now, so a partial answer never reaches the caller.
  body = std::move(received);
  return 0;
}

}  // namespace kv::weblog

void CurlHttpClient::SetProxy(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_proxy = address;
}

CURLcode CurlHttpClient::Post(const std::string& url, const std::string& headerLine, const std::string& body) {
  kv::weblog::EnsureCurlGlobal();
  std::unique_ptr<CURL, kv::weblog::EasyDeleter> curl(curl_easy_init());
  if (!curl) return CURLE_FAILED_INIT;
  CURL* h = curl.get();
  std::string proxy;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied under the lock so the transfer itself runs without holding m_mutex.
    proxy = m_proxy;
  }
  const kv::weblog::PostTimeouts timeouts = kv::weblog::GetPostTimeouts();
  CURLcode rc = CURLE_OK;
  // The first failing call ends the request with its code.
  if ((rc = curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "")) != CURLE_OK) return rc;
  if (!proxy.empty() && (rc = curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str())) != CURLE_OK) return rc;
  if ((rc = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds)) != CURLE_OK) return rc;
  if ((rc = curl_easy_setopt(h, CURLOPT_TIMEOUT, timeouts.totalSeconds)) != CURLE_OK) return rc;
  if ((rc = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK) return rc;
  if ((rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, kv::weblog::Discard)) != CURLE_OK) return rc;
  if ((rc = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L)) != CURLE_OK) return rc;
  // Peer certificate and host name verified; the configured CA bundle added when there is one.
  if ((rc = kv::net::ApplyTlsSettings(h)) != CURLE_OK) return rc;
  // The single caller-given line, sent as written; libcurl copies the text into the list.
  std::unique_ptr<curl_slist, kv::weblog::SlistDeleter> headers(curl_slist_append(nullptr, headerLine.c_str()));
  if (!headers) return CURLE_OUT_OF_MEMORY;
  if ((rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str())) != CURLE_OK) return rc;
  if ((rc = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get())) != CURLE_OK) return rc;
  if ((rc = curl_easy_setopt(h, CURLOPT_POST, 1L)) != CURLE_OK) return rc;
  // Setting the size before the data makes libcurl send exactly body.size() bytes instead of
  // measuring a NUL-terminated text.
  if ((rc = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()))) != CURLE_OK) return rc;
  if ((rc = curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str())) != CURLE_OK) return rc;
  if ((rc = curl_easy_perform(h)) != CURLE_OK) return rc;
  long status = 0;
  if ((rc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status)) != CURLE_OK) return rc;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only a completed transfer records a status; a failed one leaves this thread's previous value
  // in place.
  m_lastStatus[std::this_thread::get_id()] = status;
  return CURLE_OK;
}

long CurlHttpClient::GetResponseCode() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_lastStatus.find(std::this_thread::get_id());
  // 0 when this thread has never finished a Post on this client.
  return it == m_lastStatus.end() ? 0 : it->second;
}
