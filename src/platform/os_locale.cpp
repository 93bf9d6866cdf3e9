/*
 * Derives the system facts the installer reports: the interface language name, the default
 * installer language, the region and the OS name. CurrentOsFacts gathers the raw locale variable
 * and the os-release and kernel text on each call, or returns a test override guarded by a mutex.
 * SplitLocale normalises the locale, and kLocaleIds maps it to a numeric language identifier. That
 * identifier then indexes kLanguageNames for a display name, or kDefaultLanguages for the
 * installer language. GetOSName lets a registry-store build number, checked by IsWindows11, take
 * precedence over the os-release text.
 */
#include "platform/os_locale.h"

#include "platform/registry.h"
#include "util/log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>


namespace kv::platform {
namespace {

// One row of kLanguageNames: an identifier and the name reported for it, written as language,
// underscore, country.
struct LanguageName {
  std::uint16_t id;
  const char* name;
};

// The names of the interface languages, in ascending order of identifier. The "?" of the
// Norwegian name stands where the original text had a character the ANSI code page lacked; the
// receiving side has always seen it that way.
constexpr LanguageName kLanguageNames[] = {
    {0x0000, "Neutral_Neutral"},
    {0x0400, "Default_Default"},
    {0x0401, "Arabic_Saudi Arabia"},
    {0x0402, "Bulgarian_Bulgaria"},
    {0x0403, "Catalan_Spain"},
    {0x0404, "Chinese_Taiwan"},
    {0x0405, "Czech_Czech Republic"},
    {0x0406, "Danish_Denmark"},
    {0x0407, "German_Germany"},
    {0x0408, "Greek_Greece"},
    {0x0409, "English_United States"},
    {0x040A, "Spanish_Spain (Traditional sort)"},
    {0x040B, "Finnish_Finland"},
    {0x040C, "French_France"},
    {0x040D, "Hebrew_Israel"},
    {0x040E, "Hungarian_Hungary"},
    {0x040F, "Icelandic_Iceland"},
    {0x0410, "Italian_Italy"},
    {0x0411, "Japanese_Japan"},
    {0x0412, "Korean_Korea"},
    {0x0413, "Dutch_Netherlands"},
    {0x0414, "Norwegian_Norway (Bokm?l)"},
    {0x0415, "Polish_Poland"},
    {0x0416, "Portuguese_Brazil"},
    {0x0418, "Romanian_Romania"},
    {0x0419, "Russian_Russia"},
    {0x041A, "Croatian_Croatia"},
    {0x041B, "Slovak_Slovakia"},
    {0x041C, "Albanian_Albania"},
    {0x041D, "Swedish_Sweden"},
    {0x041E, "Thai_Thailand"},
    {0x041F, "Turkish_Turkey"},
    {0x0420, "Urdu_Pakistan"},
    {0x0421, "Indonesian_Indonesia (Bahasa)"},
    {0x0422, "Ukrainian_Ukraine"},
    {0x0423, "Belarusian_Belarus"},
    {0x0424, "Slovenian_Slovenia"},
    {0x0425, "Estonian_Estonia"},
    {0x0426, "Latvian_Latvia"},
    {0x0427, "Lithuanian_Lithuania"},
    {0x0429, "Farsi_Iran"},
    {0x042A, "Vietnamese_Viet Nam"},
    {0x042B, "Armenian_Armenia"},
    {0x042C, "Azeri_Azerbaijan (Latin)"},
    {0x042D, "Basque_Spain"},
    {0x042F, "Macedonian (FYROM)_Macedonian (FYROM)"},
    {0x0436, "Afrikaans_South Africa"},
    {0x0437, "Georgian_Georgia"},
    {0x0438, "Faeroese_Faeroe Islands"},
    {0x0439, "Hindi_India"},
    {0x043E, "Malay_Malaysia"},
    {0x043F, "Kazakh_Kazakstan"},
    {0x0440, "Kyrgyz_Kyrgyzstan"},
    {0x0441, "Swahili_Kenya"},
    {0x0443, "Uzbek_Uzbekistan (Latin)"},
    {0x0444, "Tatar_Tatarstan"},
    {0x0445, "Bengali_India"},
    {0x0446, "Punjabi_India (Gurmukhi script)"},
    {0x0447, "Gujarati_India"},
    {0x0448, "Oriya_India"},
    {0x0449, "Tamil_India"},
    {0x044A, "Telugu_India (Telugu script)"},
    {0x044B, "Kannada_India (Kannada script)"},
    {0x044C, "Malayalam_India"},
    {0x044D, "Assamese_India"},
    {0x044E, "Marathi_India"},
    {0x044F, "Sanskrit_India"},
    {0x0450, "Mongolian (Cyrillic)_Mongolia"},
    {0x0456, "Galician_Spain"},
    {0x0457, "Konkani_India"},
    {0x045A, "Syriac_Syria"},
    {0x0465, "Divehi_Maldives"},
    {0x0801, "Arabic_Iraq"},
    {0x0804, "Chinese_PRC"},
    {0x0807, "German_Switzerland"},
    {0x0809, "English_United Kingdom"},
    {0x080A, "Spanish_Mexico"},
    {0x080C, "French_Belgium"},
    {0x0810, "Italian_Switzerland"},
    {0x0813, "Dutch_Belgium"},
    {0x0814, "Norwegian_Norway (Nynorsk)"},
    {0x0816, "Portuguese_Portugal"},
    {0x081A, "Serbian_Serbia (Latin)"},
    {0x081D, "Swedish_Finland"},
    {0x0820, "Urdu_India"},
    {0x0827, "Classic Lithuanian_Lithuania"},
    {0x082C, "Azeri_Azerbaijan (Cyrillic)"},
    {0x083E, "Malay_Brunei Darussalam"},
    {0x0843, "Uzbek_Uzbekistan (Cyrillic)"},
    {0x0C01, "Arabic_Egypt"},
    {0x0C04, "Chinese_Hong Kong SAR"},
    {0x0C07, "German_Austria"},
    {0x0C09, "English_Australia"},
    {0x0C0A, "Spanish_Spain (International sort)"},
    {0x0C0C, "French_Canada"},
    {0x0C1A, "Serbian_Serbia (Cyrillic)"},
    {0x1001, "Arabic_Libya"},
    {0x1004, "Chinese_Singapore"},
    {0x1007, "German_Luxembourg"},
    {0x1009, "English_Canada"},
    {0x100A, "Spanish_Guatemala"},
    {0x100C, "French_Switzerland"},
    {0x1401, "Arabic_Algeria"},
    {0x1404, "Chinese_Macao SAR"},
    {0x1407, "German_Liechtenstein"},
    {0x1409, "English_New Zealand"},
    {0x140A, "Spanish_Costa Rica"},
    {0x140C, "French_Luxembourg"},
    {0x1801, "Arabic_Morocco"},
    {0x1809, "English_Ireland"},
    {0x180A, "Spanish_Panama"},
    {0x180C, "French_Monaco"},
    {0x1C01, "Arabic_Tunisia"},
    {0x1C09, "English_South Africa"},
    {0x1C0A, "Spanish_Dominican Republic"},
    {0x2001, "Arabic_Oman"},
    {0x2009, "English_Jamaica"},
    {0x200A, "Spanish_Venezuela"},
    {0x2401, "Arabic_Yemen"},
    {0x2409, "English_Caribbean"},
    {0x240A, "Spanish_Colombia"},
    {0x2801, "Arabic_Syria"},
    {0x2809, "English_Belize"},
    {0x280A, "Spanish_Peru"},
    {0x2C01, "Arabic_Jordan"},
    {0x2C09, "English_Trinidad"},
    {0x2C0A, "Spanish_Argentina"},
    {0x3001, "Arabic_Lebanon"},
    {0x3009, "English_Zimbabwe"},
    {0x300A, "Spanish_Ecuador"},
    {0x3401, "Arabic_Kuwait"},
    {0x3409, "English_Philippines"},
    {0x340A, "Spanish_Chile"},
    {0x3801, "Arabic_U.A.E."},
    {0x380A, "Spanish_Uruguay"},
    {0x3C01, "Arabic_Bahrain"},
    {0x3C0A, "Spanish_Paraguay"},
    {0x4001, "Arabic_Qatar"},
    {0x400A, "Spanish_Bolivia"},
    {0x440A, "Spanish_El Salvador"},
    {0x480A, "Spanish_Honduras"},
    {0x4C0A, "Spanish_Nicaragua"},
    {0x500A, "Spanish_Puerto Rico"},
};
// Pins the row count at 143, so adding or removing a name fails to compile until this number
// changes. UILanguageNameOf searches linearly and does not depend on the ascending order.
static_assert(std::size(kLanguageNames) == 143);

// Pairs an identifier with the installer language its users start in. DefaultLanguageOf takes the
// first matching row.
struct LanguageChoice {
  std::uint16_t id;
  EnumLanguage language;
};

// Which installer language each interface language starts with. Every identifier occurs once.
constexpr LanguageChoice kDefaultLanguages[] = {
    {0x0409, Lang_English}, {0x0809, Lang_English}, {0x0C09, Lang_English}, {0x1009, Lang_English},
    {0x1409, Lang_English}, {0x1809, Lang_English}, {0x1C09, Lang_English}, {0x2009, Lang_English},
    {0x2409, Lang_English}, {0x2809, Lang_English}, {0x2C09, Lang_English},
    {0x0411, Lang_Japanese},
    {0x0804, Lang_ChineseSimplified},
    {0x040A, Lang_Spanish}, {0x080A, Lang_Spanish}, {0x0C0A, Lang_Spanish}, {0x100A, Lang_Spanish},
    {0x140A, Lang_Spanish}, {0x180A, Lang_Spanish}, {0x1C0A, Lang_Spanish}, {0x200A, Lang_Spanish},
    {0x240A, Lang_Spanish}, {0x280A, Lang_Spanish}, {0x2C0A, Lang_Spanish}, {0x300A, Lang_Spanish},
    {0x340A, Lang_Spanish}, {0x380A, Lang_Spanish}, {0x3C0A, Lang_Spanish}, {0x400A, Lang_Spanish},
    {0x440A, Lang_Spanish}, {0x480A, Lang_Spanish}, {0x4C0A, Lang_Spanish}, {0x500A, Lang_Spanish},
    {0x0407, Lang_German}, {0x0807, Lang_German}, {0x0C07, Lang_German}, {0x1007, Lang_German},
    {0x1407, Lang_German},
    {0x040C, Lang_French}, {0x080C, Lang_French}, {0x0C0C, Lang_French}, {0x100C, Lang_French},
    {0x140C, Lang_French},
    {0x0419, Lang_Russian},
    {0x0816, Lang_Portuguese}, {0x0416, Lang_Portuguese},
    {0x0401, Lang_Arabic},
    {0x0410, Lang_Italian}, {0x0810, Lang_Italian},
    {0x0404, Lang_ChineseTraditional}, {0x0C04, Lang_ChineseTraditional},
    {0x0412, Lang_Korean}, {0x0812, Lang_Korean},
    {0x0413, Lang_Dutch}, {0x0813, Lang_Dutch},
    {0x0421, Lang_Indonesian},
    {0x041F, Lang_Turkish},
    {0x0439, Lang_Hindi},
    {0x041E, Lang_Thai},
    {0x083E, Lang_Malay}, {0x043E, Lang_Malay},
    {0x081D, Lang_Swedish}, {0x041D, Lang_Swedish},
    {0x0405, Lang_Czech},
};
// Pins the row count at 64 like the assert above. Any identifier without a row here falls back to
// Lang_English.
static_assert(std::size(kDefaultLanguages) == 64);

// LangIdFromLocale builds its keys in SplitLocale's case. Entries must therefore keep a lower-case
// language and an upper-case territory to ever match.
struct LocaleId {
  const char* locale;  // "ll_TT", "ll_TT@modifier", or "ll" for the language's main identifier
  std::uint16_t id;
};

// POSIX locale names and the Windows identifiers of the same language and country. The entries
// with only a language give the identifier used for that language in a country not listed.
constexpr LocaleId kLocaleIds[] = {
    {"af", 0x0436}, {"af_ZA", 0x0436},
    {"ar", 0x0401}, {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01}, {"ar_LY", 0x1001},
    {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001}, {"ar_YE", 0x2401},
    {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001}, {"ar_KW", 0x3401}, {"ar_AE", 0x3801},
    {"ar_BH", 0x3C01}, {"ar_QA", 0x4001},
    {"as", 0x044D}, {"as_IN", 0x044D},
    {"az", 0x042C}, {"az_AZ", 0x042C}, {"az_AZ@cyrillic", 0x082C},
    {"be", 0x0423}, {"be_BY", 0x0423},
    {"bg", 0x0402}, {"bg_BG", 0x0402},
    {"bn", 0x0445}, {"bn_IN", 0x0445},
    {"ca", 0x0403}, {"ca_ES", 0x0403},
    {"cs", 0x0405}, {"cs_CZ", 0x0405},
    {"da", 0x0406}, {"da_DK", 0x0406},
    {"de", 0x0407}, {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007},
    {"de_LI", 0x1407},
    {"dv", 0x0465}, {"dv_MV", 0x0465},
    {"el", 0x0408}, {"el_GR", 0x0408},
    {"en", 0x0409}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_JM", 0x2009}, {"en_AG", 0x2409},
    {"en_BZ", 0x2809}, {"en_TT", 0x2C09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409},
    {"es", 0x0C0A}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A},
    {"es_PA", 0x180A}, {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A},
    {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A},
    {"es_BO", 0x400A}, {"es_SV", 0x440A}, {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A},
    {"et", 0x0425}, {"et_EE", 0x0425},
    {"eu", 0x042D}, {"eu_ES", 0x042D},
    {"fa", 0x0429}, {"fa_IR", 0x0429},
    {"fi", 0x040B}, {"fi_FI", 0x040B},
    {"fo", 0x0438}, {"fo_FO", 0x0438},
    {"fr", 0x040C}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"fr_LU", 0x140C}, {"fr_MC", 0x180C},
    {"gl", 0x0456}, {"gl_ES", 0x0456},
    {"gu", 0x0447}, {"gu_IN", 0x0447},
    {"he", 0x040D}, {"he_IL", 0x040D},
    {"hi", 0x0439}, {"hi_IN", 0x0439},
    {"hr", 0x041A}, {"hr_HR", 0x041A},
    {"hu", 0x040E}, {"hu_HU", 0x040E},
    {"hy", 0x042B}, {"hy_AM", 0x042B},
    {"id", 0x0421}, {"id_ID", 0x0421},
    {"is", 0x040F}, {"is_IS", 0x040F},
    {"it", 0x0410}, {"it_IT", 0x0410}, {"it_CH", 0x0810},
    {"ja", 0x0411}, {"ja_JP", 0x0411},
    {"ka", 0x0437}, {"ka_GE", 0x0437},
    {"kk", 0x043F}, {"kk_KZ", 0x043F},
    {"kn", 0x044B}, {"kn_IN", 0x044B},
    {"ko", 0x0412}, {"ko_KR", 0x0412},
    {"kok", 0x0457}, {"kok_IN", 0x0457},
    {"ky", 0x0440}, {"ky_KG", 0x0440},
    {"lt", 0x0427}, {"lt_LT", 0x0427},
    {"lv", 0x0426}, {"lv_LV", 0x0426},
    {"mk", 0x042F}, {"mk_MK", 0x042F},
    {"ml", 0x044C}, {"ml_IN", 0x044C},
    {"mn", 0x0450}, {"mn_MN", 0x0450},
    {"mr", 0x044E}, {"mr_IN", 0x044E},
    {"ms", 0x043E}, {"ms_MY", 0x043E}, {"ms_BN", 0x083E},
    {"nb", 0x0414}, {"nb_NO", 0x0414}, {"no", 0x0414}, {"no_NO", 0x0414},
    {"nn", 0x0814}, {"nn_NO", 0x0814},
    {"nl", 0x0413}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"or", 0x0448}, {"or_IN", 0x0448},
    {"pa", 0x0446}, {"pa_IN", 0x0446},
    {"pl", 0x0415}, {"pl_PL", 0x0415},
    {"pt", 0x0416}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"ro", 0x0418}, {"ro_RO", 0x0418},
    {"ru", 0x0419}, {"ru_RU", 0x0419},
    {"sa", 0x044F}, {"sa_IN", 0x044F},
    {"sk", 0x041B}, {"sk_SK", 0x041B},
    {"sl", 0x0424}, {"sl_SI", 0x0424},
    {"sq", 0x041C}, {"sq_AL", 0x041C},
    {"sr", 0x0C1A}, {"sr_RS", 0x0C1A}, {"sr_RS@latin", 0x081A},
    {"sv", 0x041D}, {"sv_SE", 0x041D}, {"sv_FI", 0x081D},
    {"sw", 0x0441}, {"sw_KE", 0x0441},
    {"syr", 0x045A}, {"syr_SY", 0x045A},
    {"ta", 0x0449}, {"ta_IN", 0x0449},
    {"te", 0x044A}, {"te_IN", 0x044A},
    {"th", 0x041E}, {"th_TH", 0x041E},
    {"tr", 0x041F}, {"tr_TR", 0x041F},
    {"tt", 0x0444}, {"tt_RU", 0x0444},
    {"uk", 0x0422}, {"uk_UA", 0x0422},
    {"ur", 0x0420}, {"ur_PK", 0x0420}, {"ur_IN", 0x0820},
    {"uz", 0x0443}, {"uz_UZ", 0x0443}, {"uz_UZ@cyrillic", 0x0843},
    {"vi", 0x042A}, {"vi_VN", 0x042A},
    {"zh", 0x0804}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004},
    {"zh_MO", 0x1404},
};

// Guards g_factsOverride, which tests may set or clear while CurrentOsFacts reads it.
std::mutex g_factsMutex;
// When set, CurrentOsFacts returns a copy of this instead of reading the environment and files.
std::optional<OsFacts> g_factsOverride;

// A file that cannot be opened and an empty file both give an empty string. CurrentOsFacts relies
// on that to try the second os-release path.
std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Trailing whitespace is removed first, so the final substring copies only the kept part. An
// all-blank string becomes empty.
std::string TrimBlank(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  return s.substr(b);
}

// The normalised pieces of a locale string; any codeset after '.' is dropped.
struct LocaleParts {
  std::string language;   // lower case
  std::string territory;  // upper case as written (may be empty)
  std::string modifier;   // after "@" (may be empty)
};

// Splits "sr_rs.UTF-8@latin" into language "sr", territory "RS" and modifier "latin". The modifier
// is cut off first, then the codeset, then the territory at the first underscore. A string without
// '_' is all language.
LocaleParts SplitLocale(std::string_view locale) {
  LocaleParts parts;
  std::string_view rest = locale;
  if (const auto at = rest.find('@'); at != std::string_view::npos) {
    parts.modifier = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
  }
  // The POSIX form puts the codeset before the modifier, so the codeset can be cut only after the
  // modifier is gone.
  if (const auto dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  std::string_view language = rest;
  if (const auto us = rest.find('_'); us != std::string_view::npos) {
    language = rest.substr(0, us);
    parts.territory = std::string(rest.substr(us + 1));
  }
  // Language is lower-cased and territory upper-cased, so "EN_us" and "en_US" reach the same table
  // row.
  for (char c : language) parts.language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (char& c : parts.territory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return parts;
}

// Exact, case-sensitive linear search in which the first matching row wins, so a later duplicate
// key would never be reached.
std::optional<std::uint16_t> FindLocaleId(const std::string& key) {
  for (const auto& row : kLocaleIds) {
    if (key == row.locale) return row.id;
  }
  return std::nullopt;
}

// The value of one "KEY=value" line of os-release, with its quotes removed.
std::string OsReleaseValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = TrimBlank(line);
    // Only lines that begin with KEY= match, so asking for NAME does not pick up PRETTY_NAME. The
    // first matching line wins.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // Strips one pair of matching outer quotes, so NAME="Example OS" gives Example OS. Mismatched
    // quotes or a lone quote are kept as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  // A missing key gives an empty string, which OsNameFromFacts treats as absent.
  return {};
}

}  // namespace

// Nothing is cached: without an override, each call reads the environment and the files again.
OsFacts CurrentOsFacts() {
  {
    std::lock_guard<std::mutex> lock(g_factsMutex);
    // The lock is released before any file is read, so a slow read never holds up
    // SetOsFactsForTesting.
    if (g_factsOverride) return *g_factsOverride;
  }
  OsFacts facts;
  // The C library's precedence for the language of messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable is skipped like an unset one. If all three are empty, locale keeps its
    // default, and an empty locale maps to 0x0409 in LangIdFromLocale.
    if (value != nullptr && *value != '\0') {
      facts.locale = value;
      break;
    }
  }
  facts.osReleaseText = ReadWholeFile("/etc/os-release");
  // The second os-release location is used when the first is missing or empty.
  if (facts.osReleaseText.empty()) facts.osReleaseText = ReadWholeFile("/usr/lib/os-release");
  // Whitespace such as a trailing newline is trimmed from the kernel release.
  facts.kernelRelease = TrimBlank(ReadWholeFile("/proc/sys/kernel/osrelease"));
  return facts;
}

// Passing std::nullopt clears the override, so later calls read the real system again.
void SetOsFactsForTesting(std::optional<OsFacts> facts) {
  std::lock_guard<std::mutex> lock(g_factsMutex);
  g_factsOverride = std::move(facts);
}

// Tries the most specific key first. "az_AZ@cyrillic" gives 0x082C. For "de_BR" the territory key
// misses, and the bare "de" row gives 0x0407.
std::uint16_t LangIdFromLocale(std::string_view locale) {
  const LocaleParts parts = SplitLocale(locale);
  // C, POSIX and an empty language all count as 0x0409.
  if (parts.language.empty() || parts.language == "c" || parts.language == "posix") return 0x0409;
  if (!parts.territory.empty()) {
    std::string key = parts.language + "_" + parts.territory;
    if (!parts.modifier.empty()) {
      // A modifier without a row of its own is ignored, and the plain language_TERRITORY key is
      // tried next.
      if (auto id = FindLocaleId(key + "@" + parts.modifier)) return *id;
    }
    if (auto id = FindLocaleId(key)) return *id;
  }
  // This is also the only lookup for a locale without a territory, so "ja" gives 0x0411.
  if (auto id = FindLocaleId(parts.language)) return *id;
  // 0 has no row in kDefaultLanguages, so the installer language falls back to English. In
  // kLanguageNames it names the Neutral_Neutral row.
  return 0;
}

// Keeps the territory only when it is exactly two letters, so "pt_BR.UTF-8" gives "BR". "es_419"
// and a locale without a territory give an empty string.
std::string TerritoryFromLocale(std::string_view locale) {
  const LocaleParts parts = SplitLocale(locale);
  if (parts.territory.size() != 2 || !std::isalpha(static_cast<unsigned char>(parts.territory[0])) ||
      !std::isalpha(static_cast<unsigned char>(parts.territory[1]))) {
    return {};
  }
  return parts.territory;
}

// Builds "Example OS 2.0, Linux 6.1.0" from PRETTY_NAME alone when present, otherwise from NAME
// plus VERSION, with the kernel release after a comma. Missing pieces are left out, and with no
// os-release text and no kernel release the result is empty.
std::string OsNameFromFacts(const std::string& osReleaseText, const std::string& kernelRelease) {
  std::string name = OsReleaseValue(osReleaseText, "PRETTY_NAME");
  if (name.empty()) {
    name = OsReleaseValue(osReleaseText, "NAME");
    const std::string version = OsReleaseValue(osReleaseText, "VERSION");
    if (!name.empty() && !version.empty()) name += " " + version;
  }
  if (!kernelRelease.empty()) {
    if (!name.empty()) name += ", ";
    name += "Linux " + kernelRelease;
  }
  return name;
}

}  // namespace kv::platform

namespace FuntionImpl {

// Decides on the first key that has CurrentBuild, or failing that CurrentBuildNumber. The second
// key is consulted only when both values are missing from the first.
bool IsWindows11() {
  using kv::platform::RegRoot;
  static const std::wstring kKeys[] = {L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion",
                                       L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"};
  for (const auto& key : kKeys) {
    std::wstring build;
    if (!kv::platform::RegistryReadString(RegRoot::LocalMachine, key, L"CurrentBuild", build) &&
        !kv::platform::RegistryReadString(RegRoot::LocalMachine, key, L"CurrentBuildNumber", build)) {
      continue;
    }
    // The build is read like the C library's wcstol would: leading digits, anything after ignored.
    long number = 0;
    for (wchar_t c : build) {
      // Stops at the first non-digit, so "22631.1" reads as 22631. No digit is added once the
      // value passes 1000000, so it never exceeds 10000009.
      if (c < L'0' || c > L'9' || number > 1000000) break;
      number = number * 10 + (c - L'0');
    }
    // An empty or non-numeric value reads as 0 and gives false without trying the next key.
    return number >= 22000;
  }
  return false;
}

// The registry-store answer takes precedence over os-release and the kernel release.
std::string GetOSName() {
  if (IsWindows11()) return "Windows 11";
  const auto facts = kv::platform::CurrentOsFacts();
  return kv::platform::OsNameFromFacts(facts.osReleaseText, facts.kernelRelease);
}

// An unknown identifier is shown as its four-digit hex on both sides of an underscore, so 0x0812
// gives "0x0812_0x0812".
std::string UILanguageNameOf(std::uint16_t langId) {
  for (const auto& row : kv::platform::kLanguageNames) {
    if (row.id == langId) return row.name;
  }
  char text[16];
  std::snprintf(text, sizeof(text), "0x%.4x", static_cast<unsigned>(langId));
  return std::string(text) + "_" + text;
}

std::string GetUILanguageName() {
  return UILanguageNameOf(kv::platform::LangIdFromLocale(kv::platform::CurrentOsFacts().locale));
}

// 0x0C0A gives Lang_Spanish, while an identifier with no row, such as 0x0415, gives Lang_English.
EnumLanguage DefaultLanguageOf(std::uint16_t langId) {
  for (const auto& row : kv::platform::kDefaultLanguages) {
    if (row.id == langId) return row.language;
  }
  return Lang_English;
}

// Each call reads the locale through CurrentOsFacts again, so a test override applies here too.
EnumLanguage GetDefaultLanguage() {
  return DefaultLanguageOf(kv::platform::LangIdFromLocale(kv::platform::CurrentOsFacts().locale));
}

// The code has at most two chars, which are widened one by one. An unusable territory gives an
// empty string and is logged as such.
std::wstring GetSystemRegion() {
  const std::string code = kv::platform::TerritoryFromLocale(kv::platform::CurrentOsFacts().locale);
  LOG(INFO) << " System Region info is : " << code;
  return std::wstring(code.begin(), code.end());
}

}  // namespace FuntionImpl
