// The product query: one GET of the vendor's update service for this product's description.
#include <chrono>
#include <cstdio>

#include "config/configure.h"
#include "net/endpoints.h"
#include "net/libcurl_tool.h"
#include "net/tls_settings.h"
#include "platform/system_info.h"
#include "telemetry/single_user_log.h"
#include "util/log.h"

std::string CConfigure::PackageTypeSuffix() { return FuntionImpl::IsWow64() ? "&package_type=2" : ""; }

std::string CConfigure::DownloadInfoUrl() const {
  const ConfigureFields f = Snapshot();
  char query[256];
  std::snprintf(query, sizeof query, "/queryDownloaderV2?LanguageId=%d&SoftWareID=%d&SiteID=%d%s", f.m_nLanguageId,
                f.m_nDownloaderId, f.m_nSiteId, PackageTypeSuffix().c_str());
  return kv::net::ProductQueryBase() + query;
}

int CConfigure::getDownloadInfoXml(bool sync, CSingleUserLog* userLog, const std::function<bool()>& mayPublish) {
  CSingleUserLog& events = userLog != nullptr ? *userLog : *CSingleUserLog::GetInstance();
  const char* mode = sync ? "Sync" : "Async";
  const std::string suffix = PackageTypeSuffix();
  const std::string url = DownloadInfoUrl();
  const std::size_t question = url.find('?');
  LOG(INFO) << " GetDownloaderInfoV2(" << mode << ")..." << (question == std::string::npos ? "" : url.substr(question + 1));

  const auto start = std::chrono::steady_clock::now();
  std::string body;
  CURLcode result = CURLE_FAILED_INIT;
  {
    CLibcurlTool tool;
    result = tool.httpGet(url.c_str(), body, false);
  }
  if (result == CURLE_COULDNT_RESOLVE_HOST) events.AddUserLog("Other", "FlowError", "DL003");
  if (result == CURLE_OPERATION_TIMEDOUT) events.AddUserLog("Other", "FlowError", "DL002");
  const ConfigureFields f = Snapshot();
  LOG(INFO) << " getDownloadInfoXml: LanguageId=" << f.m_nLanguageId << "&SoftWareID=" << f.m_nDownloaderId
            << "&SiteID=" << f.m_nSiteId << suffix;
  LOG(INFO) << " GetDownloaderInfo(" << mode << ") return " << static_cast<int>(result) << ", len=" << body.size();
  // The first request of a run: a trust store that does not know the server shows here, in words.
  if (const std::string tls = kv::net::DescribeTlsFailure(result); !tls.empty()) {
    LOG(INFO) << " GetDownloaderInfo(" << mode << ") TLS: " << tls;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%d", static_cast<int>(seconds));
  events.AddUserLog("Other", sync ? "SyncGetCbsTime" : "AsyncGetCbsTime", elapsed);

  std::string element;
  const bool found = ExtractDownloaderElement(body, element);
  {
    std::lock_guard<std::mutex> lock(m_queryLock);
    if (!mayPublish || mayPublish()) {
      m_strQueryUrl = url;
      if (found) m_optReply = std::move(element);
    }
  }
  return found ? 1 : 0;
}

