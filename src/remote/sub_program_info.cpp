/*
 * Fetches the companion programs of a toolkit build and hands the acceptable ones to the window.
 * GetSubProgramInfoThreadFunc takes the channel from the installer's file name and turns it into a
 * symbol. It then builds and sends the kit-download request and parses the reply.
 * AcceptedSubPrograms filters each element by country limit, download scheme and path rules, and
 * the survivors reach the window in one AppendSubPrograms call. Each failing stage logs a line and
 * the thread still returns 0 with the window's lists untouched.
 */
#include "remote/sub_program_info.h"

#include "net/endpoints.h"
#include "net/libcurl_tool.h"
#include "platform/dev_flags.h"
#include "platform/system_info.h"
#include "remote/country_restriction.h"
#include "remote/json_read.h"
#include "platform/os_locale.h"
#include "util/log.h"
#include "util/percent_encode.h"
#include "util/text.h"

namespace kv::remote {

// Example: "setup_2abc.exe" has its underscore at 5 and dot at 10, giving substr(6, 4) = "2abc".
// In "a.b_2abc" the last dot lies before the underscore, so the whole rest "2abc" is taken.
bool ChannelText(const std::string& fileName, std::string& channel) {
  // Cleared first, so a false return always leaves the channel empty.
  channel.clear();
  const std::size_t underscore = fileName.find_last_of('_');
  if (underscore == std::string::npos) return false;
  const std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || dot < underscore) {
    channel = fileName.substr(underscore + 1);
  } else {
    channel = fileName.substr(underscore + 1, dot - underscore - 1);
  }
  return true;
}

std::string SymbolOfChannel(const std::string& channel) {
  // Counted in characters, not bytes, like the channel text everywhere else.
  return FuntionImpl::WideToUtf8(FuntionImpl::StripTimePrefix(FuntionImpl::Utf8ToWide(channel)));
}

// package_type is 2 when system64 is set, else 1. The length is checked after percent-encoding, so
// a symbol with many escaped bytes can push the URL past kMaxKitUrl.
std::string KitDownloadUrl(const std::string& serviceBase, const std::string& symbol, bool system64) {
  const std::string url = serviceBase + "/kitDownloads?t=" + kv::util::EncodeQueryValue(symbol) +
                          (system64 ? "&package_type=2" : "&package_type=1");
  if (url.size() > kMaxKitUrl) {
    LOG(INFO) << " GetSubProgramInfo url too long: " << url.size();
    return "";
  }
  return url;
}

std::wstring SubProgramFileName(const std::wstring& downloadUrl, const std::wstring& version) {
  const std::size_t slash = downloadUrl.find_last_of(L'/');
  const std::wstring name = slash == std::wstring::npos ? downloadUrl : downloadUrl.substr(slash + 1);
  const std::size_t dot = name.find_last_of(L'.');
  const std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
  const std::wstring extension = dot == std::wstring::npos ? L"" : name.substr(dot);
  return stem + L"_" + version + extension;
}

// Any ".." is refused, even inside a name such as "a..b". The test runs per wchar_t unit, so 0x7f
// and every unit below 0x20 reject the name.
bool IsSinglePathComponent(const std::wstring& name) {
  if (name.empty() || name.find(L"..") != std::wstring::npos) return false;
  for (const wchar_t c : name) {
    if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// An empty limit or IsSkipLimit never bars. Otherwise the stored country code is tried first, then
// the system region, each as a plain substring search. Example: code "BY" with limit "RU,BY" is
// found, so the element is barred.
bool IsBarredByCountryLimit(IRemoteWindow& window, const std::string& countryLimit) {
  if (countryLimit.empty() || FuntionImpl::IsSkipLimit()) return false;
  const std::wstring limit = FuntionImpl::Utf8ToWide(countryLimit);
  // The return value is ignored; only the stored code is read afterwards.
  IsNotSupport(window, true);  // makes the stored country code known
  const std::wstring code = window.CountryCode().Get();
  if (!code.empty() && limit.find(code) != std::wstring::npos) return true;
  const std::wstring region = FuntionImpl::GetSystemRegion();
  return !region.empty() && limit.find(region) != std::wstring::npos;
}

// All fields are read before the filters run, so each skip line can name the element index. A
// non-array reply or an empty download folder yields an empty list.
std::vector<SubProgramEntry> AcceptedSubPrograms(IRemoteWindow& window, const Json::Value& data) {
  std::vector<SubProgramEntry> accepted;
  if (!data.isArray()) return accepted;
  const std::wstring folder = window.DownloadFolder();
  if (folder.empty()) {
    LOG(INFO) << " GetSubProgramInfo no download folder";
    return accepted;
  }
  for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
    const Json::Value& element = data[i];
    SubProgramEntry entry;
    entry.pid = JsonInt(element, "pid");
    entry.parentPid = JsonInt(element, "parent_pid");
    entry.url = FuntionImpl::Utf8ToWide(JsonText(element, "download"));
    entry.sizeText = FuntionImpl::Utf8ToWide(JsonText(element, "file_size"));
    entry.md5Text = FuntionImpl::Utf8ToWide(JsonText(element, "file_md5"));
    entry.launchName = FuntionImpl::Utf8ToWide(JsonText(element, "launch_name"));
    entry.installDir = FuntionImpl::Utf8ToWide(JsonText(element, "install_dir"));
    entry.version = FuntionImpl::Utf8ToWide(JsonText(element, "version"));
    const std::string countryLimit = JsonText(element, "country_limit");

    if (IsBarredByCountryLimit(window, countryLimit)) {
      LOG(INFO) << " GetSubProgramInfo skip " << i << ": country limit " << countryLimit;
      continue;
    }
    // Tested on the reply's UTF-8 text rather than the converted entry.url.
    if (!IsWebUrl(JsonText(element, "download"))) {
      LOG(INFO) << " GetSubProgramInfo skip " << i << ": download address is not http(s)";
      continue;
    }
    // Neither the reply's file name nor its folder name may reach outside the download folder or
    // the install directory.
    const std::wstring fileName = SubProgramFileName(entry.url, entry.version);
    // The reply's version goes into the file name, so a version containing a slash or ".." also
    // rejects the element here.
    if (!IsSinglePathComponent(fileName)) {
      LOG(INFO) << " GetSubProgramInfo skip " << i << ": unsafe file name " << FuntionImpl::WideToUtf8(fileName);
      continue;
    }
    if (!IsSinglePathComponent(entry.installDir)) {
      LOG(INFO) << " GetSubProgramInfo skip " << i << ": unsafe install folder "
                << FuntionImpl::WideToUtf8(entry.installDir);
      continue;
    }
    // Only accepted entries get a localPath. DownloadFolder has no trailing "/", so exactly one
    // separator is inserted.
    entry.localPath = folder + L"/" + fileName;
    accepted.push_back(std::move(entry));
  }
  return accepted;
}

int GetSubProgramInfoThreadFunc(IRemoteWindow& window) {
  if (!window.IsToolkit()) {
    LOG(INFO) << " GetSubProgramInfo is not toolkit";
    return 0;
  }
  LOG(INFO) << " GetSubProgramInfo start";
  std::string channel;
  // An installer name without "_" has no channel, so nothing is requested.
  if (!ChannelText(window.ExecutableFileName(), channel)) {
    LOG(INFO) << " GetSubProgramInfo get separate fail";
    return 0;
  }
  const std::string symbol = SymbolOfChannel(channel);
  // An empty symbol only logs, and control falls through to the end line.
  if (symbol.empty()) {
    LOG(INFO) << " Symbol is empty";
  } else {
    LOG(INFO) << " GetSubProgramInfo get rnclid success";
    const std::string url =
        KitDownloadUrl(kv::net::KitServiceBase(window.Configure().InSiteIdGroup()), symbol, FuntionImpl::IsWow64());
    if (!url.empty()) {
      if (FuntionImpl::IsFullLog()) LOG(INFO) << " GetSubProgramInfo the get url is:" << url;
      LOG(INFO) << " GetSubProgramInfo get from url";
      std::string body;
      CURLcode rc = CURLE_FAILED_INIT;
      {
        // Scoped so the transfer object is destroyed before the body is parsed and the window's
        // lists are touched.
        CLibcurlTool curl;
        rc = curl.httpGet(url.c_str(), body, true);
      }
      LOG(INFO) << " GetSubProgramInfo finish ret: " << static_cast<int>(rc) << ", reslength" << body.size();
      if (rc == CURLE_OK && !body.empty()) {
        bool ok = false;
        std::string errors;
        const Json::Value reply = ParseJsonBody(body, ok, errors);
        LOG(INFO) << " GetSubProgramInfo parse: " << (ok ? 1 : 0) << ", " << errors;
        if (ok && errors.empty()) {
          // A reply that is not an object, or that lacks "data", gives a null value and so no
          // entries. The status is only logged, never checked.
          const Json::Value data = reply.isObject() ? reply["data"] : Json::Value();
          LOG(INFO) << " GetSubProgramInfo ret code: " << JsonInt(reply, "status")
                    << ", cnt:" << (data.isArray() ? data.size() : 0);
          const std::vector<SubProgramEntry> accepted = AcceptedSubPrograms(window, data);
          // Skipping an empty result means the window's list lock is taken only when there is
          // something to add.
          if (!accepted.empty()) window.AppendSubPrograms(accepted);
        }
      }
    }
  }
  LOG(INFO) << " GetSubProgramInfo end";
  return 0;
}

}  // namespace kv::remote
