// The texts the event queue builds: its identity values, the funnel document, the GA4 query, and
// the small state file "galog.json". Pure functions (apart from the file), so they are tested
// without a sender.
#pragma once

#include <json/value.h>

#include <map>
#include <string>

namespace kv::telemetry {

struct LocalDate {
  int year = 0;
  int month = 0;
  int day = 0;
};
LocalDate CurrentLocalDate();

// What the event queue computes once at creation.
struct UserLogIdentity {
  std::string toolsVersion;    // "%d.%d.%d.%d" of the installer's own version; may be empty
  std::string rnclid;          // from the executable's file name (RnclidFromFileName)
  std::string osText;          // OS name + " 64bit" or " 32bit"
  std::string systemLanguage;  // locale name before its first "_", else "Unknown"
  std::string systemCountry;   // locale name after its first "_", else "Unknown"
};

// The part of a file name (folders removed) between its last "_" and its last "."; empty without
// "_" or "."; the whole rest after the "_" when the last "." comes before it.
std::string RnclidFromFileName(const std::string& path);
// Splits "English_United Kingdom" at its first "_"; both "Unknown" without one.
void SplitLocaleName(const std::string& localeName, std::string& language, std::string& country);

// The product context the funnel document and the GA4 dimensions read.
struct FunnelContext {
  int isNew = 0;
  std::string productName;
  std::string productVersion;  // from the product source; empty without one
  std::string languageCode;    // from the product source; empty without one
  bool isToolkit = false;
  int mainPid = 0;
};

// The funnel document without its "actions" member.
Json::Value FunnelDocument(const UserLogIdentity& identity, const FunnelContext& context, bool kit);
// "actions" of a funnel event; the core function and step only when the name is not empty.
Json::Value FunnelActions(const std::string& eventType, const std::string& coreFuncName, int step,
                          const std::string& category, const std::string& action, const std::string& label);
// "actions" with extra members; entries with an empty name are skipped.
Json::Value FunnelActionsEx(const std::string& category, const std::string& action,
                            const std::map<std::string, std::string>& extra);
// jsoncpp's default styled serialisation.
std::string WriteStyled(const Json::Value& value);

// The GA4 query text of one event (before the client adds the version, client id and encoding).
// Each of the two texts it is made of is limited to 4095 characters and cut there.
std::string Ga4Query(const UserLogIdentity& identity, const std::string& measurementId, const std::string& channelType,
                     const std::string& channelName, const std::string& productName, bool isToolkit,
                     const std::string& category, const std::string& action, const std::string& label);

// galog.json at `path`. The day rule: returns the is-new flag (1 when the file is missing,
// unreadable, damaged or dated another day, which also rewrites its date; 0 when dated today).
int UpdateGalogDay(const std::string& path, const LocalDate& today);
// Brings "version" up to `toolsVersion` (other members kept); unchanged when it already matches.
void UpdateGalogVersion(const std::string& path, const std::string& toolsVersion);

}  // namespace kv::telemetry
