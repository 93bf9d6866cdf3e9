// The companion programs ("sub-programs") of a toolkit build, from the maker's kit-download service.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

#include "remote/remote_window.h"

namespace kv::remote {

// The distribution channel encoded in the installer's file name: the text between the last "_" and
// the last "." after it (the whole rest after the "_" when there is no such "."). False when the
// name has no "_".
bool ChannelText(const std::string& fileName, std::string& channel);
// The symbol of a channel text: from its 21st character on when it is longer than 20 characters
// and starts with "2", else empty.
std::string SymbolOfChannel(const std::string& channel);

// The kit-download request for `symbol` (percent-encoded into the query); "" when longer than
// kMaxKitUrl (logged).
inline constexpr std::size_t kMaxKitUrl = 511;
std::string KitDownloadUrl(const std::string& serviceBase, const std::string& symbol, bool system64);

// The local package name of a sub-program: the download address's last "/"-part, split at its last
// "." into stem and extension (the extension keeps its dot), as stem + "_" + version + extension.
std::wstring SubProgramFileName(const std::wstring& downloadUrl, const std::wstring& version);

// True when `name` can only ever name one entry inside a folder: not empty, no "/" or "\", no "..",
// no control characters.
bool IsSinglePathComponent(const std::wstring& name);

// Whether an element with this "country_limit" is barred for the user (the country filter; may
// look the country code up through IsNotSupport).
bool IsBarredByCountryLimit(IRemoteWindow& window, const std::string& countryLimit);

// The elements of a parsed reply that pass the country filter and the path rules, in order.
std::vector<SubProgramEntry> AcceptedSubPrograms(IRemoteWindow& window, const Json::Value& data);

// The thread procedure (the window's GetSubProgramInfoThreadFunc forwards here). Returns 0.
int GetSubProgramInfoThreadFunc(IRemoteWindow& window);

}  // namespace kv::remote
