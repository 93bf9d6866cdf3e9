// The product description: identity, names, URLs, size and hashes, launch settings, language and
// country lists, the download URL list and the banner and privacy tables.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/label_source.h"

class CSingleUserLog;

// One banner of the data service, stored under its sort key.
struct BannerRecord {
  std::wstring bannerUrl;
  std::wstring jumpUrl;
  std::wstring prompt;
  std::wstring localPath;
  int sort = 0;
};

// The plain fields of the product description, in the order and with the defaults of the product
// description. CConfigure holds them as its public base; Snapshot() hands out a copy.
struct ConfigureFields {
  int m_nLoadState = 1;    // CConfigure::kNotLoaded
  int m_nLoadSource = 0;   // CConfigure::kFromNothing
  std::int64_t m_llFilesize = 0;
  int m_nDownloaderId = 0;
  int m_nSoftwareId = 0;
  int m_nSiteId = 0;
  int m_nLanguageId = 0;
  int m_nGifDuration = 0;
  int m_nNeedStartFlag = 0;
  int m_nAdminFlag = 0;
  int m_nMainPid = 0;
  int m_nIsToolkit = 0;
  int m_nStartSubProgram = 0;
  std::uint32_t m_dwThemeColor = 0;
  std::wstring m_strSoftwareName;
  std::wstring m_strSoftwareVersion;
  std::wstring m_strProcessName;
  std::wstring m_strInstallUrl;
  std::wstring m_strExtraDownloadUrl;
  std::wstring m_strBannerUrl;
  std::wstring m_strLicensefileUrl;
  std::wstring m_strMd5;
  std::wstring m_strDownloadUrl;
  std::wstring m_strCnetDownloadUrl;
  std::wstring m_strMd5Extra;
  std::vector<std::wstring> m_vecLanguageStr;
  std::vector<std::wstring> m_vecForbidCountries;
  std::vector<std::wstring> m_vecDownloadUrls;
  int m_nDownloaderType = 3;
  std::wstring m_strPrivacyUrl;
  std::wstring m_strLicenseUrl;

  // The membership predicates of CConfigure, on this copy.
  bool InDownloaderIdGroup() const;
  bool InSiteIdGroup() const;
};

// Threading contract. One object is created by the main window, filled by the startup load on the
// UI thread before any worker exists, and then shared with every worker for the life of the
// process.
// - The plain fields (the public base ConfigureFields) are guarded by the field lock, a
//   reader-writer lock. Every change goes through this class's writers: the startup load, the full
//   load, the reply parse, AppendDownloadUrls and Update. Writers are serialised by a writer lock;
//   each builds its result in a private copy and publishes it in one step under the field lock held
//   exclusively, so a reader never sees half a reply. The reply parse publishes only the fields a
//   reply carries (with load state, source and the download URL list), the full load only the
//   fields it resets or reads, the startup load only its own.
// - A thread that may run while another one writes (the window on the UI thread beside the product
//   queries and the install worker; every worker) reads through Snapshot(), which copies every field
//   under the field lock held shared, or through the locked queries (IsForbidCountry, the two group
//   predicates, ContentLines / printContent, the privacy getters). Reads never wait on the network or
//   the disk: a writer holds the field lock only for the assignment.
// - Reading or writing the public fields directly is for code that holds the object alone: the
//   startup before any worker exists, and tests.
// - The banner and privacy tables are guarded by the table lock; every accessor takes it and
//   copies out.
// - The query URL and the reply buffer are written by both product queries (asynchronous and
//   synchronous, possibly at the same time); they are guarded by their own lock and copied out.
// Lock order: the writer lock before the field lock; the table and query locks are never held
// together with another lock of this class.
class CConfigure : public ConfigureFields {
 public:
  enum LoadState { kNotLoaded = 1, kLoaded = 2 };
  enum LoadSource { kFromNothing = 0, kFromReply = 1, kFromFile = 2 };

  CConfigure() = default;
  CConfigure(const CConfigure&) = delete;
  CConfigure& operator=(const CConfigure&) = delete;

  // Startup load: reads, each only when its label exists, Downloader_id, Site_id, Language_id,
  // Gif_duration, NeedStart_flag, admin_flag, Software_name, Extra_download_url, theme_color,
  // Language_str, MainPid, PrivacyUrl, LicenseUrl, IsToolkit, StartSubProgram, ForbidCountries.
  // Load state and source stay as they are.
  void LoadStartupSettings(const kv::config::ISettingsSource& labels);

  // Full load from the configuration file: resets the description, reads the sixteen product labels,
  // sets load state 2, load source 2 and Downloader_type 1 and builds the download URL list.
  bool LoadFromConfigureFile(const kv::config::ISettingsSource& labels);

  // Appends Download_url and then Extra_download_url to the download URL list, each only when it is
  // not empty and not CDN-style. Shared by the full load and the reply parse (which does not clear
  // the list first).
  void AppendDownloadUrls();

  // A copy of every plain field, taken in one step under the field lock (see the contract above).
  ConfigureFields Snapshot() const;

  // Runs `change` on the live fields under the writer lock and the field lock held exclusively: the
  // one way for a caller to change a field once the object is shared (for example the window's
  // Gif_duration 0, or the worker marking the description not loaded). `change` must not call back
  // into this object, wait or do I/O.
  void Update(const std::function<void(ConfigureFields&)>& change);

  // The configuration dump for the diagnostic log: one line per entry (what printContent writes).
  std::vector<std::string> ContentLines() const;
  // Writes ContentLines() to the diagnostic log.
  void printContent() const;

  // Privacy table, keyed by language code. The getters fall back to PrivacyUrl / LicenseUrl when the
  // key is missing or its stored URL is empty. An existing entry is replaced.
  void SetPrivacy(const std::string& key, const std::wstring& privacyUrl, const std::wstring& licenseUrl);
  std::wstring GetPrivacyUrl(const std::string& key) const;
  std::wstring GetLicenseUrl(const std::string& key) const;

  // Banner table, keyed by the banner's sort number. A record with the same key is replaced.
  void SetBanner(int key, const BannerRecord& record);
  std::optional<BannerRecord> GetBanner(int key) const;
  // Copies of every stored record in key order (the carousel reloads them all at once).
  std::vector<BannerRecord> GetBanners() const;

  // Whether `country` equals one of the ForbidCountries entries (exact, case-sensitive).
  bool IsForbidCountry(const std::wstring& country) const;

  bool InDownloaderIdGroup() const;
  bool InSiteIdGroup() const;

  // The kind of download host of `url`: 10 the maker's own CDN ("dl." / "cdn." hosts, and host texts
  // shorter than 2 characters), 11 any other host, 12 an Alibaba-Cloud CDN host, 13 the AWS-CDN host.
  // The CDN host names are settings; the body lives with them in the network library
  // (src/net/download_host_type.cpp), so callers link kv_net.
  int GetDownloadHostType(std::wstring url) const;

  // URL of the last product query (for exception reports).
  void SetQueryUrl(const std::string& url);
  std::string GetQueryUrl() const;

  // The last <Downloader> element received from the product query; replaced, never appended.
  void SetReplyBuffer(std::string reply);
  std::optional<std::string> GetReplyBuffer() const;

  // The product query: one GET of the vendor's "/queryDownloaderV2" for this product. Returns 1 when
  // the reply held a <Downloader> element, which then replaces the reply buffer; 0 otherwise (the
  // buffer keeps what it held). `sync` is true for the install worker's query and only changes log
  // texts and the timing event. Events go to `userLog` (the process-wide queue when null).
  //
  // Each query builds its URL and reply in its own buffers and publishes both at the end in one
  // step under the query lock, so two queries running at once never mix their texts. The
  // publication happens only while `mayPublish` (checked under that lock) is empty or true: the
  // asynchronous query passes "the install has not started", so a late answer cannot overwrite the
  // worker's.
  int getDownloadInfoXml(bool sync, CSingleUserLog* userLog = nullptr, const std::function<bool()>& mayPublish = {});

  // The reply parse: applies every child of the stored <Downloader> element to the fields, sets
  // load state 2 and source 1 and appends the two download URLs. Returns 0 and sets load state 1
  // when there is no stored reply, it is not well-formed or it has no root element, and also when a
  // text that becomes a folder, file or registry key name (Software_name, Software_version,
  // Process_name) is not one plain path component (kv::util::PathComponentProblem): such a reply is
  // unusable, the field and the reason are logged and no field changes but the load state.
  int parseDownloadInfoXml();

  // The product query's URL for the current settings (scheme and host from the endpoint settings).
  std::string DownloadInfoUrl() const;
  // The "&package_type=2" suffix on a 64-bit system, else nothing.
  static std::string PackageTypeSuffix();

  // Finds the reply element in a response body: from the first "<Downloader>" through the first
  // "</Downloader>" that starts at least 12 characters after it. False when there is none.
  static bool ExtractDownloaderElement(const std::string& body, std::string& element);

  // Text of a label parsed as the configuration file's integers are: leading blanks skipped, an
  // optional sign, decimal digits; anything that is not a number gives 0; values beyond the type's
  // range are clamped to it.
  static int ParseInt(const std::wstring& text);
  static std::int64_t ParseInt64(const std::wstring& text);
  // A colour "#AARRGGBB": a leading "#" is skipped, the rest read as unsigned hexadecimal.
  static std::uint32_t ParseColor(const std::wstring& text);
  // Splits a list: empty text gives an empty list; each separator ends an entry and the text after
  // the last separator is the final entry even when it is empty.
  static std::vector<std::wstring> SplitList(const std::wstring& text, wchar_t separator);

 private:
  // The rule of AppendDownloadUrls on a copy that a writer is building.
  static void AppendDownloadUrlsTo(ConfigureFields& fields);

  std::mutex m_writeLock;                 // serialises the writers of the plain fields
  mutable std::shared_mutex m_fieldLock;  // guards the plain fields (ConfigureFields)

  mutable std::mutex m_tableLock;  // guards m_mapBanner and m_mapPrivacy
  std::map<int, BannerRecord> m_mapBanner;
  std::map<std::string, std::pair<std::wstring, std::wstring>> m_mapPrivacy;

  mutable std::mutex m_queryLock;  // guards m_strQueryUrl and m_optReply
  std::string m_strQueryUrl;
  std::optional<std::string> m_optReply;
};
