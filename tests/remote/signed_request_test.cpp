/*
 * Checks the signed data-service URLs: each query is followed by verify=MD5(query + SignSuffix),
 * recomputed here with Md5Of, under a base read from kv_settings.ini in the temporary folder. The
 * fixture writes the endpoints and suffix before each test; tests that rewrite the settings or
 * kv_downloader.cfg rely on them being reread at every call. Also covered are log lines that show
 * the query but never the secret suffix, the built-in suffix fallback, and the 259-character
 * limits.
 */
#include "remote/signed_request.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "remote/lang_code.h"
#include "remote_test_support.h"

namespace {

using kv::remote::testing::LogCapture;
using kv::remote::testing::Md5Of;
using kv::remote::testing::TempDir;

// A fixed timestamp makes URLs and digests deterministic.
constexpr std::int64_t kT = 1765432100;
const std::string kSuffix = "AbCdEfGh12345678";

class SignedRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("kv_settings.ini",
              "[Endpoints]\nDataService=https://127.0.0.1:8441\nDataServiceTest=http://127.0.0.1:8442\n"
              "[DataService]\nSignSuffix=" + kSuffix + "\n");
  }
  TempDir dir;
};

TEST(LangCodeTest, EveryLanguageAndOutOfRangeValues) {
  const char* expected[] = {"en", "ja", "zh-cn", "es", "de", "fr", "ru", "pt", "ar", "it",
                            "zh-tw", "ko", "nl", "id", "tr", "hi", "th", "my", "se", "cz"};
  // Each of the values 0 to 19 is checked in enum order; values outside that range fall back to
  // "en".
  for (int i = 0; i < 20; ++i) EXPECT_EQ(expected[i], GetLangCode(static_cast<EnumLanguage>(i))) << i;
  EXPECT_EQ("en", GetLangCode(static_cast<EnumLanguage>(20)));
  EXPECT_EQ("en", GetLangCode(static_cast<EnumLanguage>(-1)));
}

TEST_F(SignedRequestTest, PrivacyUrlForAFixedTimestamp) {
  LogCapture log;
  const std::string query = "parent_pid=8946&timestamp=" + std::to_string(kT);
  const std::string digest = Md5Of(query + kSuffix);
  EXPECT_EQ("https://127.0.0.1:8441/api/v1/user_privacy_info?" + query + "&verify=" + digest,
            FuntionImpl::GetPrivacyUrl(8946, kT));
  EXPECT_TRUE(log.Contains(" TCP: " + query + "&verify=" + digest));
  // Mentions searches every captured line, so the suffix may appear nowhere in the log.
  EXPECT_FALSE(log.Mentions(kSuffix));
}

TEST_F(SignedRequestTest, BannerUrlForAFixedTimestamp) {
  LogCapture log;
  const std::string query = "lang_code=zh-tw&parent_pid=8946&timestamp=" + std::to_string(kT) + "&type=1";
  const std::string digest = Md5Of(query + kSuffix);
  EXPECT_EQ("https://127.0.0.1:8441/api/v1/banners?" + query + "&verify=" + digest,
            FuntionImpl::GetBannerPicUrl(8946, Lang_ChineseTraditional, kT));
  EXPECT_TRUE(log.Contains(" BAN: " + query + "&verify=" + digest));
  EXPECT_FALSE(log.Mentions(kSuffix));
}

TEST_F(SignedRequestTest, TimestampChangesTheDigestAndSameSecondGivesTheSameUrl) {
  EXPECT_EQ(FuntionImpl::GetPrivacyUrl(8946, kT), FuntionImpl::GetPrivacyUrl(8946, kT));
  const auto verifyOf = [](const std::string& url) { return url.substr(url.find("&verify=")); };
  EXPECT_NE(verifyOf(FuntionImpl::GetPrivacyUrl(8946, kT)), verifyOf(FuntionImpl::GetPrivacyUrl(8946, kT + 1)));
  // The current-time form carries the current time.
  const std::int64_t before = std::time(nullptr);
  const std::string now = FuntionImpl::GetPrivacyUrl(8946);
  const std::int64_t after = std::time(nullptr);
  bool matched = false;
  for (std::int64_t t = before; t <= after; ++t) matched = matched || now == FuntionImpl::GetPrivacyUrl(8946, t);
  EXPECT_TRUE(matched) << now;
}

TEST_F(SignedRequestTest, TestEnvSwitchesTheBaseAtTheNextCall) {
  dir.Write("kv_downloader.cfg", "[Settings]\nTestEnv=1\n");
  // rfind(prefix, 0) == 0 is a starts-with test; TestEnv=1 selects the DataServiceTest base, and
  // rewriting the file without it returns to DataService, so the choice is made per call.
  EXPECT_EQ(0u, FuntionImpl::GetBannerPicUrl(1, Lang_English, kT).rfind("http://127.0.0.1:8442/api/v1/banners?", 0));
  EXPECT_EQ(0u, FuntionImpl::GetPrivacyUrl(1, kT).rfind("http://127.0.0.1:8442/api/v1/user_privacy_info?", 0));
  dir.Write("kv_downloader.cfg", "[Settings]\n");
  EXPECT_EQ(0u, FuntionImpl::GetPrivacyUrl(1, kT).rfind("https://127.0.0.1:8441/", 0));
}

TEST_F(SignedRequestTest, BuiltInSuffixWhenTheSettingIsMissing) {
  dir.Write("kv_settings.ini", "[Endpoints]\nDataService=https://127.0.0.1:8441\n");
  // The expected digest uses whatever built-in suffix is returned, so only its length of 16 is
  // fixed here.
  const std::string suffix = kv::remote::DataServiceSignSuffix();
  EXPECT_EQ(16u, suffix.size());
  const std::string query = "parent_pid=5&timestamp=" + std::to_string(kT);
  EXPECT_EQ("https://127.0.0.1:8441/api/v1/user_privacy_info?" + query + "&verify=" + Md5Of(query + suffix),
            FuntionImpl::GetPrivacyUrl(5, kT));
}

TEST_F(SignedRequestTest, TextsLongerThanTheLimitAreRefusedWithALogLine) {
  LogCapture log;
  // A base that pushes the URL past 259 characters.
  dir.Write("kv_settings.ini", "[Endpoints]\nDataService=https://127.0.0.1:8441/" + std::string(200, 'a') +
                                   "\n[DataService]\nSignSuffix=" + kSuffix + "\n");
  EXPECT_EQ("", FuntionImpl::GetPrivacyUrl(8946, kT));
  EXPECT_EQ("", FuntionImpl::GetBannerPicUrl(8946, Lang_English, kT));
  EXPECT_FALSE(log.StartingWith(" Data service url too long: ").empty());

  // A suffix that pushes the signing text past 259 characters; the secret is never logged.
  const std::string longSuffix(250, 'Z');
  dir.Write("kv_settings.ini", "[Endpoints]\nDataService=https://127.0.0.1:8441\n[DataService]\nSignSuffix=" +
                                   longSuffix + "\n");
  EXPECT_EQ("", FuntionImpl::GetPrivacyUrl(8946, kT));
  EXPECT_FALSE(log.StartingWith(" Data service signing text too long: ").empty());
  EXPECT_FALSE(log.Mentions(longSuffix));
  // Just within the limit still signs.
  dir.Write("kv_settings.ini", "[Endpoints]\nDataService=https://h\n[DataService]\nSignSuffix=" +
                                   std::string(259 - 36, 'Y') + "\n");
  EXPECT_NE("", FuntionImpl::GetPrivacyUrl(8946, 1000000000)) << "signing text of exactly 259 characters";
  // An 11-digit timestamp makes the query 37 characters and the signing text 260, which is
  // refused.
  EXPECT_EQ("", FuntionImpl::GetPrivacyUrl(8946, 10000000000)) << "one character more";
}

}  // namespace
