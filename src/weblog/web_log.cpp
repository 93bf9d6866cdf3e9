/*
 * Implements WebLog, the reporting client, together with the machine facts it reports.
 * InitUserIdentity must come first: it chooses the log service base and loads or creates the user
 * GUID and id kept in the registry, and SendUserLog rejects every line while the GUID is empty.
 * SendUserLog sends query-string lines by PlainHttpGet. SoftDataReport posts JSON built by
 * CollectorDocument with a per-object uid and a process-wide session id. SendGA4 posts a hit keyed
 * by Ga4ClientId. Country, city and public IP are looked up on first need and then reused. Host
 * files are read through HostPath so tests can supply a fake root.
 */
#include "weblog/web_log.h"

#include "platform/os_locale.h"
#include "util/percent_encode.h"
#include "net/endpoints.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "util/md5.h"
#include "util/text.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>


namespace kv::weblog {
namespace {

std::mutex g_hostRootMutex;
std::string g_hostRoot;

std::string HostPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_hostRootMutex);
  return g_hostRoot + path;
}

// Reads at most limit bytes and returns what was read; a missing or unreadable file gives the
// empty text, the same as an empty file.
std::string ReadSmallFile(const std::string& path, std::size_t limit = 65536) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  return s.substr(b);
}

// "aa:bb:cc:dd:ee:ff" to "AABBCCDDEEFF"; empty unless it is a 6-byte, non-zero address.
std::string MacDigits(const std::string& address) {
  std::string digits;
  for (char c : Trim(address)) {
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  // Example: "aa:bb:cc:dd:ee:ff\n" gives "AABBCCDDEEFF". Colons are skipped wherever they stand,
  // so only the count of 12 digits is checked, not their grouping.
  if (digits.size() != 12 || digits == "000000000000") return {};
  return digits;
}

std::string DefaultRouteInterface() {
  std::istringstream routes(ReadSmallFile(HostPath("/proc/net/route")));
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    // Lines hold the interface, then the destination in hex; "00000000" marks the default route,
    // and the first such line wins.
    if (fields >> iface >> destination && destination == "00000000") return iface;
  }
  return {};
}

// One session id for the whole process, shared by every WebLog and created on first use.
std::mutex g_sessionMutex;
std::string g_sessionId;

std::string SwitchFileWord(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  if (word.size() > 254) word.resize(254);
  return word;
}

// The OS name with the word size of the operating system (not of this build).
std::string OsVersionText() { return FuntionImpl::GetOSName() + (FuntionImpl::IsWow64() ? " x64" : " x32"); }

long long CollectorTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  // The local wall-clock time read as if it had no daylight saving, as the collector expects.
  local.tm_isdst = 0;
  // With tm_isdst forced to 0, during daylight saving time the value lies one DST offset later
  // than the true epoch milliseconds; the millisecond part, 0 to 999, is added on top.
  return static_cast<long long>(std::mktime(&local)) * 1000 + millis;
}

void CopyMember(const Json::Value& in, Json::Value& out, const char* name, const Json::Value& fallback) {
  // Copies the member as the input has it, of any JSON type, else the fallback; a member present
  // with null stays null.
  out[name] = in.isMember(name) ? in[name] : fallback;
}

}  // namespace

void SetHostRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_hostRootMutex);
  g_hostRoot = root;
}

std::string MachineId() {
  std::string id = Trim(ReadSmallFile(HostPath("/etc/machine-id"), 256));
  if (id.empty()) id = Trim(ReadSmallFile(HostPath("/var/lib/dbus/machine-id"), 256));
  return id;
}

std::string AdapterMac() {
  namespace fs = std::filesystem;
  const std::string netRoot = HostPath("/sys/class/net/");
  const std::string routed = DefaultRouteInterface();
  if (!routed.empty() && routed.find('/') == std::string::npos) {
    const std::string mac = MacDigits(ReadSmallFile(netRoot + routed + "/address", 64));
    if (!mac.empty()) return mac;
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(netRoot, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Sorted so that, with several real adapters, the same one is chosen on every run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (name == "lo") continue;
    // Virtual adapters (bridges, tunnels, containers) have no device behind them.
    std::error_code linkError;
    const fs::path target = fs::read_symlink(netRoot + name, linkError);
    if (!linkError && target.string().find("/virtual/") != std::string::npos) continue;
    if (!fs::exists(netRoot + name + "/device", linkError)) continue;
    const std::string mac = MacDigits(ReadSmallFile(netRoot + name + "/address", 64));
    if (!mac.empty()) return mac;
  }
  return {};
}

std::string Ga4ClientId() {
  std::string serial;
  const std::string id = MachineId();
  if (id.size() >= 8 && std::all_of(id.begin(), id.begin() + 8, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    char text[16];
    // Example: a machine id starting "0a1b2c3d" gives "A1B2C3D", upper case with no leading zeros.
    // The client id is that text followed by the 12 MAC digits, and either part may be empty.
    std::snprintf(text, sizeof(text), "%lX", std::stoul(id.substr(0, 8), nullptr, 16));
    serial = text;
  }
  return serial + AdapterMac();
}

std::string CollectorUid() {
  const std::string id = MachineId();
  // The same id always hashes to the same 32 hex digits; when no machine id was found the uid is
  // empty, not the hash of an empty text.
  return id.empty() ? std::string() : FuntionImpl::Md5Hex(id);
}

std::string NewGuid(const char* format) {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof(b)) != 1) return {};
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4, as the system's GUIDs are
  // Top two bits forced to 10, the variant of standard UUIDs.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const unsigned long data1 = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  const unsigned data2 = static_cast<unsigned>((b[4] << 8) | b[5]);
  const unsigned data3 = static_cast<unsigned>((b[6] << 8) | b[7]);
  char text[64];
  // format must take one unsigned long, then two unsigned values, then eight bytes, in this order;
  // 64 bytes hold both forms used here, of 32 and 36 characters.
  std::snprintf(text, sizeof(text), format, data1, data2, data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string SessionId() {
  std::lock_guard<std::mutex> lock(g_sessionMutex);
  if (g_sessionId.empty()) g_sessionId = NewGuid("%08lX%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X");
  return g_sessionId;
}

std::string CollectorDocument(const std::string& jsonStr, const std::string& uid, const std::string& sessionId,
                              const std::string& osVersion, long long timestamp) {
  Json::Value input(Json::objectValue);
  {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    // Only an object has members; anything else counts as an empty input.
    if (reader->parse(jsonStr.data(), jsonStr.data() + jsonStr.size(), &parsed, &errors) && parsed.isObject()) {
      input = parsed;
    }
  }
  const Json::Value emptyText(""), zero(0), null(Json::nullValue);
  Json::Value out(Json::objectValue);
  Json::Value& common = out["common"];
  common["uid"] = uid;
  common["session_id"] = sessionId;
  // Example: input {"pid":7} gives common.pid 7; brand, model and channel become "", is_new
  // becomes 0 and is_vip becomes null.
  CopyMember(input, common, "pid", zero);
  for (const char* name : {"brand", "model", "channel"}) CopyMember(input, common, name, emptyText);
  CopyMember(input, common, "is_new", zero);
  common["mac"] = "";
  common["os"] = "Win";
  common["os_version"] = osVersion;
  for (const char* name : {"product", "product_version", "email", "phone"}) CopyMember(input, common, name, emptyText);
  for (const char* name : {"is_vip", "is_login", "user_id", "cross_end_id", "source_type", "rnclid"}) {
    CopyMember(input, common, name, null);
  }
  for (const char* name : {"tools_version", "tools_lang", "kit_type"}) CopyMember(input, common, name, emptyText);
  // The "start" and "monitor" objects exist only when their trigger member is present; "actions"
  // is always written, null by default.
  if (input.isMember("entry")) out["start"]["entry"] = input["entry"];
  CopyMember(input, out, "actions", null);
  if (input.isMember("monitor_type")) {
    Json::Value& monitor = out["monitor"];
    monitor["monitor_type"] = input["monitor_type"];
    monitor["guid"] = input.isMember("monitor_guid") ? input["monitor_guid"] : emptyText;
    Json::Value& param = monitor["param"];
    const Json::Value zero64(static_cast<Json::Int64>(0));
    param["start_time"] = input.isMember("monitor_start_time") ? input["monitor_start_time"] : zero64;
    param["error_time"] = input.isMember("monitor_error_time") ? input["monitor_error_time"] : zero64;
    param["line_id"] = input.isMember("monitor_line_id") ? input["monitor_line_id"] : zero;
    param["error_code"] = input.isMember("monitor_error_code") ? input["monitor_error_code"] : emptyText;
    param["total_memory"] = input.isMember("monitor_total_memory") ? input["monitor_total_memory"] : emptyText;
    param["remain_memory"] = input.isMember("monitor_remain_memory") ? input["monitor_remain_memory"] : emptyText;
    param["ext"]["parent_pid"] = input.isMember("monitor_main_pid") ? input["monitor_main_pid"] : zero;
    param["ext"]["pid"] = input.isMember("monitor_sub_pid") ? input["monitor_sub_pid"] : zero;
    param["ext"]["ext_others"] = input.isMember("monitor_ext1") ? input["monitor_ext1"] : emptyText;
    param["user_ext"] = input.isMember("monitor_user_ext") ? input["monitor_user_ext"] : emptyText;
  }
  out["ts"] = static_cast<Json::Int64>(timestamp);
  Json::StreamWriterBuilder writer;
  return Json::writeString(writer, out);
}

}  // namespace kv::weblog

namespace {

const wchar_t kIdentityKey[] = L"SOFTWARE\\DidoVuzaviz";


bool ReadIdentity(const wchar_t* name, std::string& value) {
  std::wstring text;
  if (!kv::platform::RegistryReadString(kv::platform::RegRoot::LocalMachine, kIdentityKey, name, text)) return false;
  value = FuntionImpl::WideToUtf8(text);
  return true;
}

// A failed write leaves the identity in memory only.
void WriteIdentity(const wchar_t* name, const std::string& value) {
  kv::platform::RegistryWriteString(kv::platform::RegRoot::LocalMachine, kIdentityKey, name,
                                    FuntionImpl::Utf8ToWide(value));
}

const char* OrEmpty(const char* text) { return text == nullptr ? "" : text; }

}  // namespace

// Captures the current directory once; when it cannot be read, the empty result becomes "/", so
// switch files are then looked up at the root.
WebLog::WebLog() : m_created(std::chrono::steady_clock::now()), m_logServiceBase(kv::net::LogServiceDefaultBase()) {
  std::error_code ec;
  m_workingFolder = std::filesystem::current_path(ec).string();
  if (m_workingFolder.empty() || m_workingFolder.back() != '/') m_workingFolder.push_back('/');
}

std::string WebLog::SwitchFile(const char* name) const { return m_workingFolder + name; }

std::string WebLog::ProxyFromFile() const {
  // Read again on every call, so a change to proxy.txt applies to the next request without a
  // restart.
  return kv::weblog::SwitchFileWord(kv::weblog::ReadSmallFile(SwitchFile("proxy.txt"), 4096));
}

int WebLog::SoftDataReport(const char* jsonStr) {
  const std::string sessionId = kv::weblog::SessionId();
  std::string url = kv::net::CollectorUrl(false);
  if (std::ifstream(SwitchFile("test")).is_open()) url = kv::net::CollectorUrl(true);
  std::string uid;
  {
    std::lock_guard<std::mutex> lock(m_uidMutex);
    // Computed once per object under m_uidMutex, since concurrent reports may share the object; an
    // empty result is computed again on the next call.
    if (m_uid.empty()) m_uid = kv::weblog::CollectorUid();
    uid = m_uid;
  }
  const std::string document = kv::weblog::CollectorDocument(OrEmpty(jsonStr), uid, sessionId,
                                                             kv::weblog::OsVersionText(), kv::weblog::CollectorTimestamp());
  // A fresh client per report, so the status read below belongs to this request alone.
  CurlHttpClient client;
  const std::string proxy = ProxyFromFile();
  if (!proxy.empty()) client.SetProxy(proxy);
  const CURLcode rc = client.Post(url, "Content-Type:application/json; charset=utf-8", document);
  if (rc != CURLE_OK) return static_cast<int>(rc);
  // Example: HTTP 200 gives 0 and 404 gives 204; a libcurl failure gives its own code instead.
  return static_cast<int>(client.GetResponseCode()) - 200;
}

int WebLog::SendGA4(const char* query) {
  const std::string text = OrEmpty(query);
  if (text.empty()) return -2;
  const std::string url =
      kv::net::Ga4CollectUrl() + "?v=2&cid=" + kv::weblog::Ga4ClientId() + kv::util::EncodeGa4Query(text);
  const std::string proxy = ProxyFromFile();
  // m_ga4Client lives as long as the object, so a proxy set by an earlier call stays when
  // proxy.txt is later emptied.
  if (!proxy.empty()) m_ga4Client.SetProxy(proxy);
  if (m_ga4Client.Post(url, "Content-Type:application/json; charset=utf-8", "") != CURLE_OK) return -3;
  return m_ga4Client.GetResponseCode() == 204 ? 0 : -1;
}

void WebLog::LookupGeolocation() {
  std::string body;
  // Up to five fetches, stopping at the first answer that contains "success"; a failed fetch
  // yields an empty answer and counts as one try.
  for (int fetch = 0; fetch < 5; ++fetch) {
    std::string answer;
    kv::weblog::PlainHttpGet(kv::net::GeoCsvUrl(), answer);
    body = answer;
    if (body.find("success") != std::string::npos) break;
  }
  if (body.find("success") == std::string::npos) return;
  body = kv::weblog::Trim(body);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = body.find(',', start);
    fields.push_back(body.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A short answer sets only the fields it has.
  if (fields.size() > 1) m_country = fields[1];
  if (fields.size() > 5) m_city = fields[5];
  if (fields.size() > 1) m_publicIp = fields.back();
}

int WebLog::InitUserIdentity(const char** guid, const char** userId) {
  // The locator names the log service's current base.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string body;
    if (kv::weblog::PlainHttpGet(kv::net::LogLocatorUrl(), body) != 0) continue;
    body = kv::weblog::Trim(body);
    // The first successful fetch decides: a body containing "http" becomes the base, and anything
    // else resets it to the default. If all three fetches fail, the base from before stays.
    m_logServiceBase = body.find("http") != std::string::npos ? body : kv::net::LogServiceDefaultBase();
    break;
  }

  bool newUser = true;
  std::string storedGuid, storedUserId;
  const bool haveGuid = ReadIdentity(L"guid", storedGuid);
  const bool haveUserId = ReadIdentity(L"user_id", storedUserId);
  // With both values stored, the service is asked whether the GUID is known; a non-empty answer is
  // the current user id and ends the new-user path.
  if (haveGuid && haveUserId) {
    bool answered = false;
    std::string answer;
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
      answered = kv::weblog::PlainHttpGet(m_logServiceBase + "/QueryUser?guid=" + kv::util::EncodeQueryValue(storedGuid),
                                          answer) == 0;
    }
    if (!answered) {
      newUser = false;  // the service cannot be asked now: keep what this object has
    } else if (!answer.empty()) {
      m_userGuid = storedGuid;
      m_userId = answer;
      newUser = false;
    } else {
      // Known GUID but an empty answer: the stored GUID is kept, the user id is replaced by the
      // new-user default below, and both are written again.
      m_userGuid = storedGuid;
      m_userId = storedUserId;
    }
  } else if (haveGuid) {
    m_userGuid = storedGuid;
  }

  if (newUser) {
    // A GUID is generated only when none was stored, in the hyphenated upper-case form.
    if (m_userGuid.empty()) m_userGuid = kv::weblog::NewGuid("%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X");
    if (m_publicIp.empty() || m_country.empty()) LookupGeolocation();
    m_userId = "1001";
    WriteIdentity(L"guid", m_userGuid);
    WriteIdentity(L"user_id", m_userId);
  }
  // Pointers into the object's strings: they stay valid until the object is destroyed or this
  // method runs again.
  if (guid != nullptr) *guid = m_userGuid.c_str();
  if (userId != nullptr) *userId = m_userId.c_str();
  return 0;
}

int WebLog::SendUserLog(int op, int result, const char* resultData, int softwareId, int languageId, int siteId,
                        const char* curVersion, const char* regEmail, int activityId, int versionId) {
  if (op == 10202) {
    // Op 10202 records the seconds since the object was made; every later line, whatever its op,
    // sends that UseTime.
    m_useTime = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_created).count());
  } else if (op == 0) {
    return -1;
  }
  if (softwareId == 0 || m_userGuid.empty()) return -1;
  // Geolocation is looked up again before each line until both IP and country are known.
  if (m_publicIp.empty() || m_country.empty()) LookupGeolocation();
  const auto number = [](int value) {
    char text[16];
    // Example: 42 gives "00000042" and -5 gives "-0000005", with the sign counting as one of the
    // eight places.
    std::snprintf(text, sizeof(text), "%08d", value);
    return std::string(text);
  };
  const auto text = [](const std::string& value) { return kv::util::EncodeQueryValue(value); };
  const std::string useTime = m_useTime == 0 ? std::string() : std::to_string(m_useTime);
  const std::string url = m_logServiceBase + "/AddUserLog?USER_ID=" + text(m_userId) + "&OP_ID=" + number(op) +
                          "&SoftWareID=" + number(softwareId) + "&RegEmail=" + text(OrEmpty(regEmail)) +
                          "&UseTime=" + useTime + "&Location=" + text(m_country) + "&City=" + text(m_city) +
                          "&OutIP=" + text(m_publicIp) + "&LanguageId=" + number(languageId) +
                          "&Result=" + number(result) + "&ResultData=" + text(OrEmpty(resultData)) +
                          "&SiteID=" + number(siteId) + "&CurVersion=" + text(OrEmpty(curVersion)) +
                          "&ActivityID=" + number(activityId) + "&VersionID=" + number(versionId);
  std::string body;
  if (kv::weblog::PlainHttpGet(url, body) != 0) return 0;
  return body.empty() ? 0 : 1;
}
