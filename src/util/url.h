// Classification of download URLs.
#pragma once

#include <string>

namespace FuntionImpl {

// True when the URL names one of the maker's CDN hosts: it contains "//cdn." or "//dl." anywhere
// (case-sensitive). Such URLs are never kept as origin URLs, and failures on them end a download
// sooner, because another CDN node can be tried on the next run.
bool IsCdnUrl(std::string url);
bool IsCdnUrl(std::wstring url);

// The host part of a wide URL, lower-cased (a port after the host stays part of it); empty when
// it cannot be found: the text between the last "/" before the first "." and the first "/" after it.
std::wstring GetDownloadHost(const std::wstring& url);

}  // namespace FuntionImpl
