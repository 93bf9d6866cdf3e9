/*
 * Tests IsNotSupport, which compares the forbidden-country list with two sources: the country a
 * geolocation service gives for the IP address, and the region in the OS locale. A VendorSim
 * answers the /json/ lookup, while SetRegion fakes the locale through SetOsFactsForTesting. The
 * tests cover a table of list, lookup and region cases, reuse of a stored country code, concurrent
 * callers, the SkipLimit setting, and the Base64 endpoint setting. A last test checks DecodeBase64
 * on its own.
 */
#include "remote/country_restriction.h"

#include <gtest/gtest.h>

#include "common/vendor_sim.h"
#include "net/libcurl_tool.h"
#include "remote_test_support.h"
#include "platform/os_locale.h"

namespace {

using kv::remote::testing::Base64Of;
using kv::remote::testing::FakeWindow;
using kv::remote::testing::LogCapture;
using kv::remote::testing::TempDir;
using kv::test::VendorSim;

// The user's region setting as the locale gives it ("" for none).
void SetRegion(const std::string& territory) {
  kv::platform::OsFacts facts;
  // "C" carries no territory, and the form en_XX.UTF-8 carries XX as the region.
  facts.locale = territory.empty() ? "C" : "en_" + territory + ".UTF-8";
  kv::platform::SetOsFactsForTesting(facts);
}

class CountryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::net::TransferTimeouts t;
    t.stringTotalMs = 2000;
    kv::net::SetTransferTimeoutsForTesting(t);
    ASSERT_TRUE(sim.Started()) << sim.StartError();
    ASSERT_TRUE(sim.WriteSettingsFile(dir.Path(), false));
    SetRegion("");
  }
  // Passing nullopt stops the faked locale from reaching later tests.
  void TearDown() override {
    kv::net::ResetTransferTimeouts();
    kv::platform::SetOsFactsForTesting(std::nullopt);
  }
  // Replaces the scenario, so any earlier path overrides are dropped as well.
  void Geo(const std::string& code) { sim.SetScenario(R"({"geo": {"countryCode": ")" + code + R"("}})"); }
  // Counts every geolocation request since the last ClearRequests, failed ones included.
  std::size_t Lookups() const { return sim.RequestsTo("/json/").size(); }

  TempDir dir;
  VendorSim sim{"{}", false};
  FakeWindow window{L"/nonexistent"};
  LogCapture log;
};

// The limit line reports two flags: first whether the IP country is listed, then whether the
// region is listed. For example, FR by IP with a US region gives "0, 1". With an empty list, a
// lookup happens only when always is true. An unreachable service gives false with no limit line
// even for a listed region, while a non-JSON answer still lets the region decide.
TEST_F(CountryTest, RestrictionTable) {
  struct Case {
    const char* name;
    std::vector<std::wstring> forbid;
    bool always;
    const char* geo;        // nullptr: the service is unreachable; "!": it answers a non-JSON page
    const char* region;
    bool restricted;
    std::size_t lookups;
    const char* limitLine;  // the " Limit result is : " line, nullptr when none
  } cases[] = {
      {"empty list, start-up: no request", {}, false, "US", "US", false, 0, nullptr},
      {"empty list, always: lookup made", {}, true, "GB", "", false, 1, " Limit result is : 0, 0"},
      {"IP country listed", {L"US", L"GB"}, false, "GB", "", true, 1, " Limit result is : 1, 0"},
      {"IP and region listed", {L"US", L"GB"}, false, "GB", "US", true, 1, " Limit result is : 1, 1"},
      {"region listed only", {L"US", L"GB"}, false, "FR", "US", true, 1, " Limit result is : 0, 1"},
      {"neither listed", {L"US", L"GB"}, false, "FR", "DE", false, 1, " Limit result is : 0, 0"},
      {"comparison is case-sensitive", {L"gb"}, false, "GB", "", false, 1, " Limit result is : 0, 0"},
      {"unreachable service, listed region", {L"US"}, false, nullptr, "US", false, 0, nullptr},
      {"non-JSON answer, listed region", {L"US"}, false, "!", "US", true, 1, " Limit result is : 0, 1"},
      {"non-JSON answer, region not listed", {L"US"}, false, "!", "FR", false, 1, " Limit result is : 0, 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow w{L"/nonexistent"};
    w.config.m_vecForbidCountries = c.forbid;
    // The shared simulator and its settings outlive each case, so requests are cleared and a fresh
    // window and log are used for every row.
    sim.ClearRequests();
    LogCapture caseLog;
    if (c.geo == nullptr) {
      // Port 1 has no listener, which makes the lookup fail to connect.
      dir.Write("kv_settings.ini", "[Endpoints]\nGeoJson=http://127.0.0.1:1\n");
    } else {
      // Rewritten because an earlier unreachable row replaced the settings file.
      ASSERT_TRUE(sim.WriteSettingsFile(dir.Path(), false));
      if (std::string(c.geo) == "!") {
        sim.SetScenario(R"({"paths": {"/json/": {"garbage": true}}})");
      } else {
        Geo(c.geo);
      }
    }
    SetRegion(c.region);
    EXPECT_EQ(c.restricted, kv::remote::IsNotSupport(w, c.always));
    EXPECT_EQ(c.lookups, Lookups());
    if (c.limitLine != nullptr) {
      EXPECT_TRUE(caseLog.Contains(c.limitLine));
    } else {
      EXPECT_TRUE(caseLog.StartingWith(" Limit result is : ").empty());
    }
    if (c.geo == nullptr) {
      EXPECT_FALSE(caseLog.StartingWith("Get IP address ret: ").empty());
    }
    if (c.geo != nullptr && std::string(c.geo) == "!") {
      EXPECT_TRUE(caseLog.Contains("IP address parse fail"));
    }
  }
}

// The failed first lookup stores no code and answers false. The second call looks the country up
// again and stores GB, and the third reuses GB even with always set and FR now served. Lookups is
// 1 because the failed attempt went to port 1, not to the simulator.
TEST_F(CountryTest, StoredCodeIsReusedAndAFailedLookupIsRetried) {
  window.config.m_vecForbidCountries = {L"GB"};
  dir.Write("kv_settings.ini", "[Endpoints]\nGeoJson=http://127.0.0.1:1\n");
  EXPECT_FALSE(kv::remote::IsNotSupport(window, false));
  EXPECT_EQ(L"", window.country.Get());

  ASSERT_TRUE(sim.WriteSettingsFile(dir.Path(), false));
  Geo("GB");
  EXPECT_TRUE(kv::remote::IsNotSupport(window, false));
  EXPECT_EQ(L"GB", window.country.Get());
  EXPECT_TRUE(log.Contains("current country code : GB"));
  EXPECT_TRUE(log.Contains("IP address parse success"));
  Geo("FR");
  EXPECT_TRUE(kv::remote::IsNotSupport(window, true));
  EXPECT_EQ(1u, Lookups());
}

// The reply stalls for 0.3 s so that all four threads overlap, yet only one lookup reaches the
// server and every caller sees its GB answer.
TEST_F(CountryTest, ConcurrentCallersMakeOneLookup) {
  window.config.m_vecForbidCountries = {L"GB"};
  sim.SetScenario(R"({"geo": {"countryCode": "GB"}, "paths": {"/json/": {"body": "{\"countryCode\":\"GB\"}",
                      "stall_seconds": 0.3}}})");
  std::vector<std::thread> threads;
  std::atomic<int> restricted{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { restricted += kv::remote::IsNotSupport(window, true) ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(4, restricted.load());
  EXPECT_EQ(1u, Lookups());
}

// SkipLimit=1 returns false before any lookup, even though both the IP country and the region are
// listed.
TEST_F(CountryTest, SkipLimitAnswersFalseWithoutARequest) {
  dir.Write("kv_downloader.cfg", "[Settings]\nSkipLimit=1\n");
  window.config.m_vecForbidCountries = {L"US"};
  SetRegion("US");
  Geo("US");
  EXPECT_FALSE(kv::remote::IsNotSupport(window, true));
  EXPECT_EQ(0u, Lookups());
}

TEST_F(CountryTest, GeolocationEndpointFromItsBase64Setting) {
  window.config.m_vecForbidCountries = {L"GB"};
  sim.SetScenario(R"({"paths": {"/other/json/": {"body": "{\"countryCode\":\"GB\"}"}}})");
  ASSERT_TRUE(sim.WriteSettingsFile(dir.Path(), false,
                                    "[Endpoints]\nGeoJsonBase64=" + Base64Of(sim.HttpBase() + "/other/json/") + "\n"));
  EXPECT_EQ(sim.HttpBase() + "/other/json/", kv::remote::GeoJsonEndpointUrl());
  EXPECT_TRUE(kv::remote::IsNotSupport(window, false));
  EXPECT_EQ(1u, sim.RequestsTo("/other/json/").size());

  // A setting that is not Base64 of an http(s) URL falls back to the plain endpoint, with a line.
  ASSERT_TRUE(sim.WriteSettingsFile(dir.Path(), false, "[Endpoints]\nGeoJsonBase64=" + Base64Of("file:///etc/x") + "\n"));
  EXPECT_EQ(sim.HttpBase() + "/json/", kv::remote::GeoJsonEndpointUrl());
  EXPECT_TRUE(log.Contains(" GeoJsonBase64 setting is not a Base64 http(s) URL"));
}

TEST(Base64Test, DecodesStandardTextAndRefusesTheRest) {
  std::string out;
  // The empty string is skipped because DecodeBase64 refuses empty input, as the next loop checks.
  for (const std::string plain : {"", "a", "ab", "abc", "abcd", "http://127.0.0.1:8080/json/"}) {
    if (plain.empty()) continue;
    ASSERT_TRUE(kv::remote::DecodeBase64(Base64Of(plain), out)) << plain;
    EXPECT_EQ(plain, out);
  }
  // Refused inputs here: empty, a length that is not a multiple of four, a character outside the
  // alphabet, an inner space, and a trailing newline.
  for (const std::string bad : {"", "abc", "ab!d", "YW Jj", "YWJj\n"}) EXPECT_FALSE(kv::remote::DecodeBase64(bad, out)) << bad;
}

}  // namespace
