/*
 * Loads the installer configuration from a label source into CConfigure and serves it to several
 * threads. Each loader builds a full copy (next) while holding m_writeLock, then publishes it
 * under the exclusive m_fieldLock, so a Snapshot taken under the shared lock sees all of a load or
 * none of it. Integer and colour labels go through lenient parsers that stop at the first bad
 * character and clamp instead of failing. The privacy and banner tables use m_tableLock, and the
 * query URL and reply use m_queryLock, so neither waits on field readers.
 */
#include "config/configure.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "util/log.h"
#include "util/text.h"
#include "util/url.h"

using kv::config::ISettingsSource;

namespace {

// This is the same set that C isspace accepts in the default locale.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }

// Decimal with optional sign after leading blanks; stops at the first non-digit. The magnitude
// saturates at `limit` + 1 so that clamping below sees an overflow without wrapping.
std::int64_t ParseClamped(const std::wstring& text, std::int64_t min, std::int64_t max) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  // A lone sign with no digits gives 0, and so does empty or non-numeric text. Example: "  -12abc"
  // skips the blanks, reads the minus, stops at 'a' and returns -12.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // Accumulate as unsigned; anything beyond 2^63 is out of range for every caller.
  const std::uint64_t cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  std::uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - L'0');
    // The test is magnitude*10+digit > cap, rearranged so the multiplication cannot overflow; once
    // a value passes 2^63 it stays at 2^63.
    magnitude = magnitude > (cap - digit) / 10 ? cap : magnitude * 10 + digit;
  }
  if (negative) {
    // This computes -min as unsigned without overflowing: for INT_MIN, -(min+1) is 2147483647 and
    // +1 gives 2147483648. So "-2147483648" and "-3000000000" both return INT_MIN.
    const std::uint64_t bound = static_cast<std::uint64_t>(-(min + 1)) + 1;
    return magnitude >= bound ? min : -static_cast<std::int64_t>(magnitude);
  }
  // Example: "99999999999" read as an int gives magnitude 99999999999, which is at least INT_MAX,
  // so the result is 2147483647.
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
  // The 0x prefix is skipped only when a hex digit follows. "0x" alone keeps the '0', stops at 'x'
  // and gives 0. "#FF336699" gives 0xFF336699.
  if (i + 1 < input.size() && input[i] == L'0' && (input[i + 1] == L'x' || input[i + 1] == L'X') &&
      i + 2 < input.size() && HexDigit(input[i + 2]) >= 0) {
    i += 2;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < input.size() && HexDigit(input[i]) >= 0; ++i) {
    value = value * 16 + static_cast<std::uint64_t>(HexDigit(input[i]));
    // Capping on every step keeps the 64-bit accumulator from wrapping, however long the digit
    // run.
    if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull;
  }
  // As an unsigned 32-bit conversion does: too large saturates, a minus sign negates modulo 2^32.
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  // Example: "-1" reads 1 and negates modulo 2^32, giving 0xFFFFFFFF.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::vector<std::wstring> CConfigure::SplitList(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> out;
  // Empty text yields no entries rather than one empty entry. Any other text keeps empty pieces:
  // "a##b" split on '#' gives "a", "", "b", and a trailing separator adds a trailing "".
  if (text.empty()) return out;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(separator, start)) != std::wstring::npos; start = pos + 1) {
    out.push_back(text.substr(start, pos - start));
  }
  out.push_back(text.substr(start));
  return out;
}

void CConfigure::LoadStartupSettings(const ISettingsSource& labels) {
  std::lock_guard<std::mutex> writer(m_writeLock);
  // Writers are serialised by the writer lock, so the fields can be copied without the field lock.
  ConfigureFields next = *this;
  // Only labels that are present overwrite a field. Because next starts as a copy of the current
  // fields, an absent label keeps its current value.
  ReadInt(labels, "Downloader_id", next.m_nDownloaderId);
  ReadInt(labels, "Site_id", next.m_nSiteId);
  ReadInt(labels, "Language_id", next.m_nLanguageId);
  ReadInt(labels, "Gif_duration", next.m_nGifDuration);
  ReadInt(labels, "NeedStart_flag", next.m_nNeedStartFlag);
  ReadInt(labels, "admin_flag", next.m_nAdminFlag);
  ReadText(labels, "Software_name", next.m_strSoftwareName);
  ReadText(labels, "Extra_download_url", next.m_strExtraDownloadUrl);
  std::wstring color;
  if (labels.FindLabel("theme_color", color)) next.m_dwThemeColor = ParseColor(color);
  ReadList(labels, "Language_str", L'#', next.m_vecLanguageStr);
  ReadInt(labels, "MainPid", next.m_nMainPid);
  ReadText(labels, "PrivacyUrl", next.m_strPrivacyUrl);
  ReadText(labels, "LicenseUrl", next.m_strLicenseUrl);
  ReadInt(labels, "IsToolkit", next.m_nIsToolkit);
  ReadInt(labels, "StartSubProgram", next.m_nStartSubProgram);
  ReadList(labels, "ForbidCountries", L',', next.m_vecForbidCountries);

  // Only the fields this loader reads are published. Fields it does not read are left exactly as
  // they were.
  std::unique_lock<std::shared_mutex> lock(m_fieldLock);
  m_nDownloaderId = next.m_nDownloaderId;
  m_nSiteId = next.m_nSiteId;
  m_nLanguageId = next.m_nLanguageId;
  m_nGifDuration = next.m_nGifDuration;
  m_nNeedStartFlag = next.m_nNeedStartFlag;
  m_nAdminFlag = next.m_nAdminFlag;
  m_strSoftwareName = std::move(next.m_strSoftwareName);
  m_strExtraDownloadUrl = std::move(next.m_strExtraDownloadUrl);
  m_dwThemeColor = next.m_dwThemeColor;
  m_vecLanguageStr = std::move(next.m_vecLanguageStr);
  m_nMainPid = next.m_nMainPid;
  m_strPrivacyUrl = std::move(next.m_strPrivacyUrl);
  m_strLicenseUrl = std::move(next.m_strLicenseUrl);
  m_nIsToolkit = next.m_nIsToolkit;
  m_nStartSubProgram = next.m_nStartSubProgram;
  m_vecForbidCountries = std::move(next.m_vecForbidCountries);
}

bool CConfigure::LoadFromConfigureFile(const ISettingsSource& labels) {
  std::lock_guard<std::mutex> writer(m_writeLock);
  ConfigureFields next = *this;
  // These fields are emptied first, so when a label is missing from this file the field stays zero
  // or empty instead of keeping an earlier load's value. Fields not reset here, such as the extra
  // download URL or the MD5 extra, keep their old value when their label is absent.
  next.m_llFilesize = 0;
  next.m_nSoftwareId = 0;
  next.m_strSoftwareName.clear();
  next.m_strSoftwareVersion.clear();
  next.m_strDownloadUrl.clear();
  next.m_strMd5.clear();
  next.m_strProcessName.clear();
  next.m_strInstallUrl.clear();
  next.m_strBannerUrl.clear();
  next.m_strLicensefileUrl.clear();
  next.m_vecDownloadUrls.clear();

  ReadInt(labels, "Downloader_id", next.m_nDownloaderId);
  ReadInt(labels, "Software_id", next.m_nSoftwareId);
  ReadInt(labels, "Site_id", next.m_nSiteId);
  ReadInt(labels, "Language_id", next.m_nLanguageId);
  ReadText(labels, "Software_name", next.m_strSoftwareName);
  ReadText(labels, "Software_version", next.m_strSoftwareVersion);
  ReadText(labels, "Process_name", next.m_strProcessName);
  ReadText(labels, "Install_url", next.m_strInstallUrl);
  ReadText(labels, "Download_url", next.m_strDownloadUrl);
  ReadText(labels, "Extra_download_url", next.m_strExtraDownloadUrl);
  ReadText(labels, "Banner_url", next.m_strBannerUrl);
  ReadText(labels, "Licensefile_url", next.m_strLicensefileUrl);
  ReadText(labels, "Md5", next.m_strMd5);
  ReadInt64(labels, "Filesize", next.m_llFilesize);
  ReadText(labels, "Md5_extra", next.m_strMd5Extra);
  ReadText(labels, "Cnet_download_url", next.m_strCnetDownloadUrl);

  next.m_nLoadState = kLoaded;
  next.m_nLoadSource = kFromFile;
  next.m_nDownloaderType = 1;
  // The list was cleared above, so it ends up holding only this load's URLs: a non-CDN
  // Download_url with an empty Extra_download_url gives one entry. A successful load always
  // returns true.
  AppendDownloadUrlsTo(next);

  // The reset, the sixteen labels and the state are seen together or not at all.
  std::unique_lock<std::shared_mutex> lock(m_fieldLock);
  m_nLoadState = next.m_nLoadState;
  m_nLoadSource = next.m_nLoadSource;
  m_llFilesize = next.m_llFilesize;
  m_nDownloaderId = next.m_nDownloaderId;
  m_nSoftwareId = next.m_nSoftwareId;
  m_nSiteId = next.m_nSiteId;
  m_nLanguageId = next.m_nLanguageId;
  m_strSoftwareName = std::move(next.m_strSoftwareName);
  m_strSoftwareVersion = std::move(next.m_strSoftwareVersion);
  m_strProcessName = std::move(next.m_strProcessName);
  m_strInstallUrl = std::move(next.m_strInstallUrl);
  m_strDownloadUrl = std::move(next.m_strDownloadUrl);
  m_strExtraDownloadUrl = std::move(next.m_strExtraDownloadUrl);
  m_strBannerUrl = std::move(next.m_strBannerUrl);
  m_strLicensefileUrl = std::move(next.m_strLicensefileUrl);
  m_strMd5 = std::move(next.m_strMd5);
  m_strMd5Extra = std::move(next.m_strMd5Extra);
  m_strCnetDownloadUrl = std::move(next.m_strCnetDownloadUrl);
  m_vecDownloadUrls = std::move(next.m_vecDownloadUrls);
  m_nDownloaderType = next.m_nDownloaderType;
  return true;
}

void CConfigure::AppendDownloadUrlsTo(ConfigureFields& fields) {
  for (const std::wstring* url : {&fields.m_strDownloadUrl, &fields.m_strExtraDownloadUrl}) {
    // The main URL comes first, then the extra one. Empty URLs and those IsCdnUrl accepts are
    // skipped.
    if (!url->empty() && !FuntionImpl::IsCdnUrl(*url)) fields.m_vecDownloadUrls.push_back(*url);
  }
}

void CConfigure::AppendDownloadUrls() {
  std::lock_guard<std::mutex> writer(m_writeLock);
  // Unlike the load, this appends to the existing list, so two calls add the same URLs twice.
  // Reading the fields under the writer lock alone is enough, because every writer takes that
  // lock.
  std::vector<std::wstring> urls = m_vecDownloadUrls;
  for (const std::wstring* url : {&m_strDownloadUrl, &m_strExtraDownloadUrl}) {
    if (!url->empty() && !FuntionImpl::IsCdnUrl(*url)) urls.push_back(*url);
  }
  std::unique_lock<std::shared_mutex> lock(m_fieldLock);
  m_vecDownloadUrls = std::move(urls);
}

ConfigureFields CConfigure::Snapshot() const {
  std::shared_lock<std::shared_mutex> lock(m_fieldLock);
  // The copy is taken under the shared lock, so the caller gets a consistent set and holds no lock
  // afterwards.
  return static_cast<const ConfigureFields&>(*this);
}

void CConfigure::Update(const std::function<void(ConfigureFields&)>& change) {
  std::lock_guard<std::mutex> writer(m_writeLock);
  std::unique_lock<std::shared_mutex> lock(m_fieldLock);
  // change runs with both locks held. It must not call Snapshot or any other locking member of
  // this object, because the locks are not recursive.
  change(*this);
}

std::vector<std::string> CConfigure::ContentLines() const {
  // Every line comes from one snapshot, so the values agree with each other even while another
  // thread loads.
  const ConfigureFields f = Snapshot();
  std::vector<std::string> lines;
  if (f.m_nLoadSource == kFromFile) {
    lines.push_back(" Configure Load From File! ");
  } else if (f.m_nLoadSource == kFromReply) {
    lines.push_back(" Configure Load From XML! ");
  } else {
    lines.push_back(" Configure Load From Nothing! ");
  }
  lines.push_back(" [File ContentLength]: " + std::to_string(f.m_llFilesize));
  lines.push_back(" [Downloader Id]: " + std::to_string(f.m_nDownloaderId));
  lines.push_back(" [SoftWare Id]: " + std::to_string(f.m_nSoftwareId));
  lines.push_back(" [Site Id]: " + std::to_string(f.m_nSiteId));
  lines.push_back(" [Language Id]: " + std::to_string(f.m_nLanguageId));
  lines.push_back(" [Software Name]: " + Narrow(f.m_strSoftwareName));
  lines.push_back(" [Software Version]: " + Narrow(f.m_strSoftwareVersion));
  lines.push_back(" [Remote Path]: " + Narrow(f.m_strDownloadUrl));
  lines.push_back(" [MD5 String]: " + Narrow(f.m_strMd5));
  lines.push_back(" [Process Name]: " + Narrow(f.m_strProcessName));
  lines.push_back(" [Install Url]: " + Narrow(f.m_strInstallUrl));
  lines.push_back(" [Banner Url]: " + Narrow(f.m_strBannerUrl));
  lines.push_back(" [Licensefile Url]: " + Narrow(f.m_strLicensefileUrl));
  lines.push_back(" [Extra Download Url]: " + Narrow(f.m_strExtraDownloadUrl));
  lines.push_back(" [Cnet Download Url]: " + Narrow(f.m_strCnetDownloadUrl));
  lines.push_back(" [MD5 Extra String]: " + Narrow(f.m_strMd5Extra));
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
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_mapPrivacy.find(key);
    // A per-key entry wins only when its privacy URL is non-empty. A key with just a license URL
    // still falls back to the plain field here.
    if (it != m_mapPrivacy.end() && !it->second.first.empty()) return it->second.first;
  }
  // The fallback is a plain field: read under the field lock, never with the table lock held.
  std::shared_lock<std::shared_mutex> lock(m_fieldLock);
  return m_strPrivacyUrl;
}

std::wstring CConfigure::GetLicenseUrl(const std::string& key) const {
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_mapPrivacy.find(key);
    if (it != m_mapPrivacy.end() && !it->second.second.empty()) return it->second.second;
  }
  std::shared_lock<std::shared_mutex> lock(m_fieldLock);
  return m_strLicenseUrl;
}

void CConfigure::SetBanner(int key, const BannerRecord& record) {
  std::lock_guard<std::mutex> lock(m_tableLock);
  m_mapBanner[key] = record;
}

std::optional<BannerRecord> CConfigure::GetBanner(int key) const {
  std::lock_guard<std::mutex> lock(m_tableLock);
  auto it = m_mapBanner.find(key);
  if (it == m_mapBanner.end()) return std::nullopt;
  // The record is returned as a copy, so the caller holds nothing that points into the table after
  // the lock is released.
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
  std::shared_lock<std::shared_mutex> lock(m_fieldLock);
  // The match is exact and case-sensitive against the comma-split list, which is not trimmed: from
  // "US, CN" the entry " CN" does not match "CN".
  return std::find(m_vecForbidCountries.begin(), m_vecForbidCountries.end(), country) != m_vecForbidCountries.end();
}

bool ConfigureFields::InDownloaderIdGroup() const {
  // A plain membership test that reads the field without a lock. The CConfigure overloads below
  // wrap it in the shared field lock.
  static constexpr int kIds[] = {67, 68, 69, 128, 135, 157, 169, 226, 263, 285};
  return std::find(std::begin(kIds), std::end(kIds), m_nDownloaderId) != std::end(kIds);
}

bool ConfigureFields::InSiteIdGroup() const {
  static constexpr int kIds[] = {54, 93, 118, 127, 133, 290};
  return std::find(std::begin(kIds), std::end(kIds), m_nSiteId) != std::end(kIds);
}

bool CConfigure::InDownloaderIdGroup() const {
  std::shared_lock<std::shared_mutex> lock(m_fieldLock);
  return ConfigureFields::InDownloaderIdGroup();
}

bool CConfigure::InSiteIdGroup() const {
  std::shared_lock<std::shared_mutex> lock(m_fieldLock);
  return ConfigureFields::InSiteIdGroup();
}

void CConfigure::SetQueryUrl(const std::string& url) {
  // The query URL and the reply have their own lock, so storing a reply never blocks field
  // snapshots.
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
  // The optional stays empty until SetReplyBuffer has been called. An empty reply string still
  // counts as a value.
  return m_optReply;
}
