#include "config/configure.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "util/log.h"
#include "util/text.h"
#include "util/url.h"

using kv::config::ISettingsSource;

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }

// Decimal with optional sign after leading blanks; stops at the first non-digit. The magnitude
// saturates at `limit` + 1 so that clamping below sees an overflow without wrapping.
std::int64_t ParseClamped(const std::wstring& text, std::int64_t min, std::int64_t max) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // Accumulate as unsigned; anything beyond 2^63 is out of range for every caller.
  const std::uint64_t cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  std::uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - L'0');
    magnitude = magnitude > (cap - digit) / 10 ? cap : magnitude * 10 + digit;
  }
  if (negative) {
    const std::uint64_t bound = static_cast<std::uint64_t>(-(min + 1)) + 1;
    return magnitude >= bound ? min : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude >= static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(magnitude);
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

std::string Narrow(const std::wstring& text) { return FuntionImpl::WideToUtf8(text); }

bool ReadText(const ISettingsSource& labels, const char* name, std::wstring& field) {
  return labels.FindLabel(name, field);
}

void ReadInt(const ISettingsSource& labels, const char* name, int& field) {
  std::wstring text;
  if (labels.FindLabel(name, text)) field = CConfigure::ParseInt(text);
}

void ReadInt64(const ISettingsSource& labels, const char* name, std::int64_t& field) {
  std::wstring text;
  if (labels.FindLabel(name, text)) field = CConfigure::ParseInt64(text);
}

void ReadList(const ISettingsSource& labels, const char* name, wchar_t separator, std::vector<std::wstring>& field) {
  std::wstring text;
  if (labels.FindLabel(name, text)) field = CConfigure::SplitList(text, separator);
}

}  // namespace

int CConfigure::ParseInt(const std::wstring& text) {
  return static_cast<int>(ParseClamped(text, INT_MIN, INT_MAX));
}

std::int64_t CConfigure::ParseInt64(const std::wstring& text) {
  return ParseClamped(text, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::uint32_t CConfigure::ParseColor(const std::wstring& input) {
  std::size_t i = (!input.empty() && input[0] == L'#') ? 1 : 0;
  while (i < input.size() && IsBlank(input[i])) ++i;
  bool negative = false;
  if (i < input.size() && (input[i] == L'+' || input[i] == L'-')) negative = input[i++] == L'-';
  if (i + 1 < input.size() && input[i] == L'0' && (input[i + 1] == L'x' || input[i + 1] == L'X') &&
      i + 2 < input.size() && HexDigit(input[i + 2]) >= 0) {
    i += 2;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < input.size() && HexDigit(input[i]) >= 0; ++i) {
    value = value * 16 + static_cast<std::uint64_t>(HexDigit(input[i]));
    if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull;
  }
  // As an unsigned 32-bit conversion does: too large saturates, a minus sign negates modulo 2^32.
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::vector<std::wstring> CConfigure::SplitList(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(separator, start)) != std::wstring::npos; start = pos + 1) {
    out.push_back(text.substr(start, pos - start));
  }
  out.push_back(text.substr(start));
  return out;
}

void CConfigure::LoadStartupSettings(const ISettingsSource& labels) {
  ReadInt(labels, "Downloader_id", m_nDownloaderId);
  ReadInt(labels, "Site_id", m_nSiteId);
  ReadInt(labels, "Language_id", m_nLanguageId);
  ReadInt(labels, "Gif_duration", m_nGifDuration);
  ReadInt(labels, "NeedStart_flag", m_nNeedStartFlag);
  ReadInt(labels, "admin_flag", m_nAdminFlag);
  ReadText(labels, "Software_name", m_strSoftwareName);
  ReadText(labels, "Extra_download_url", m_strExtraDownloadUrl);
  std::wstring color;
  if (labels.FindLabel("theme_color", color)) m_dwThemeColor = ParseColor(color);
  ReadList(labels, "Language_str", L'#', m_vecLanguageStr);
  ReadInt(labels, "MainPid", m_nMainPid);
  ReadText(labels, "PrivacyUrl", m_strPrivacyUrl);
  ReadText(labels, "LicenseUrl", m_strLicenseUrl);
  ReadInt(labels, "IsToolkit", m_nIsToolkit);
  ReadInt(labels, "StartSubProgram", m_nStartSubProgram);
  ReadList(labels, "ForbidCountries", L',', m_vecForbidCountries);
}

bool CConfigure::LoadFromConfigureFile(const ISettingsSource& labels) {
  m_nLoadState = kNotLoaded;
  m_nLoadSource = kFromNothing;
  m_llFilesize = 0;
  m_nSoftwareId = 0;
  m_strSoftwareName.clear();
  m_strSoftwareVersion.clear();
  m_strDownloadUrl.clear();
  m_strMd5.clear();
  m_strProcessName.clear();
  m_strInstallUrl.clear();
  m_strBannerUrl.clear();
  m_strLicensefileUrl.clear();
  m_vecDownloadUrls.clear();

  ReadInt(labels, "Downloader_id", m_nDownloaderId);
  ReadInt(labels, "Software_id", m_nSoftwareId);
  ReadInt(labels, "Site_id", m_nSiteId);
  ReadInt(labels, "Language_id", m_nLanguageId);
  ReadText(labels, "Software_name", m_strSoftwareName);
  ReadText(labels, "Software_version", m_strSoftwareVersion);
  ReadText(labels, "Process_name", m_strProcessName);
  ReadText(labels, "Install_url", m_strInstallUrl);
  ReadText(labels, "Download_url", m_strDownloadUrl);
  ReadText(labels, "Extra_download_url", m_strExtraDownloadUrl);
  ReadText(labels, "Banner_url", m_strBannerUrl);
  ReadText(labels, "Licensefile_url", m_strLicensefileUrl);
  ReadText(labels, "Md5", m_strMd5);
  ReadInt64(labels, "Filesize", m_llFilesize);
  ReadText(labels, "Md5_extra", m_strMd5Extra);
  ReadText(labels, "Cnet_download_url", m_strCnetDownloadUrl);

  m_nLoadState = kLoaded;
  m_nLoadSource = kFromFile;
  m_nDownloaderType = 1;
  AppendDownloadUrls();
  return true;
}

void CConfigure::AppendDownloadUrls() {
  for (const std::wstring* url : {&m_strDownloadUrl, &m_strExtraDownloadUrl}) {
    if (!url->empty() && !FuntionImpl::IsCdnUrl(*url)) m_vecDownloadUrls.push_back(*url);
  }
}

std::vector<std::string> CConfigure::ContentLines() const {
  std::vector<std::string> lines;
  if (m_nLoadSource == kFromFile) {
    lines.push_back(" Configure Load From File! ");
  } else if (m_nLoadSource == kFromReply) {
    lines.push_back(" Configure Load From XML! ");
  } else {
    lines.push_back(" Configure Load From Nothing! ");
  }
  lines.push_back(" [File ContentLength]: " + std::to_string(m_llFilesize));
  lines.push_back(" [Downloader Id]: " + std::to_string(m_nDownloaderId));
  lines.push_back(" [SoftWare Id]: " + std::to_string(m_nSoftwareId));
  lines.push_back(" [Site Id]: " + std::to_string(m_nSiteId));
  lines.push_back(" [Language Id]: " + std::to_string(m_nLanguageId));
  lines.push_back(" [Software Name]: " + Narrow(m_strSoftwareName));
  lines.push_back(" [Software Version]: " + Narrow(m_strSoftwareVersion));
  lines.push_back(" [Remote Path]: " + Narrow(m_strDownloadUrl));
  lines.push_back(" [MD5 String]: " + Narrow(m_strMd5));
  lines.push_back(" [Process Name]: " + Narrow(m_strProcessName));
  lines.push_back(" [Install Url]: " + Narrow(m_strInstallUrl));
  lines.push_back(" [Banner Url]: " + Narrow(m_strBannerUrl));
  lines.push_back(" [Licensefile Url]: " + Narrow(m_strLicensefileUrl));
  lines.push_back(" [Extra Download Url]: " + Narrow(m_strExtraDownloadUrl));
  lines.push_back(" [Cnet Download Url]: " + Narrow(m_strCnetDownloadUrl));
  lines.push_back(" [MD5 Extra String]: " + Narrow(m_strMd5Extra));
  return lines;
}

void CConfigure::printContent() const {
  for (const std::string& line : ContentLines()) LOG(INFO) << line;
}

void CConfigure::SetPrivacy(const std::string& key, const std::wstring& privacyUrl, const std::wstring& licenseUrl) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  m_mapPrivacy[key] = {privacyUrl, licenseUrl};
}

std::wstring CConfigure::GetPrivacyUrl(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_tableLock);
  auto it = m_mapPrivacy.find(key);
  if (it == m_mapPrivacy.end() || it->second.first.empty()) return m_strPrivacyUrl;
  return it->second.first;
}

std::wstring CConfigure::GetLicenseUrl(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_tableLock);
  auto it = m_mapPrivacy.find(key);
  if (it == m_mapPrivacy.end() || it->second.second.empty()) return m_strLicenseUrl;
  return it->second.second;
}

void CConfigure::SetBanner(int key, const BannerRecord& record) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  m_mapBanner[key] = record;
}

std::optional<BannerRecord> CConfigure::GetBanner(int key) const {
  std::lock_guard<std::mutex> lock(m_tableLock);
  auto it = m_mapBanner.find(key);
  if (it == m_mapBanner.end()) return std::nullopt;
  return it->second;
}

std::vector<BannerRecord> CConfigure::GetBanners() const {
  std::lock_guard<std::mutex> lock(m_tableLock);
  std::vector<BannerRecord> out;
  out.reserve(m_mapBanner.size());
  for (const auto& entry : m_mapBanner) out.push_back(entry.second);
  return out;
}

bool CConfigure::IsForbidCountry(const std::wstring& country) const {
  return std::find(m_vecForbidCountries.begin(), m_vecForbidCountries.end(), country) != m_vecForbidCountries.end();
}

bool CConfigure::InDownloaderIdGroup() const {
  static constexpr int kIds[] = {67, 68, 69, 128, 135, 157, 169, 226, 263, 285};
  return std::find(std::begin(kIds), std::end(kIds), m_nDownloaderId) != std::end(kIds);
}

bool CConfigure::InSiteIdGroup() const {
  static constexpr int kIds[] = {54, 93, 118, 127, 133, 290};
  return std::find(std::begin(kIds), std::end(kIds), m_nSiteId) != std::end(kIds);
}

void CConfigure::SetQueryUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_queryLock);
  m_strQueryUrl = url;
}

std::string CConfigure::GetQueryUrl() const {
  std::lock_guard<std::mutex> lock(m_queryLock);
  return m_strQueryUrl;
}

void CConfigure::SetReplyBuffer(std::string reply) {
  std::lock_guard<std::mutex> lock(m_queryLock);
  m_optReply = std::move(reply);
}

std::optional<std::string> CConfigure::GetReplyBuffer() const {
  std::lock_guard<std::mutex> lock(m_queryLock);
  return m_optReply;
}
