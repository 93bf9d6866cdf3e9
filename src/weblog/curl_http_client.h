// The reporting client's HTTP access over libcurl: form posts to the collector and GA4, and the
// plain GET of the log service and the IP lookup.
#pragma once

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kv::weblog {

// Connect and transfer bounds of CurlHttpClient's requests; tests shorten them.
struct PostTimeouts {
  long connectSeconds = 30;
  long totalSeconds = 40;
};
PostTimeouts GetPostTimeouts();
void SetPostTimeoutsForTesting(const PostTimeouts& timeouts);

// Bound of the plain GET (connect and receive), in milliseconds (6000 unless a test changes it).
long GetPlainGetTimeoutMs();
void SetPlainGetTimeoutMsForTesting(long milliseconds);

// The plain GET of the log service and the IP lookup: the agent "Agent%ld" of the millisecond
// tick, the browser-like headers of the old internet API, no caching, 6 s bounds, content
// decoding on. Succeeds (0) only with HTTP 200; `body` then holds the whole answer. Any failure,
// and an answer larger than 1 MiB, gives -1.
int PlainHttpGet(const std::string& url, std::string& body);

}  // namespace kv::weblog

// A thin libcurl client for posts. Each request uses a fresh easy handle. The HTTP status of the
// last request is kept per calling thread, so concurrent senders each read their own.
class CurlHttpClient {
 public:
  // Applied to every later request; the last address set stays.
  void SetProxy(const std::string& address);
  // Posts `body` with one header line. Returns the first failing libcurl code, or CURLE_OK with the
  // calling thread's status stored. The answer body is read and discarded.
  CURLcode Post(const std::string& url, const std::string& headerLine, const std::string& body);
  // The calling thread's last HTTP status; 0 when it has made no request.
  long GetResponseCode() const;

 private:
  mutable std::mutex m_mutex;  // guards both members
  std::string m_proxy;
  std::map<std::thread::id, long> m_lastStatus;
};
