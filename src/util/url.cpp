#include "util/url.h"

namespace FuntionImpl {

bool IsCdnUrl(std::string url) {
  return url.find("//cdn.") != std::string::npos || url.find("//dl.") != std::string::npos;
}

bool IsCdnUrl(std::wstring url) {
  return url.find(L"//cdn.") != std::wstring::npos || url.find(L"//dl.") != std::wstring::npos;
}

}  // namespace FuntionImpl
