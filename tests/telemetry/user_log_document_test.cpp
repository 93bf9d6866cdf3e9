// The event queue's texts: identity values, funnel documents, the GA4 query, galog.json.
#include "telemetry/user_log_document.h"

#include "common/temp_dir.h"
#include "util/percent_encode.h"

#include <json/reader.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace kv::telemetry;

// Reads a file written by the code under test; a parse failure is non-fatal and prints the
// parser's errors.
Json::Value ParseFile(const std::string& path) {
  std::ifstream in(path);
  Json::Value value;
  std::string errors;
  Json::CharReaderBuilder builder;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
  return value;
}

// Unlike kv::test::WriteFile, this creates no folders, so a write into a missing folder simply
// fails.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Per the rows, only the file name counts and it needs both a "_" and a ".". "kv.v2_abc" gives
// "abc" and "kv_.exe" gives nothing because nothing lies between "_" and ".".
TEST(Rnclid, FromTheExecutableName) {
  const std::pair<const char*, const char*> rows[] = {
      {"product_setup_3f2a.exe", "3f2a"},
      {"/opt/kv/product_setup_3f2a.exe", "3f2a"},
      {"setup.exe", ""},                 // no "_"
      {"/home/a_b/setup.exe", ""},       // the folder does not count
      {"kv_setup", ""},                  // no "."
      {"kv.v2_abc", "abc"},              // the last "." before the last "_": the rest after "_"
      {"kv_.exe", ""},
  };
  for (const auto& [path, rnclid] : rows) EXPECT_EQ(rnclid, RnclidFromFileName(path)) << path;
}

// The split is at the first underscore, so a country may itself contain spaces or brackets; a name
// without an underscore gives "Unknown" for both parts.
TEST(LocaleName, SplitAtTheFirstUnderscore) {
  std::string language, country;
  SplitLocaleName("English_United Kingdom", language, country);
  EXPECT_EQ("English", language);
  EXPECT_EQ("United Kingdom", country);
  SplitLocaleName("Macedonian (FYROM)_Macedonian (FYROM)", language, country);
  EXPECT_EQ("Macedonian (FYROM)", language);
  SplitLocaleName("Neutral", language, country);
  EXPECT_EQ("Unknown", language);
  EXPECT_EQ("Unknown", country);
}

// FunnelDocument fills brand, model and source_type with fixed values and copies identity and
// context. kit_type is 1 for a toolkit build, 2 when the third argument is true, and 0 otherwise.
TEST(FunnelDocument, MembersAndKitType) {
  UserLogIdentity identity{"1.0.0.1", "3f2a", "Linux 64bit", "English", "United States"};
  FunnelContext context{1, "Vexel", "2.5.0", "en", true, 8946};
  Json::Value doc = FunnelDocument(identity, context, false);
  doc["actions"] = FunnelActions("CoreFuncEvent", "Downloading", 2, "Download", "Downloading", "null");
  EXPECT_EQ(1, doc["is_new"].asInt());
  EXPECT_EQ("PC", doc["brand"].asString());
  EXPECT_EQ("PC", doc["model"].asString());
  EXPECT_EQ("Vexel", doc["product"].asString());
  EXPECT_EQ("2.5.0", doc["product_version"].asString());
  EXPECT_EQ("", doc["email"].asString());
  EXPECT_EQ("3f2a", doc["cross_end_id"].asString());
  EXPECT_EQ("3f2a", doc["rnclid"].asString());
  EXPECT_EQ("downloader", doc["source_type"].asString());
  EXPECT_EQ("1.0.0.1", doc["tools_version"].asString());
  EXPECT_EQ("en", doc["tools_lang"].asString());
  EXPECT_EQ(1, doc["kit_type"].asInt());  // toolkit build
  EXPECT_EQ(8946, doc["pid"].asInt());
  EXPECT_EQ("Downloading", doc["actions"]["core_func_name"].asString());
  EXPECT_EQ(2, doc["actions"]["func_step"].asInt());
  EXPECT_EQ("CoreFuncEvent", doc["actions"]["event_type"].asString());

  EXPECT_EQ(2, FunnelDocument(identity, context, true)["kit_type"].asInt());
  context.isToolkit = false;
  EXPECT_EQ(0, FunnelDocument(identity, context, false)["kit_type"].asInt());

  // An empty event type falls back to "event", and with no function name both core_func_name and
  // func_step are left out.
  const Json::Value plain = FunnelActions("", "", 5, "Download", "Launch", "null");
  EXPECT_FALSE(plain.isMember("core_func_name"));
  EXPECT_FALSE(plain.isMember("func_step"));
  EXPECT_EQ("event", plain["event_type"].asString());
}

// The extra pairs are applied after the fixed members, so "event_action" overrides
// "DownloadSuccess". The four members are event_type, event_category, event_action and
// DownloadSuccessCDN.
TEST(FunnelDocument, ExtraMembers) {
  const Json::Value actions = FunnelActionsEx(
      "Download", "DownloadSuccess", {{"", "ignored"}, {"DownloadSuccessCDN", "Download_url"}, {"event_action", "X"}});
  EXPECT_EQ("event", actions["event_type"].asString());
  EXPECT_EQ("Download", actions["event_category"].asString());
  EXPECT_EQ("X", actions["event_action"].asString());  // a same-named entry replaces the member
  EXPECT_EQ("Download_url", actions["DownloadSuccessCDN"].asString());
  EXPECT_EQ(4u, actions.size());  // the entry without a name adds nothing
}

// Worked example: the label "a b/c&d=e%" becomes "a b/c%26d%3de%25". Only &, = and % are escaped
// here; spaces and slashes are left for EncodeGa4Query. cd8 is 1 for a build that is not a
// toolkit.
TEST(Ga4Query, OrderDimensionsAndEscapedValues) {
  UserLogIdentity identity{"1.0.0.1", "", "Debian 12 64bit", "English", "United Kingdom"};
  EXPECT_EQ(
      "&tid=G-AB12CD34EF&ep.kv_productname=Downloader&ep.kv_productversion=1.0.0.1&ep.kv_category=Other"
      "&ep.kv_action=Download&ep.kv_label=a b/c%26d%3de%25&en=Download"
      "&ep.cd1=1.0.0.1&ep.cd2=PPC&ep.cd3=Bing&ep.cd4=Vexel Editor&ep.cd5=United Kingdom&ep.cd6=English"
      "&ep.cd7=Debian 12 64bit&ep.cd8=1",
      Ga4Query(identity, "G-AB12CD34EF", "PPC", "Bing", "Vexel Editor", false, "Other", "Download", "a b/c&d=e%"));
  // A toolkit build sends cd8 = 0.
  const std::string kit = Ga4Query(identity, "G-X", "SEO", "KV", "P", true, "C", "A", "");
  // "&ep.cd8=0" is nine characters long, so the last nine characters of the query are compared.
  EXPECT_EQ("&ep.cd8=0", kit.substr(kit.size() - 9));
}

TEST(Ga4Query, LongTextsAreCutAtTheBuffer) {
  UserLogIdentity identity{"1", "", "os", "l", "c"};
  const std::string query = Ga4Query(identity, "G-X", "SEO", "KV", "P", false, "C", "A", std::string(10000, 'x'));
  // However long the label is, the query stops at 4095 characters.
  EXPECT_EQ(4095u, query.size());
}

TEST(PercentEncoding, Ga4RuleAndValues) {
  // Letters, digits and !&'()*-.=_~ stay; a space is %20 and a slash %2f.
  EXPECT_EQ("a%20b%2fc&d=e!'()*-._~%23%2b%c3%a9", kv::util::EncodeGa4Query("a b/c&d=e!'()*-._~#+\xC3\xA9"));
  // An escape made by EscapeGa4Value passes once; a lone "%" is encoded.
  EXPECT_EQ("x%26y%25%252z", kv::util::EncodeGa4Query(kv::util::EscapeGa4Value("x&y%") + "%2z"));
  // Unlike the GA4 rule, EncodeQueryValue also encodes & and =, still with lowercase hex, and
  // keeps only - . _ ~ besides letters and digits.
  EXPECT_EQ("a%20b%2fc%26d%3de%25%c3%a9-._~", kv::util::EncodeQueryValue("a b/c&d=e%\xC3\xA9-._~"));
}

class Galog : public ::testing::Test {
 protected:
  std::string Path() const { return m_dir.path() + "/galog.json"; }
  kv::test::TempDir m_dir;
};

TEST_F(Galog, MissingFileIsANewDayAndIsCreated) {
  // Returns 1 when the stored date is missing or differs from the given one, and 0 when it
  // matches.
  EXPECT_EQ(1, UpdateGalogDay(Path(), {2026, 12, 16}));
  const Json::Value galog = ParseFile(Path());
  EXPECT_EQ(2026, galog["year"].asInt());
  EXPECT_EQ(12, galog["month"].asInt());
  EXPECT_EQ(16, galog["day"].asInt());
  EXPECT_EQ(0, UpdateGalogDay(Path(), {2026, 12, 16}));
}

TEST_F(Galog, YesterdayBecomesTodayAndOtherMembersStay) {
  WriteText(Path(), R"({"year": 2026, "month": 12, "day": 15, "version": "0.9.0.0", "keep": true})");
  EXPECT_EQ(1, UpdateGalogDay(Path(), {2026, 12, 16}));
  Json::Value galog = ParseFile(Path());
  EXPECT_EQ(16, galog["day"].asInt());
  EXPECT_EQ("0.9.0.0", galog["version"].asString());
  EXPECT_TRUE(galog["keep"].asBool());
  // The second start of the day leaves the file as it is.
  const auto before = std::filesystem::last_write_time(Path());
  EXPECT_EQ(0, UpdateGalogDay(Path(), {2026, 12, 16}));
  EXPECT_EQ(before, std::filesystem::last_write_time(Path()));
}

TEST_F(Galog, DamagedFileCountsAsEmptyAndIsRewritten) {
  // Cut-off JSON, an array, an empty file and a bare string are all treated as an empty object and
  // replaced.
  for (const char* damaged : {"{\"year\": 2026, \"mon", "[1, 2, 3]", "", "\"text\""}) {
    WriteText(Path(), damaged);
    EXPECT_EQ(1, UpdateGalogDay(Path(), {2026, 12, 16})) << damaged;
    EXPECT_EQ(16, ParseFile(Path())["day"].asInt()) << damaged;
  }
  // No temporary file is left behind.
  int files = 0;
  // Counting regular files shows that only galog.json remains after the four rewrites.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(1, files);
}

TEST_F(Galog, VersionIsBroughtUpToDate) {
  // A missing file is created holding just the version; an existing one keeps its date members.
  UpdateGalogVersion(Path(), "1.0.0.1");
  EXPECT_EQ("1.0.0.1", ParseFile(Path())["version"].asString());
  WriteText(Path(), R"({"year": 2026, "month": 12, "day": 16, "version": "0.9"})");
  UpdateGalogVersion(Path(), "1.0.0.1");
  const Json::Value galog = ParseFile(Path());
  EXPECT_EQ("1.0.0.1", galog["version"].asString());
  EXPECT_EQ(16, galog["day"].asInt());
}

TEST_F(Galog, UnwritableFolderKeepsTheFlag) {
  const std::string path = m_dir.path() + "/missing-folder/galog.json";
  // The new-day flag is still 1 even though the write failed, so the caller reports the day
  // although it could not be recorded.
  EXPECT_EQ(1, UpdateGalogDay(path, {2026, 12, 16}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
