// The reply of the product query: the <Downloader> element and its parse into the configuration.
#include <tinyxml2.h>

#include "config/configure.h"
#include "util/log.h"
#include "util/path_component.h"
#include "util/text.h"

namespace {

// The names travel through buffers of 260 UTF-16 units with their terminator.
constexpr std::size_t kMaxNameChars = kv::util::kMaxPathComponentChars;
constexpr char kOpenTag[] = "<Downloader>";
constexpr char kCloseTag[] = "</Downloader>";
constexpr std::size_t kOpenTagSearchOffset = 12;
constexpr std::size_t kCloseTagLength = 13;

std::wstring TextOf(const tinyxml2::XMLElement* e) {
  const char* text = e->GetText();
  return text == nullptr ? std::wstring() : FuntionImpl::Utf8ToWide(text);
}

void RemoveLineBreaks(std::wstring& text) {
  FuntionImpl::ReplaceAll(text, L"\r", L"");
  FuntionImpl::ReplaceAll(text, L"\n", L"");
}

// True when the text starts (after blanks and an optional sign) with a decimal digit, as a C
// decimal conversion would accept it; the field is only changed then.
bool LooksNumeric(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\r' || text[i] == L'\n')) ++i;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
  return i < text.size() && text[i] >= L'0' && text[i] <= L'9';
}

void ApplyInt(const tinyxml2::XMLElement* e, int& field) {
  const std::wstring text = TextOf(e);
  if (LooksNumeric(text)) field = CConfigure::ParseInt(text);
}

}  // namespace

bool CConfigure::ExtractDownloaderElement(const std::string& body, std::string& element) {
  const std::size_t open = body.find(kOpenTag);
  if (open == std::string::npos) return false;
  const std::size_t close = body.find(kCloseTag, open + kOpenTagSearchOffset);
  if (close == std::string::npos) return false;
  element = body.substr(open, close + kCloseTagLength - open);
  return true;
}

int CConfigure::parseDownloadInfoXml() {
  const std::optional<std::string> reply = GetReplyBuffer();
  const auto notLoaded = [this] {
    Update([](ConfigureFields& f) { f.m_nLoadState = kNotLoaded; });
    return 0;
  };
  if (!reply || reply->empty()) return notLoaded();
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(reply->c_str(), reply->size()) != tinyxml2::XML_SUCCESS) {
    LOG(INFO) << " parseDownloadInfoXml: the reply is not well-formed XML";
    return notLoaded();
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (root == nullptr) return notLoaded();

  std::unique_lock<std::mutex> writer(m_writeLock);
  // Writers are serialised by the writer lock: the reply is applied to a private copy and published
  // in one step, or not at all when one of its names is unusable.
  ConfigureFields next = *this;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    const std::string name = e->Name();
    if (name == "Downloader_id") {
      ApplyInt(e, next.m_nDownloaderId);
    } else if (name == "Software_id") {
      ApplyInt(e, next.m_nSoftwareId);
    } else if (name == "Site_id") {
      ApplyInt(e, next.m_nSiteId);
    } else if (name == "Software_name") {
      next.m_strSoftwareName = TextOf(e);
    } else if (name == "Software_version") {
      next.m_strSoftwareVersion = TextOf(e);
    } else if (name == "Process_name") {
      next.m_strProcessName = TextOf(e);
      RemoveLineBreaks(next.m_strProcessName);
    } else if (name == "Install_url") {
      next.m_strInstallUrl = TextOf(e);
    } else if (name == "Download_url") {
      next.m_strDownloadUrl = TextOf(e);
      RemoveLineBreaks(next.m_strDownloadUrl);
    } else if (name == "Banner_url") {
      next.m_strBannerUrl = TextOf(e);
    } else if (name == "Licensefile_url") {
      next.m_strLicensefileUrl = TextOf(e);
    } else if (name == "Md5") {
      next.m_strMd5 = TextOf(e);
    } else if (name == "Filesize") {
      const std::wstring text = TextOf(e);
      if (LooksNumeric(text)) next.m_llFilesize = ParseInt64(text);
    } else if (name == "Extra_download_url") {
      next.m_strExtraDownloadUrl = TextOf(e);
      RemoveLineBreaks(next.m_strExtraDownloadUrl);
    } else if (name == "Cnet_download_url") {
      next.m_strCnetDownloadUrl = TextOf(e);
    } else if (name == "Md5_extra") {
      next.m_strMd5Extra = TextOf(e);
    } else if (name == "Downloader_type") {
      ApplyInt(e, next.m_nDownloaderType);
    }
    // The product name becomes the product folder and the uninstall key, the version a part of the
    // package file name, the process name the file that is launched: each must stay one name inside
    // its folder. A reply that breaks this is unusable as a whole (the embedded values stay).
    if (name == "Software_name" || name == "Software_version" || name == "Process_name") {
      const std::wstring& value = name == "Software_name"      ? next.m_strSoftwareName
                                  : name == "Software_version" ? next.m_strSoftwareVersion
                                                               : next.m_strProcessName;
      if (const char* problem = kv::util::PathComponentProblem(value, kMaxNameChars)) {
        LOG(INFO) << " parseDownloadInfoXml: unusable " << name << " (" << problem << ", " << value.size()
                  << " characters), the reply is ignored";
        writer.unlock();
        return notLoaded();
      }
    }
  }
  next.m_nLoadState = kLoaded;
  next.m_nLoadSource = kFromReply;
  AppendDownloadUrlsTo(next);

  // Only what a reply carries is published; the fields of the startup load are not touched.
  std::unique_lock<std::shared_mutex> lock(m_fieldLock);
  m_nLoadState = next.m_nLoadState;
  m_nLoadSource = next.m_nLoadSource;
  m_llFilesize = next.m_llFilesize;
  m_nDownloaderId = next.m_nDownloaderId;
  m_nSoftwareId = next.m_nSoftwareId;
  m_nSiteId = next.m_nSiteId;
  m_strSoftwareName = std::move(next.m_strSoftwareName);
  m_strSoftwareVersion = std::move(next.m_strSoftwareVersion);
  m_strProcessName = std::move(next.m_strProcessName);
  m_strInstallUrl = std::move(next.m_strInstallUrl);
  m_strDownloadUrl = std::move(next.m_strDownloadUrl);
  m_strBannerUrl = std::move(next.m_strBannerUrl);
  m_strLicensefileUrl = std::move(next.m_strLicensefileUrl);
  m_strMd5 = std::move(next.m_strMd5);
  m_strExtraDownloadUrl = std::move(next.m_strExtraDownloadUrl);
  m_strCnetDownloadUrl = std::move(next.m_strCnetDownloadUrl);
  m_strMd5Extra = std::move(next.m_strMd5Extra);
  m_vecDownloadUrls = std::move(next.m_vecDownloadUrls);
  m_nDownloaderType = next.m_nDownloaderType;
  return 1;
}
