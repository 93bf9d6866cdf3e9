// The reply of the product query: the <Downloader> element and its parse into the configuration.
#include <tinyxml2.h>

#include "config/configure.h"
#include "util/log.h"
#include "util/text.h"

namespace {

// The product name travels through a buffer of 260 UTF-16 units with its terminator.
constexpr std::size_t kMaxSoftwareName = 259;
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
  if (!reply || reply->empty()) {
    m_nLoadState = kNotLoaded;
    return 0;
  }
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(reply->c_str(), reply->size()) != tinyxml2::XML_SUCCESS) {
    LOG(INFO) << " parseDownloadInfoXml: the reply is not well-formed XML";
    m_nLoadState = kNotLoaded;
    return 0;
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (root == nullptr) {
    m_nLoadState = kNotLoaded;
    return 0;
  }
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    const std::string name = e->Name();
    if (name == "Downloader_id") {
      ApplyInt(e, m_nDownloaderId);
    } else if (name == "Software_id") {
      ApplyInt(e, m_nSoftwareId);
    } else if (name == "Site_id") {
      ApplyInt(e, m_nSiteId);
    } else if (name == "Software_name") {
      std::wstring text = TextOf(e);
      if (text.size() > kMaxSoftwareName) {
        // A cut name would name another uninstall entry and another product folder: keep the
        // name we have rather than a wrong one.
        LOG(INFO) << " Software_name too long (" << text.size() << " characters), ignored";
      } else {
        m_strSoftwareName = std::move(text);
      }
    } else if (name == "Software_version") {
      m_strSoftwareVersion = TextOf(e);
    } else if (name == "Process_name") {
      m_strProcessName = TextOf(e);
      RemoveLineBreaks(m_strProcessName);
    } else if (name == "Install_url") {
      m_strInstallUrl = TextOf(e);
    } else if (name == "Download_url") {
      m_strDownloadUrl = TextOf(e);
      RemoveLineBreaks(m_strDownloadUrl);
    } else if (name == "Banner_url") {
      m_strBannerUrl = TextOf(e);
    } else if (name == "Licensefile_url") {
      m_strLicensefileUrl = TextOf(e);
    } else if (name == "Md5") {
      m_strMd5 = TextOf(e);
    } else if (name == "Filesize") {
      const std::wstring text = TextOf(e);
      if (LooksNumeric(text)) m_llFilesize = ParseInt64(text);
    } else if (name == "Extra_download_url") {
      m_strExtraDownloadUrl = TextOf(e);
      RemoveLineBreaks(m_strExtraDownloadUrl);
    } else if (name == "Cnet_download_url") {
      m_strCnetDownloadUrl = TextOf(e);
    } else if (name == "Md5_extra") {
      m_strMd5Extra = TextOf(e);
    } else if (name == "Downloader_type") {
      ApplyInt(e, m_nDownloaderType);
    }
  }
  m_nLoadState = kLoaded;
  m_nLoadSource = kFromReply;
  AppendDownloadUrls();
  return 1;
}
