#include "remote/signed_request.h"

#include <ctime>

#include "net/endpoints.h"
#include "platform/paths.h"
#include "remote/lang_code.h"
#include "util/log.h"
#include "util/md5.h"

namespace kv::remote {
namespace {

// The built-in signing suffix, used only when kv_settings.ini does not name one. The only place
// it is written down.
constexpr const char* kDefaultSignSuffix = "Kv7rX2mQ9tLp4WzD";

// The URL of `pathAndQuery` on the data service with its "verify" digest appended; "" when the
// result would not fit.
std::string SignedUrl(const std::string& pathAndQuery, const std::string& digest) {
  const std::string url = kv::net::DataServiceBase() + pathAndQuery + "&verify=" + digest;
  if (url.size() > kMaxSignedText) {
    LOG(INFO) << " Data service url too long: " << url.size();
    return "";
  }
  return url;
}

}  // namespace

std::string DataServiceSignSuffix() {
  std::string suffix = kv::platform::ReadAppSetting("DataService", "SignSuffix", "");
  if (suffix.empty()) suffix = kDefaultSignSuffix;
  return suffix;
}

std::string SignDataServiceQuery(const std::string& query) {
  const std::string suffix = DataServiceSignSuffix();
  if (query.size() + suffix.size() > kMaxSignedText) {
    // The length only: the text ends with the secret.
    LOG(INFO) << " Data service signing text too long: " << query.size() + suffix.size();
    return "";
  }
  return FuntionImpl::Md5Hex(query + suffix);
}

}  // namespace kv::remote

namespace FuntionImpl {

std::string GetPrivacyUrl(int pid) { return GetPrivacyUrl(pid, static_cast<std::int64_t>(std::time(nullptr))); }

std::string GetBannerPicUrl(int pid, EnumLanguage language) {
  return GetBannerPicUrl(pid, language, static_cast<std::int64_t>(std::time(nullptr)));
}

std::string GetPrivacyUrl(int pid, std::int64_t timestamp) {
  const std::string query = "parent_pid=" + std::to_string(pid) + "&timestamp=" + std::to_string(timestamp);
  const std::string digest = kv::remote::SignDataServiceQuery(query);
  if (digest.empty()) return "";
  LOG(INFO) << " TCP: " << query << "&verify=" << digest;
  return kv::remote::SignedUrl("/api/v1/user_privacy_info?" + query, digest);
}

std::string GetBannerPicUrl(int pid, EnumLanguage language, std::int64_t timestamp) {
  const std::string query = "lang_code=" + GetLangCode(language) + "&parent_pid=" + std::to_string(pid) +
                            "&timestamp=" + std::to_string(timestamp) + "&type=1";
  const std::string digest = kv::remote::SignDataServiceQuery(query);
  if (digest.empty()) return "";
  LOG(INFO) << " BAN: " << query << "&verify=" << digest;
  return kv::remote::SignedUrl("/api/v1/banners?" + query, digest);
}

}  // namespace FuntionImpl
