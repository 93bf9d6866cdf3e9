/*
 * Recognises download-host URLs by plain substring search, and takes a lower-cased host from a
 * wide URL by the position of its first dot; no URL parsing is done.
 */
#include "util/url.h"

#include <cwctype>

namespace FuntionImpl {

bool IsCdnUrl(std::string url) {
  return url.find("//cdn.") != std::string::npos || url.find("//dl.") != std::string::npos;
}

bool IsCdnUrl(std::wstring url) {
  return url.find(L"//cdn.") != std::wstring::npos || url.find(L"//dl.") != std::wstring::npos;
}

std::wstring GetDownloadHost(const std::wstring& url) {
  if (url.empty()) return L"";
  const std::size_t dot = url.find(L'.');
  if (dot == std::wstring::npos) return L"";
  const std::size_t slashAfter = url.find(L'/', dot);
  if (slashAfter == std::wstring::npos) return L"";
  const std::size_t slashBefore = url.rfind(L'/', dot);
  if (slashBefore == std::wstring::npos) return L"";
  std::wstring host = url.substr(slashBefore + 1, slashAfter - slashBefore - 1);
  for (wchar_t& c : host) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return host;
}

}  // namespace FuntionImpl
