// The identification tables and their Linux inputs.
#include "platform/os_locale.h"

#include "platform/registry.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using kv::platform::OsFacts;

// One expected mapping from a 16-bit language identifier to the installer's language enum,
// compared in the loop below against DefaultLanguageOf.
struct LanguageRow {
  std::uint16_t id;
  EnumLanguage language;
};

// The rows cover identifiers that map to their own language, regional variants that share one
// language (both Portuguese rows), and identifiers with no row, including zero, which all fall
// back to Lang_English.
TEST(DefaultLanguage, TableRowsAndUnlistedIdentifiers) {
  const LanguageRow rows[] = {
      {0x0C0A, Lang_Spanish},     // Spanish, modern sort
      {0x0418, Lang_English},     // Romanian is not an installer language
      {0x0416, Lang_Portuguese},  // Portuguese, Brazil
      {0x0816, Lang_Portuguese},
      {0x2C09, Lang_English},
      {0x0411, Lang_Japanese},
      {0x0804, Lang_ChineseSimplified},
      {0x0C04, Lang_ChineseTraditional},
      {0x1004, Lang_English},  // Chinese, Singapore: not in the table
      {0x500A, Lang_Spanish},
      {0x1407, Lang_German},
      {0x140C, Lang_French},
      {0x0812, Lang_Korean},
      {0x083E, Lang_Malay},
      {0x081D, Lang_Swedish},
      {0x0405, Lang_Czech},
      {0x0000, Lang_English},
  };
  for (const auto& row : rows) {
    // Printing the identifier in hex on failure names the failing row, which the loop alone would
    // not show.
    EXPECT_EQ(row.language, FuntionImpl::DefaultLanguageOf(row.id)) << std::hex << row.id;
  }
}

// Zero and 0x0400 have fixed names, and listed identifiers join language and region with an
// underscore. An identifier with no row yields its own lower-case four-digit hex spelling on both
// sides, so 0x0C1B gives "0x0c1b_0x0c1b".
TEST(UILanguageName, SpecialRowsNamedRowsAndUnknownIdentifiers) {
  const std::pair<std::uint16_t, const char*> rows[] = {
      {0x0000, "Neutral_Neutral"},
      {0x0400, "Default_Default"},
      {0x0414, "Norwegian_Norway (Bokm?l)"},  // the question mark is part of the name
      {0x0401, "Arabic_Saudi Arabia"},
      {0x042F, "Macedonian (FYROM)_Macedonian (FYROM)"},
      {0x0827, "Classic Lithuanian_Lithuania"},
      {0x3801, "Arabic_U.A.E."},
      {0x500A, "Spanish_Puerto Rico"},
      {0x0C1B, "0x0c1b_0x0c1b"},
      {0x0417, "0x0417_0x0417"},
  };
  for (const auto& [id, name] : rows) EXPECT_EQ(name, FuntionImpl::UILanguageNameOf(id)) << std::hex << id;
}

// The codeset after the dot is dropped, and "@euro" changes nothing, but "@latin" picks a
// different identifier for sr_RS. Matching ignores case, as "EN_us" shows, and es_US yields the
// same identifier as es_ES. C, POSIX, C.UTF-8 and the empty string all give 0x0409, while a
// language with no row gives zero.
TEST(LocaleMapping, PosixLocalesToWindowsIdentifiers) {
  const std::pair<const char*, std::uint16_t> rows[] = {
      {"es_ES.UTF-8", 0x0C0A},   {"ro_RO.UTF-8", 0x0418}, {"pt_BR", 0x0416},      {"pt_PT.UTF-8", 0x0816},
      {"en_GB.UTF-8@euro", 0x0809}, {"de_AT", 0x0C07},   {"zh_TW.UTF-8", 0x0404}, {"sr_RS@latin", 0x081A},
      {"sr_RS", 0x0C1A},         {"es_US.UTF-8", 0x0C0A}, {"EN_us", 0x0409},      {"nb_NO.UTF-8", 0x0414},
      {"C", 0x0409},             {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},    {"", 0x0409},
      {"eo", 0x0000},            {"ast_ES.UTF-8", 0x0000},
  };
  for (const auto& [locale, id] : rows) EXPECT_EQ(id, kv::platform::LangIdFromLocale(locale)) << locale;
}

// Only a two-letter territory is returned, upper-cased, so "de_de@euro" gives "DE". A numeric
// region such as 419, a locale with no territory, and the empty string all give "".
TEST(LocaleMapping, TerritoryIsTwoLetters) {
  EXPECT_EQ("GB", kv::platform::TerritoryFromLocale("en_GB.UTF-8"));
  EXPECT_EQ("DE", kv::platform::TerritoryFromLocale("de_de@euro"));
  EXPECT_EQ("", kv::platform::TerritoryFromLocale("es_419.UTF-8"));
  EXPECT_EQ("", kv::platform::TerritoryFromLocale("C.UTF-8"));
  EXPECT_EQ("", kv::platform::TerritoryFromLocale(""));
}

// PRETTY_NAME is used when present; otherwise NAME and VERSION are joined with their quotes
// stripped. ", Linux <release>" is appended only when a kernel release is given. With only a
// kernel the name is "Linux <release>", and with neither it is empty.
TEST(OsName, OsReleaseAndKernel) {
  const std::string debian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n";
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64",
            kv::platform::OsNameFromFacts(debian, "6.1.0-18-amd64"));
  EXPECT_EQ("Fedora 40", kv::platform::OsNameFromFacts("NAME=Fedora\nVERSION='40'\n", ""));
  EXPECT_EQ("Linux 6.1.0", kv::platform::OsNameFromFacts("", "6.1.0"));
  EXPECT_EQ("", kv::platform::OsNameFromFacts("", ""));
}

// Each test gets its own registry folder, so values written by one test are never seen by another.
// TearDown also clears the injected facts so they cannot leak into later tests.
class SystemIdentity : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KV_REGISTRY_ROOT", m_registry.path().c_str(), 1); }
  void TearDown() override {
    kv::platform::SetOsFactsForTesting(std::nullopt);
    unsetenv("KV_REGISTRY_ROOT");
  }
  kv::test::TempDir m_registry;
};

TEST_F(SystemIdentity, LookupsFollowTheLocale) {
  // The three OsFacts fields are positional: locale, os-release text and kernel release. Every
  // lookup below is derived from these injected facts.
  kv::platform::SetOsFactsForTesting(OsFacts{"es_MX.UTF-8", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"", "6.1"});
  EXPECT_EQ(Lang_Spanish, FuntionImpl::GetDefaultLanguage());
  EXPECT_EQ("Spanish_Mexico", FuntionImpl::GetUILanguageName());
  // The region comes back as a wide string, unlike the narrow names above.
  EXPECT_EQ(L"MX", FuntionImpl::GetSystemRegion());
  EXPECT_EQ("Debian GNU/Linux 12 (bookworm), Linux 6.1", FuntionImpl::GetOSName());

  kv::platform::SetOsFactsForTesting(OsFacts{"ro_RO.UTF-8", "", ""});
  // Romanian falls back to English as the installer language, yet its UI language name below is
  // still Romanian_Romania, so the two lookups answer from separate tables.
  EXPECT_EQ(Lang_English, FuntionImpl::GetDefaultLanguage());
  EXPECT_EQ("Romanian_Romania", FuntionImpl::GetUILanguageName());

  // A system without a location: an empty code.
  kv::platform::SetOsFactsForTesting(OsFacts{"C.UTF-8", "", ""});
  EXPECT_EQ(L"", FuntionImpl::GetSystemRegion());
}

TEST_F(SystemIdentity, Windows11IsDecidedByTheRecordedBuild) {
  using kv::platform::RegRoot;
  kv::platform::SetOsFactsForTesting(OsFacts{"en_US", "NAME=Linux", ""});
  // With no build recorded, the answer is false and GetOSName keeps using os-release.
  EXPECT_FALSE(FuntionImpl::IsWindows11());  // no key at all

  const std::wstring plain = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine, plain, L"CurrentBuildNumber", L"19045"));
  // 19045 is below the cutoff, so the name stays the os-release NAME.
  EXPECT_FALSE(FuntionImpl::IsWindows11());
  EXPECT_EQ("Linux", FuntionImpl::GetOSName());

  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine, plain, L"CurrentBuild", L"22000"));
  // A build of 22000 counts, and from then on GetOSName reports "Windows 11" instead of the
  // os-release NAME.
  EXPECT_TRUE(FuntionImpl::IsWindows11());
  EXPECT_EQ("Windows 11", FuntionImpl::GetOSName());

  // The WOW6432Node key is asked first and decides when it exists.
  const std::wstring wow = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion";
  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine, wow, L"CurrentBuild", L"21999"));
  // 21999 is one below the 22000 that passed just above, so the false result shows the plain key's
  // 22000 was not used.
  EXPECT_FALSE(FuntionImpl::IsWindows11());
}

}  // namespace
