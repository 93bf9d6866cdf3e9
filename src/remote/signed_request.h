// Signed requests to the maker's data service (privacy links and banners).
//
// The service checks a "verify" parameter: the MD5 of the query text (without "verify") followed
// directly by a secret suffix that the service shares with the maker's programs, and a timestamp.
// The suffix is a setting ([DataService] SignSuffix in kv_settings.ini); it is never logged.
#pragma once

#include <cstdint>
#include <string>

#include "platform/enum_language.h"

namespace kv::remote {

// Longest signing text and longest URL, in bytes (the service's clients use 260-byte buffers, one
// for the terminator). Longer texts are refused: the builders log a line and return "".
inline constexpr std::size_t kMaxSignedText = 259;

// The signing suffix: the setting, or the built-in value when the setting is missing or empty.
std::string DataServiceSignSuffix();

// MD5 (lower-case hex) of `query` followed by the suffix; "" when the signing text would be longer
// than kMaxSignedText (logged).
std::string SignDataServiceQuery(const std::string& query);

}  // namespace kv::remote

namespace FuntionImpl {

// The privacy-links request for product `pid`, signed at the current time. "" when it cannot be
// built within kMaxSignedText (logged).
std::string GetPrivacyUrl(int pid);
// The banner request for product `pid` in the service language of `language`.
std::string GetBannerPicUrl(int pid, EnumLanguage language);

// The same at a given time (seconds since 1970-01-01 UTC).
std::string GetPrivacyUrl(int pid, std::int64_t timestamp);
std::string GetBannerPicUrl(int pid, EnumLanguage language, std::int64_t timestamp);

}  // namespace FuntionImpl
