// The size probe: a header request that follows redirects, reads the CDN status, the size and the
// validator (ETag, else Last-Modified) of the remote file.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <vector>

#include "download/task_manager.h"
#include "net/libcurl_tool.h"
#include "net/tls_settings.h"
#include "util/log.h"

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The value of the first header `name` (with its colon, any case) in `text`, up to the line end.
bool HeaderValue(const std::string& text, const std::string& lowerText, const std::string& name, std::string& value) {
  std::size_t at = 0;
  const std::string key = Lower(name);
  while ((at = lowerText.find(key, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') {
      std::size_t begin = at + key.size();
      std::size_t end = text.find("\r\n", begin);
      if (end == std::string::npos) end = text.find('\n', begin);
      value = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      value.erase(0, value.find_first_not_of(" \t"));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
      return true;
    }
    at += key.size();
  }
  return false;
}

// A decimal number: blanks skipped, reading stops at the first non-digit; 0 when there is none
// (or when it does not fit).
std::int64_t ReadNumber(const std::string& s) {
  std::size_t i = s.find_first_not_of(" \t");
  std::int64_t v = 0;
  for (; i != std::string::npos && i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    if (v > (INT64_MAX - 9) / 10) return 0;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// A Location value made absolute against the URL it came from (servers may send relative ones).
std::string ResolveLocation(const std::string& base, const std::string& location) {
  std::string out = location;
  CURLU* url = curl_url();
  if (url && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text) out = text;
    curl_free(text);
  }
  curl_url_cleanup(url);
  return out;
}

// The header block of the last response in a text that holds every response of a redirect chain.
std::string LastBlock(const std::string& text) {
  std::size_t at = std::string::npos, pos = 0;
  while ((pos = text.find("HTTP/", pos)) != std::string::npos) {
    if (pos == 0 || text[pos - 1] == '\n') at = pos;
    pos += 5;
  }
  return at == std::string::npos ? text : text.substr(at);
}

}  // namespace

std::int64_t CDownloadTaskManager::getContentLength(int& code, std::string& cdnStatus, std::string& validator) {
  code = 0;
  validator.clear();
  CLibcurlTool tool;
  std::string text;
  long responseCode = 0;
  // Redirects are followed here, one request per hop, so that the manager's URL ends as the one
  // that answered; the whole probe (hops and a GET after a refused HEAD) has one request budget.
  bool rangeGet = false;
  for (int requests = 1;; ++requests) {
    responseCode = 0;
    LOG(INFO) << "befor getContentLength GetHeader";
    code = tool.probeHeaders(m_url.c_str(), rangeGet, text, responseCode);
    LOG(INFO) << "after getContentLength GetHeader";
    const std::string lower = Lower(text);

    std::string cache, ray, xcache;
    if (HeaderValue(text, lower, "CF-Cache-Status:", cache) && HeaderValue(text, lower, "CF-RAY:", ray) &&
        ray.find('-') != std::string::npos) {
      std::string location = ray.substr(ray.find('-') + 1);
      cdnStatus = location + "/" + cache;
      LOG(INFO) << " Cdn result: " << cache << ", " << location;
      kv::download::EventSink().AddUserLog("Download", "3.CDNStatus", cdnStatus);
    } else if (HeaderValue(text, lower, "X-Cache:", xcache)) {
      cdnStatus = xcache;
      LOG(INFO) << " Cdn result: " << cdnStatus;
      kv::download::EventSink().AddUserLog("Download", "3.CDNStatus", cdnStatus);
    }

    std::string location;
    const bool redirect = responseCode >= 300 && responseCode < 400 && HeaderValue(text, lower, "Location:", location);
    // Signed links are often valid for GET only: a refused HEAD is asked again as a GET of the
    // first byte, whose Content-Range carries the size.
    const bool headRefused = code == CURLE_OK && !rangeGet && (responseCode == 403 || responseCode == 405);
    if (!redirect && !headRefused) break;
    if (requests >= kProbeRequestBudget) {
      LOG(INFO) << " Get Contentlength = " << 0 << ", error CURLE_TOO_MANY_REDIRECTS (" << requests
                << " requests)";
      code = CURLE_TOO_MANY_REDIRECTS;
      return 0;
    }
    if (headRefused) {
      LOG(INFO) << " HEAD refused with status " << responseCode << ", size asked with a GET of the first byte";
      rangeGet = true;
      continue;
    }
    if (std::size_t back = location.find("back_url="); back != std::string::npos) location = location.substr(back + 9);
    const std::string next = ResolveLocation(m_url, location);
    // Only http and https are ever fetched: a Location to file:, gopher:, dict: ... would send bytes
    // of the server's choosing to another service or read a local file.
    if (!kv::net::IsHttpUrl(next)) {
      LOG(INFO) << " [Error]: redirect to " << next << " refused: only http and https are fetched";
      code = CURLE_UNSUPPORTED_PROTOCOL;
      return 0;
    }
    m_url = next;
  }

  // An error page (404 and the like) has a length of its own, not the file's.
  if (responseCode != 200 && responseCode != 206) {
    LOG(INFO) << " Get Contentlength = " << 0 << ", HTTP status " << responseCode;
    return 0;
  }
  const std::string block = LastBlock(text);
  const std::string lower = Lower(block);
  std::string value;
  std::int64_t size = 0;
  if (HeaderValue(block, lower, "Content-Range:", value)) {
    std::size_t slash = value.find('/');
    size = slash == std::string::npos ? 0 : ReadNumber(value.substr(slash + 1));
  } else if (HeaderValue(block, lower, "Content-Length:", value)) {
    size = ReadNumber(value);
  } else {
    return 0;
  }
  m_probedLastModified.clear();
  HeaderValue(block, lower, "Last-Modified:", m_probedLastModified);
  if (!HeaderValue(block, lower, "ETag:", validator)) validator = m_probedLastModified;
  LOG(INFO) << " Get Contentlength = " << size;
  return size;
}
