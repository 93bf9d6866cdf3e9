/*
 * Builds the event queue's texts from plain values and keeps the galog.json state file.
 * RnclidFromFileName, SplitLocaleName and CurrentLocalDate produce identity values, which
 * FunnelDocument, FunnelActions, FunnelActionsEx and Ga4Query place into a funnel JSON document or
 * a GA4 query string. UpdateGalogDay and UpdateGalogVersion both go through ReadGalog and
 * WriteGalog. When the file reads, each changes only its own members and rewrites the whole object
 * atomically, so what the other one stored is kept; a missing file is recreated with only the
 * caller's members.
 */
#include "telemetry/user_log_document.h"

#include "platform/atomic_file.h"
#include "util/percent_encode.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

namespace kv::telemetry {
namespace {

// Reads galog.json; false when it is missing or cannot be read. Text that does not parse as a
// JSON object counts as an empty object.
bool ReadGalog(const std::string& path, Json::Value& out) {
  // Reset first, so both a false return and a body that fails to parse leave the caller with an
  // empty object rather than stale content.
  out = Json::Value(Json::objectValue);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  // bad() catches a read error part-way through. An empty file still returns true with an empty
  // object, which UpdateGalogDay then treats as another day.
  if (in.bad()) return false;
  const std::string body = text.str();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  // Valid JSON that is not an object is ignored like damaged text: a body of "[1]" yields {} and
  // true.
  if (reader->parse(body.data(), body.data() + body.size(), &parsed, &errors) && parsed.isObject()) out = parsed;
  return true;
}

bool WriteGalog(const std::string& path, const Json::Value& value) {
  // The file has always been written in jsoncpp's styled form (three-space indent).
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  return kv::platform::WriteFileAtomically(path, Json::writeString(builder, value) + "\n");
}

// A missing member, or a number stored as a string, fails this test, so the day rule counts the
// file as dated another day.
bool IsInt(const Json::Value& v, int expected) { return v.isInt() && v.asInt() == expected; }

// snprintf into a fixed buffer of 4096 bytes, cut at 4095 characters.
template <typename... Args>
std::string Format4096(const char* format, Args... args) {
  char buffer[4096];
  // snprintf returns the length the full text would have had, which can exceed the buffer; the min
  // below turns it into the length actually written, so n = 5000 keeps 4095 characters. A negative
  // n is an encoding error and gives an empty string.
  const int n = std::snprintf(buffer, sizeof(buffer), format, args...);
  if (n < 0) return {};
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(buffer) - 1));
}

}  // namespace

LocalDate CurrentLocalDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r is the POSIX call; tm_year counts from 1900 and tm_mon from 0, hence the two
  // adjustments.
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string RnclidFromFileName(const std::string& path) {
  std::string name = path;
  // Both "/" and "\\" count as folder separators, so Windows and POSIX paths give the same name.
  if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  const auto underscore = name.rfind('_');
  const auto dot = name.rfind('.');
  if (underscore == std::string::npos || dot == std::string::npos) return {};
  // Worked cases: "dir/setup_abc.exe" gives underscore 5 and dot 9, so "abc"; "a.b_c" has its dot
  // before the underscore, so "c".
  if (dot < underscore) return name.substr(underscore + 1);
  return name.substr(underscore + 1, dot - underscore - 1);
}

void SplitLocaleName(const std::string& localeName, std::string& language, std::string& country) {
  const auto underscore = localeName.find('_');
  if (underscore == std::string::npos) {
    language = country = "Unknown";
    return;
  }
  language = localeName.substr(0, underscore);
  country = localeName.substr(underscore + 1);
}

Json::Value FunnelDocument(const UserLogIdentity& identity, const FunnelContext& context, bool kit) {
  Json::Value doc(Json::objectValue);
  doc["is_new"] = context.isNew;
  doc["brand"] = "PC";
  doc["model"] = "PC";
  doc["product"] = context.productName;
  doc["product_version"] = context.productVersion;
  doc["email"] = "";
  doc["phone"] = "";
  doc["cross_end_id"] = identity.rnclid;
  doc["rnclid"] = identity.rnclid;
  doc["source_type"] = "downloader";
  doc["tools_version"] = identity.toolsVersion;
  doc["tools_lang"] = context.languageCode;
  // The kit argument wins over the context: kit gives 2, otherwise 1 for a toolkit context and 0
  // for anything else.
  doc["kit_type"] = kit ? 2 : (context.isToolkit ? 1 : 0);
  doc["pid"] = context.mainPid;
  return doc;
}

Json::Value FunnelActions(const std::string& eventType, const std::string& coreFuncName, int step,
                          const std::string& category, const std::string& action, const std::string& label) {
  Json::Value actions(Json::objectValue);
  actions["event_category"] = category;
  actions["event_action"] = action;
  actions["event_label"] = label;
  if (!coreFuncName.empty()) {
    actions["core_func_name"] = coreFuncName;
    actions["func_step"] = step;
  }
  // An empty event type is sent as "event", the same value FunnelActionsEx always uses.
  actions["event_type"] = eventType.empty() ? std::string("event") : eventType;
  return actions;
}

Json::Value FunnelActionsEx(const std::string& category, const std::string& action,
                            const std::map<std::string, std::string>& extra) {
  Json::Value actions(Json::objectValue);
  actions["event_type"] = "event";
  actions["event_category"] = category;
  actions["event_action"] = action;
  for (const auto& [name, value] : extra) {
    // The extra members are written after the fixed ones, so a key such as "event_action" replaces
    // the fixed value.
    if (!name.empty()) actions[name] = value;
  }
  return actions;
}

std::string WriteStyled(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // The builder's defaults are used here, unlike WriteGalog's three-space indentation.
  return Json::writeString(builder, value);
}

std::string Ga4Query(const UserLogIdentity& identity, const std::string& measurementId, const std::string& channelType,
                     const std::string& channelName, const std::string& productName, bool isToolkit,
                     const std::string& category, const std::string& action, const std::string& label) {
  // Each value has its "%", "&" and "=" escaped before it goes into the query, so that a label, a
  // product name or an OS name cannot end its parameter and start another one.
  const auto v = [](const std::string& s) { return kv::util::EscapeGa4Value(s); };
  // Built first and then appended as the last %s below. Each part is cut at 4095 characters
  // separately, and the final text is cut again. cd8 is 0 for a toolkit and 1 otherwise.
  const std::string dimensions = Format4096(
      "&ep.cd1=%s&ep.cd2=%s&ep.cd3=%s&ep.cd4=%s&ep.cd5=%s&ep.cd6=%s&ep.cd7=%s&ep.cd8=%d",
      v(identity.toolsVersion).c_str(), v(channelType).c_str(), v(channelName).c_str(), v(productName).c_str(),
      v(identity.systemCountry).c_str(), v(identity.systemLanguage).c_str(), v(identity.osText).c_str(),
      isToolkit ? 0 : 1);
  // The action goes out twice: once as ep.kv_action and once as the GA4 event name "en".
  return Format4096("&tid=%s&ep.kv_productname=Downloader&ep.kv_productversion=%s&ep.kv_category=%s"
                    "&ep.kv_action=%s&ep.kv_label=%s&en=%s%s",
                    v(measurementId).c_str(), v(identity.toolsVersion).c_str(), v(category).c_str(),
                    v(action).c_str(), v(label).c_str(), v(action).c_str(), dimensions.c_str());
}

int UpdateGalogDay(const std::string& path, const LocalDate& today) {
  Json::Value galog;
  // A missing or unreadable file is replaced by one holding only today's date, and the result is
  // is-new 1.
  if (!ReadGalog(path, galog)) {
    Json::Value fresh(Json::objectValue);
    fresh["year"] = today.year;
    fresh["month"] = today.month;
    fresh["day"] = today.day;
    WriteGalog(path, fresh);
    return 1;
  }
  // All three members must be integers equal to today's values; any other case falls through,
  // rewrites the date and returns 1.
  if (IsInt(galog["year"], today.year) && IsInt(galog["month"], today.month) && IsInt(galog["day"], today.day)) {
    return 0;
  }
  galog["year"] = today.year;
  galog["month"] = today.month;
  galog["day"] = today.day;
  WriteGalog(path, galog);
  return 1;
}

void UpdateGalogVersion(const std::string& path, const std::string& toolsVersion) {
  Json::Value galog;
  // A missing file gets a new one holding only "version", so a date written earlier is not
  // recovered here.
  if (!ReadGalog(path, galog)) {
    Json::Value fresh(Json::objectValue);
    fresh["version"] = toolsVersion;
    WriteGalog(path, fresh);
    return;
  }
  const Json::Value& version = galog["version"];
  // A version that is not a string is overwritten, just like a different one.
  if (version.isString() && version.asString() == toolsVersion) return;
  galog["version"] = toolsVersion;
  WriteGalog(path, galog);
}

}  // namespace kv::telemetry
