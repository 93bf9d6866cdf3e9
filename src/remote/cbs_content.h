// Privacy links and promotional banners from the maker's data service.
//
// GetCbsPrivacy runs once at start-up and fills the configuration's privacy table; GetCbsBanner runs
// when the installation starts, downloads every banner image into the download folder, keeps those
// that decode as images in the configuration's banner table, and posts UM_BANNERS_READY when all of
// them made it. Both end quietly on any failure: the built-in links and images stay in use.
#pragma once

#include <functional>
#include <string>

#include <json/json.h>

#include "remote/remote_window.h"

namespace kv::remote {

// Result of one image download, as the download engine reports it: 1 success, anything else a
// failure.
inline constexpr int kBannerFetchOk = 1;
// Downloads `url` into the file `path` (UTF-8). The default makes one plain GET and writes the body
// crash-safely; a failed request or an empty body is a failure.
using BannerFetcher = std::function<int(const std::string& url, const std::string& path)>;
int PlainBannerFetch(const std::string& url, const std::string& path);

// Which of the two requests a reply belongs to (it only changes the log texts).
enum class CbsRequest { Privacy, Banner };

// Up to three GETs of `url` (a pause of GetRemoteTimings().fetchRetryPause between them), then the
// JSON parse and the error-reply check. True with `reply` filled when the reply is usable.
bool FetchCbsReply(const std::string& url, CbsRequest request, Json::Value& reply);

// The privacy entries of a usable reply into the configuration's privacy table.
void StorePrivacyEntries(IRemoteWindow& window, const Json::Value& reply);
// The banners of a usable reply: downloads, image test, banner table, UM_BANNERS_READY.
void StoreBanners(IRemoteWindow& window, const Json::Value& reply, const BannerFetcher& fetch);

// The local file name of a banner image: the sort number followed by the URL's extension. The
// extension is the last "."-part of the URL's last path segment (query and fragment left out) when
// it is 1 to 5 ASCII letters or digits; anything else gives no extension. So the name is always
// one harmless path component, whatever the server sends.
std::wstring BannerImageFileName(int sort, const std::string& bannerUrl);

// The thread procedures (the window's GetCbsPrivacy and GetCbsBanner forward here). Return 0.
int GetCbsPrivacy(IRemoteWindow& window);
int GetCbsBanner(IRemoteWindow& window, const BannerFetcher& fetch = PlainBannerFetch);

}  // namespace kv::remote
