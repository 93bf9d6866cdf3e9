// Classification of download URLs.
#pragma once

#include <string>

namespace FuntionImpl {

// True when the URL names one of the maker's CDN hosts: it contains "//cdn." or "//dl." anywhere
// (case-sensitive). Such URLs are never kept as origin URLs, and failures on them end a download
// sooner, because another CDN node can be tried on the next run.
bool IsCdnUrl(std::string url);
bool IsCdnUrl(std::wstring url);

}  // namespace FuntionImpl
