/*
 * Fetches JSON from the data service and turns it into privacy links and banner files.
 * FetchCbsReply retries the GET, parses the body and refuses error replies. StorePrivacyEntries
 * and StoreBanners then write into the window's configuration; StoreBanners downloads each image
 * through a replaceable fetcher, checks that it decodes and renames it into place. The retry pause
 * comes from a process-wide timing record guarded by a mutex, which tests can replace and reset.
 */
#include "remote/cbs_content.h"

#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/libcurl_tool.h"
#include "platform/atomic_file.h"
#include "platform/image_probe.h"
#include "remote/json_read.h"
#include "remote/signed_request.h"
#include "util/log.h"
#include "util/text.h"

namespace kv::remote {
namespace {

// Guards g_timings, so that a read for a retry pause and a test override never interleave.
std::mutex g_timingsLock;
RemoteTimings g_timings;

constexpr int kFetchAttempts = 3;
constexpr int kImageAttempts = 3;

std::string ToUtf8(const std::wstring& text) { return FuntionImpl::WideToUtf8(text); }
std::wstring FromNarrow(const std::string& text) { return FuntionImpl::Utf8ToWide(text); }

}  // namespace

// Returns a copy, so the caller sleeps without holding the lock.
RemoteTimings GetRemoteTimings() {
  std::lock_guard<std::mutex> lock(g_timingsLock);
  return g_timings;
}

void SetRemoteTimingsForTesting(const RemoteTimings& timings) {
  std::lock_guard<std::mutex> lock(g_timingsLock);
  g_timings = timings;
}

void ResetRemoteTimings() { SetRemoteTimingsForTesting(RemoteTimings{}); }

// Returns 12 for a non-http(s) URL or a failed or empty response, 7 when the file cannot be
// written, and kBannerFetchOk otherwise. There are no retries here; StoreBanners repeats the call
// up to kImageAttempts times.
int PlainBannerFetch(const std::string& url, const std::string& path) {
  if (!IsWebUrl(url)) {
    LOG(INFO) << " Banner url is not http(s)";
    return 12;
  }
  CLibcurlTool curl;
  std::string body;
  const CURLcode rc = curl.httpGet(url.c_str(), body, false);
  if (rc != CURLE_OK || body.empty()) return 12;  // incomplete: nothing usable arrived
  if (!kv::platform::WriteFileAtomically(path, body)) return 7;  // the file could not be written
  return kBannerFetchOk;
}

bool FetchCbsReply(const std::string& url, CbsRequest request, Json::Value& reply) {
  const bool privacy = request == CbsRequest::Privacy;
  std::string body;
  CURLcode rc = CURLE_FAILED_INIT;
  {
    // The curl object lives only in this block, so it is destroyed before the body is parsed.
    CLibcurlTool curl;
    for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
      rc = curl.httpGet(url.c_str(), body, false);
      LOG(INFO) << (privacy ? " Get Cbs tcp1: " : " Get Cbs Ban1: ") << attempt << ", " << static_cast<int>(rc)
                << ", " << url.size() << ", " << body.size();
      if (rc == CURLE_OK && !body.empty()) break;
      // With three attempts there are at most two pauses, and none follows the last attempt.
      if (attempt + 1 < kFetchAttempts) std::this_thread::sleep_for(GetRemoteTimings().fetchRetryPause);
    }
  }
  if (rc != CURLE_OK || body.empty()) return false;

  bool ok = false;
  std::string errors;
  reply = ParseJsonBody(body, ok, errors);
  LOG(INFO) << (privacy ? " Get Cbs tcp2: " : " Get Cbs Ban2: ") << (ok ? 1 : 0) << ", " << errors.size();
  // A parse that succeeds but still reports messages is refused as well.
  if (!ok || !errors.empty()) return false;

  // A reply that names a "code" is an error reply unless that code is 200.
  if (body.find("\"code\"") != std::string::npos && reply.isObject()) {
    // An array reply, which is what both requests expect, skips this check whatever it contains.
    // An object with no top-level "code" reads as null here and is refused.
    const Json::Value& code = reply["code"];
    // Example: {"code":200} passes, while {"code":"200"} and {"code":404} are refused.
    if (!code.isNumeric() || code.asDouble() != 200.0) {
      LOG(INFO) << (privacy ? " Get Cbs tcp fail: " : " Get Cbs Ban fail: ") << body;
      return false;
    }
  }
  return true;
}

void StorePrivacyEntries(IRemoteWindow& window, const Json::Value& reply) {
  // Every element, object or not, leads to one SetPrivacy call. An element with no usable fields
  // therefore stores an empty language code and empty links.
  if (!reply.isArray()) return;
  for (const Json::Value& entry : reply) {
    const std::string langCode = JsonText(entry, "lang_code");
    std::string privacyUrl;
    std::string licenseUrl;
    const Json::Value urls = entry.isObject() ? entry["urls"] : Json::Value();
    if (urls.isArray()) {
      // A later "tc" or "p" with a URL overwrites an earlier one. An empty URL logs a user flow
      // error and keeps whatever was found before. Other fields are ignored.
      for (Json::ArrayIndex k = 0; k < urls.size(); ++k) {
        const std::string field = JsonText(urls[k], "field");
        const std::string url = JsonText(urls[k], "url");
        LOG(INFO) << " Get Cbs tcp3: " << k << ", " << field << ", " << url.size();
        if (field == "tc") {
          if (url.empty()) {
            window.AddUserLog("Other", "FlowError", "DL005");
          } else {
            licenseUrl = url;
          }
        } else if (field == "p") {
          if (url.empty()) {
            window.AddUserLog("Other", "FlowError", "DL004");
          } else {
            privacyUrl = url;
          }
        }
      }
    }
    window.Configure().SetPrivacy(langCode, FromNarrow(privacyUrl), FromNarrow(licenseUrl));
  }
}

std::wstring BannerImageFileName(int sort, const std::string& bannerUrl) {
  std::string path = bannerUrl.substr(0, bannerUrl.find_first_of("?#"));
  const std::size_t slash = path.find_last_of('/');
  const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string extension;
  const std::size_t dot = segment.find_last_of('.');
  if (dot != std::string::npos) {
    const std::string tail = segment.substr(dot + 1);
    bool plain = !tail.empty() && tail.size() <= 5;
    for (const char c : tail) {
      if (!std::isalnum(static_cast<unsigned char>(c))) plain = false;
    }
    if (plain) extension = "." + tail;
  }
  return std::to_wstring(sort) + FromNarrow(extension);
}

void StoreBanners(IRemoteWindow& window, const Json::Value& reply, const BannerFetcher& fetch) {
  const Json::ArrayIndex n = reply.isArray() ? reply.size() : 0;
  const std::wstring folder = window.DownloadFolder();
  // Returning here downloads nothing and posts no UM_BANNERS_READY.
  if (folder.empty()) {
    // Never let an unknown folder turn the images' paths into paths at the root.
    LOG(INFO) << " Get Cbs Ban no download folder";
    return;
  }
  // count holds the banners stored, while n counts every element. An element skipped for an empty
  // banner_url therefore keeps the ready message from being posted.
  Json::ArrayIndex count = 0;
  for (Json::ArrayIndex i = 0; i < n; ++i) {
    const Json::Value& entry = reply[i];
    const std::string bannerUrl = JsonText(entry, "banner_url");
    const std::string jumpUrl = JsonText(entry, "jump_url");
    const std::string prompt = JsonText(entry, "prompt");
    const int sort = JsonInt(entry, "sort");
    LOG(INFO) << " Get Cbs Ban3: " << bannerUrl.size() << ", " << i << "/" << n;
    if (bannerUrl.empty()) continue;

    const std::wstring localPath = folder + L"/" + BannerImageFileName(sort, bannerUrl);
    std::error_code ec;
    // The folder is made for every entry, and its error code is not acted on.
    std::filesystem::create_directories(std::filesystem::path(ToUtf8(folder)), ec);
    const std::string finalPath = ToUtf8(localPath);
    // The image lands beside its final name and replaces it only once it has decoded, so a bad
    // reply never leaves a broken file where the carousel looks, nor destroys a good one.
    const std::string partPath = finalPath + ".part";

    for (int j = 0; j < kImageAttempts; ++j) {
      LOG(INFO) << " Get Cbs Ban4: " << i << "/" << n << ", " << j << "/" << kImageAttempts;
      const int result = fetch(bannerUrl, partPath);
      LOG(INFO) << " Get Cbs Ban5: " << result;
      // Only a failed download is retried. Once an image arrives, a decode or rename failure ends
      // the attempts for this entry.
      if (result != kBannerFetchOk) continue;

      std::string why;
      bool stored = kv::platform::ImageFileDecodes(partPath, &why);
      if (stored) {
        // rename replaces a file already at the final name, so an older good image stays until a
        // new one has decoded.
        std::filesystem::rename(partPath, finalPath, ec);
        stored = !ec;
        if (ec) why = "rename failed: " + ec.message();
      }
      if (stored) {
        ++count;
        LOG(INFO) << " Get Cbs Ban " << count << " Success";
        BannerRecord record;
        record.bannerUrl = FromNarrow(bannerUrl);
        record.jumpUrl = FromNarrow(jumpUrl);
        record.prompt = FuntionImpl::Utf8ToWide(prompt);
        record.localPath = localPath;
        record.sort = sort;
        window.Configure().SetBanner(sort, record);
      } else {
        LOG(INFO) << " Get Cbs Ban " << count << " Fail";
        LOG(INFO) << " Banner image refused: " << why;
      }
      break;
    }
    // Runs after every outcome. After a successful rename no part file is left, and the error code
    // is not looked at.
    std::filesystem::remove(partPath, ec);
  }
  if (n > 0 && count == n) window.PostMessage(UM_BANNERS_READY, 0);
}

int GetCbsPrivacy(IRemoteWindow& window) {
  // An empty URL means no request is made, and the result is 0 whatever happens.
  const std::string url = FuntionImpl::GetPrivacyUrl(window.Configure().Snapshot().m_nMainPid);
  if (url.empty()) return 0;
  Json::Value reply;
  if (FetchCbsReply(url, CbsRequest::Privacy, reply)) StorePrivacyEntries(window, reply);
  return 0;
}

int GetCbsBanner(IRemoteWindow& window, const BannerFetcher& fetch) {
  const std::string url = FuntionImpl::GetBannerPicUrl(window.Configure().Snapshot().m_nMainPid, window.UiLanguage());
  if (url.empty()) return 0;
  Json::Value reply;
  // An empty fetcher falls back to PlainBannerFetch.
  if (FetchCbsReply(url, CbsRequest::Banner, reply)) StoreBanners(window, reply, fetch ? fetch : PlainBannerFetch);
  return 0;
}

}  // namespace kv::remote
