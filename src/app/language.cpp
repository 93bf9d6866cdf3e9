/*
 * Keeps a twenty-row language table and answers per-language questions from it, with fixed
 * fallback answers for numbers outside 0..19. It also keeps a mutex-guarded map from code to
 * language, built on first use from the table's codes. ReadLanguagePage builds a language file
 * with the UI builder and copies out the Labels of one section. FormatTemplate fills the single
 * number or text slot of such a label without handing the file's text to printf as a format.
 * LanguageController uses these on the UI thread: InitFrom selects the list item and applies it,
 * Apply re-texts the window, and OnItemSelect and SetFreeGigabytes come back through Apply or the
 * space labels.
 */
#include "app/language.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/os_locale.h"
#include "ui/builder.h"
#include "ui/container.h"
#include "ui/controls.h"
#include "util/log.h"

namespace kv::app {
namespace {

using kv::ui::CComboUI;
using kv::ui::CContainerUI;
using kv::ui::CControlUI;

// Licence sources 11 to 19 have no control in the shipped licence layout; those languages keep
// the licence text of the language before them.
const LanguageInfo kLanguages[kLanguageCount] = {
    {Lang_English, "English", "en", "language_english.xml", "license_english", 1370, "Microsoft YaHei", 16},
    {Lang_Japanese, "Japanese", "ja", "language_japanese.xml", "license_japanese", 1320, "Meiryo UI", 16},
    {Lang_ChineseSimplified, "Chinese", "zh-cn", "language_chinese.xml", "license_chinese", 1095, "Microsoft YaHei", 16},
    {Lang_Spanish, "Spanish", "es", "language_spanish.xml", "license_spanish", 1440, "Times New Roman", 8},
    {Lang_German, "German", "de", "language_german.xml", "license_german", 1485, "Times New Roman", 8},
    {Lang_French, "French", "fr", "language_french.xml", "license_french", 1410, "Times New Roman", 8},
    {Lang_Russian, "Russian", "ru", "language_russian.xml", "license_russian", 1445, "Times New Roman", 8},
    {Lang_Portuguese, "Portuguese", "pt", "language_portuguese.xml", "license_portuguese", 1295, "Times New Roman", 8},
    {Lang_Arabic, "Arabic", "ar", "language_arabic.xml", "license_arabic", 1195, "Times New Roman", 16},
    {Lang_Italian, "Italiano", "it", "language_italiano.xml", "license_italiano", 1345, "Times New Roman", 8},
    {Lang_ChineseTraditional, "ChineseTrad", "zh-tw", "language_chinesetrad.xml", "license_chinesetrad", 1095,
     "Microsoft YaHei", 16},
    {Lang_Korean, "Korean", "ko", "language_korean.xml", "license_korean", 1175, "batang", 16},
    // The Dutch file is spelled without the final "s" in the archive.
    {Lang_Dutch, "Nederlands", "nl", "language_nederland.xml", "license_nederlands", 1485, "Microsoft YaHei", 8},
    {Lang_Indonesian, "Indonesian", "id", "language_indonesian.xml", "license_indonesian", 1370, "Microsoft YaHei", 8},
    {Lang_Turkish, "Turkish", "tr", "language_turkish.xml", "license_turkish", 1370, "Microsoft YaHei", 8},
    {Lang_Hindi, "Hindi", "hi", "language_hindi.xml", "license_hindi", 1370, "Microsoft YaHei", 8},
    {Lang_Thai, "Thai", "th", "language_thai.xml", "license_thai", 1175, "Microsoft YaHei", 8},
    {Lang_Malay, "Malay", "my", "language_malay.xml", "license_malay", 1410, "Microsoft YaHei", 8},
    {Lang_Swedish, "Swedish", "se", "language_swedish.xml", "license_swedish", 1410, "Microsoft YaHei", 16},
    {Lang_Czech, "Czech", "cz", "language_czech.xml", "license_czech", 1410, "Microsoft YaHei", 8},
};

// Rows are indexed directly by the enum value, so every accessor checks this first; for example 20
// or -1 gets the fallback answer instead of reading past the table.
bool IsValid(int language) { return language >= 0 && language < kLanguageCount; }

// The licence panel is the base height plus the fixed part above and below the text.
constexpr int kLicensePanelExtra = 170;
// Replaces Chinese's row value 1095 when the site is in the configuration's site group, giving
// 1900 + 170 = 2070.
constexpr int kChineseSiteGroupBase = 1900;
// Base height for values outside the table, giving a panel of 1765 + 170 = 1935.
constexpr int kOutOfRangeBase = 1765;
constexpr int kOutOfRangeInset = 8;

// Guards the code table, which LanguageFromCode can grow; both code lookups hold it for the whole
// lookup.
std::mutex g_codeLock;
std::map<std::string, EnumLanguage>& CodeTable() {
  // Built once on first use from each row's code, so "en" maps to Lang_English and "cz" to
  // Lang_Czech; emplace keeps the first row if a code were repeated.
  static std::map<std::string, EnumLanguage> table = [] {
    std::map<std::string, EnumLanguage> t;
    for (const LanguageInfo& info : kLanguages) t.emplace(info.code, info.value);
    return t;
  }();
  return table;
}

// Parses one printf conversion at `pos` (just after '%'): flags, width, precision and the
// conversion letter. Returns the index after it, or npos when it is not a conversion we format.
std::size_t ParseConversion(const std::string& t, std::size_t pos, char& conv) {
  std::size_t i = pos;
  while (i < t.size() && (t[i] == '-' || t[i] == '+' || t[i] == ' ' || t[i] == '#' || t[i] == '0')) ++i;
  // Width takes at most three digits and precision at most two, so "%1234f" stops at the fourth
  // digit, which is not f, F or s, and the whole conversion is rejected.
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 3) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 2) ++i, ++digits;
  }
  // Any other letter, such as d, x or n, gives npos, and the caller then copies the '%' as plain
  // text.
  if (i < t.size() && (t[i] == 'f' || t[i] == 'F' || t[i] == 's')) {
    conv = t[i];
    return i + 1;
  }
  return std::string::npos;
}

// The language texts are data of the skin archive: they are never handed to printf as a format.
// Only a conversion we validated above is, rebuilt from its parsed characters, with its one value.
template <typename Format>
std::string FormatWith(const std::string& templ, bool numeric, Format format) {
  std::string out;
  // Only the first fitting conversion takes the value; in "%s of %s" with "a" the result is "a of
  // %s".
  bool used = false;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != '%') {
      out += templ[i];
      continue;
    }
    // "%%" becomes one '%' before any parsing and does not use up the one value.
    if (i + 1 < templ.size() && templ[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    char conv = 0;
    const std::size_t end = ParseConversion(templ, i + 1, conv);
    // The conversion must match the overload: s for text, f or F for a number; "%s" in a numeric
    // template is copied as written.
    const bool fits = end != std::string::npos && ((conv == 's') != numeric);
    // Only the '%' is emitted here, and the loop goes on from the next character, so the rest of a
    // rejected or extra conversion is copied literally.
    if (used || !fits) {
      out += templ[i];
      continue;
    }
    // The formatter gets exactly the slice from '%' through the letter, e.g. "%.1f" out of
    // "%.1fGB". Setting i to the letter lets the loop's ++i resume just after it.
    out += format(templ.substr(i, end - i));
    used = true;
    i = end - 1;
  }
  return out;
}

}  // namespace

const LanguageInfo& LanguageInfoOf(EnumLanguage language) {
  return kLanguages[IsValid(language) ? language : Lang_English];
}

std::string LanguageName(int language) { return IsValid(language) ? kLanguages[language].name : "English"; }

std::string LanguageFont(int language) {
  return IsValid(language) ? kLanguages[language].captionFont : "Microsoft YaHei";
}

int LanguageBottomInset(int language) {
  return IsValid(language) ? kLanguages[language].bottomInset : kOutOfRangeInset;
}

// For example, English gives 1370 + 170 = 1540. Simplified Chinese in the site group gives 1900 +
// 170 = 2070, whatever its row holds.
int LicensePanelHeight(int language, bool inSiteIdGroup) {
  int base = IsValid(language) ? kLanguages[language].licenseBaseHeight : kOutOfRangeBase;
  if (language == Lang_ChineseSimplified && inSiteIdGroup) base = kChineseSiteGroupBase;
  return base + kLicensePanelExtra;
}

bool IsRightToLeft(int language) { return language == Lang_Arabic; }

std::string LanguageFilePath(EnumLanguage language) {
  return std::string("language/") + LanguageInfoOf(language).file;
}

EnumLanguage LanguageFromCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(g_codeLock);
  auto& table = CodeTable();
  auto it = table.find(code);
  // A code that is not in the table is inserted as English under the lock, so a later
  // IsKnownLanguageCode for it answers true; the table only grows.
  if (it != table.end()) return it->second;
  table.emplace(code, Lang_English);
  return Lang_English;
}

bool IsKnownLanguageCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(g_codeLock);
  return CodeTable().count(code) != 0;
}

std::optional<std::vector<LanguageLabel>> ReadLanguagePage(EnumLanguage language, const std::string& page) {
  kv::ui::CDialogBuilder builder;
  // The built root is released when this returns, so only the copied name and text pairs leave the
  // function.
  std::unique_ptr<CControlUI> root(builder.Create(LanguageFilePath(language)));
  if (!root) {
    LOG(INFO) << " Language file not built: " << LanguageFilePath(language) << " " << builder.GetLastError();
    return std::nullopt;
  }
  auto* section = dynamic_cast<CContainerUI*>(root->FindSubControl(page));
  // A section that is missing, or is not a container, gives nullopt, the same as a file that
  // cannot be built.
  if (section == nullptr) return std::nullopt;
  std::vector<LanguageLabel> labels;
  for (CControlUI* item : section->Items()) {
    // Only children that expose the "Label" interface are kept, in the section's order; other
    // controls are skipped.
    if (item->GetInterface("Label") == nullptr) continue;
    labels.push_back({item->GetName(), item->GetText()});
  }
  return labels;
}

std::string FormatTemplate(const std::string& templ, double value) {
  return FormatWith(templ, true, [value](const std::string& conversion) {
    char buffer[512];
    // The validated conversion, e.g. "%0.f", is the whole format, given the one double; snprintf
    // cuts longer output to the buffer.
    std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
    return std::string(buffer);
  });
}

std::string FormatTemplate(const std::string& templ, const std::string& value) {
  return FormatWith(templ, false, [&value](const std::string& conversion) {
    // Width and precision of "%s" count bytes in printf; the values here are short label texts,
    // so the plain form is used and the text is inserted whole.
    (void)conversion;
    return value;
  });
}

void FilterLanguageList(CComboUI* combo, const std::vector<std::wstring>& codes) {
  if (combo == nullptr || codes.empty()) return;
  // Walks backwards so that RemoveAt(i) never shifts an index still to be visited; matching is
  // exact wide-string equality with each item's user data.
  for (int i = combo->GetCount() - 1; i >= 0; --i) {
    CControlUI* item = combo->GetItemAt(i);
    const std::wstring data = item->GetUserDataW();
    bool offered = false;
    for (const std::wstring& code : codes) {
      if (code == data) {
        offered = true;
        break;
      }
    }
    if (!offered) combo->RemoveAt(i);
  }
}

LanguageController::LanguageController(kv::ui::CPaintManagerUI& pm, const CConfigure& config)
    : m_pm(pm), m_config(config) {}

void LanguageController::FilterList() {
  FilterLanguageList(dynamic_cast<CComboUI*>(m_pm.FindControl("language_combox")), m_config.m_vecLanguageStr);
}

EnumLanguage LanguageController::Init(const std::function<void()>& collapse) {
  return InitFrom(FuntionImpl::GetDefaultLanguage(), collapse);
}

EnumLanguage LanguageController::InitFrom(EnumLanguage systemLanguage, const std::function<void()>& collapse) {
  const EnumLanguage language = SelectItem(systemLanguage);
  Apply(language);
  if (collapse) collapse();
  // Returns the value the last Apply stored, which is the selected language unless selecting the
  // item already applied another.
  return Current();
}

EnumLanguage LanguageController::SelectItem(EnumLanguage language) {
  auto* combo = dynamic_cast<CComboUI*>(m_pm.FindControl("language_combox"));
  if (combo == nullptr) return language;
  const int count = combo->GetCount();
  int chosen = -1;
  // The first match from the end wins, and only codes already known count. If no item matched by i
  // == 0, item 0 is chosen and its language replaces `language`. For example, Lang_Thai with the
  // list {en, ja} ends on item 0, English. An unknown code at item 0 is entered as English.
  for (int i = count - 1; i >= 0; --i) {
    const std::string code = combo->GetItemAt(i)->GetUserData();
    if (IsKnownLanguageCode(code) && LanguageFromCode(code) == language) {
      chosen = i;
      break;
    }
    if (i == 0) {
      // The system's language is not offered: the list's first item decides.
      chosen = 0;
      language = LanguageFromCode(code);
    }
  }
  // When the list is empty the loop never runs, and chosen stays -1.
  combo->SelectItem(chosen, false);
  return language;
}

bool ApplyAccessibleName(kv::ui::CPaintManagerUI& pm, const LanguageLabel& label) {
  static constexpr std::string_view kSuffix = "_accname";
  // The name must be longer than the suffix, so a label named only "_accname" is not taken as one;
  // "closebtn_accname" names the control "closebtn".
  if (label.name.size() <= kSuffix.size() || !label.name.ends_with(kSuffix)) return false;
  if (CControlUI* control = pm.FindControl(label.name.substr(0, label.name.size() - kSuffix.size()))) {
    control->SetAccessibleName(label.text);
  }
  return true;
}

void LanguageController::Apply(EnumLanguage language) {
  // Stored before any re-texting, so Current() already reports the new language during the rest of
  // Apply.
  m_current.store(language);

  if (CControlUI* panel = m_pm.FindControl("license_text_layout")) {
    panel->SetFixedHeight(LicensePanelHeight(language, m_config.InSiteIdGroup()));
  }
  // Only the first twenty languages have a licence source; the others keep what is shown.
  if (IsValid(language)) {
    // The control is looked up by the row's licenseSource name; if the layout lacks it,
    // license_text keeps what it showed.
    CControlUI* source = m_pm.FindControl(kLanguages[language].licenseSource);
    CControlUI* target = m_pm.FindControl("license_text");
    if (source != nullptr && target != nullptr) target->SetText(source->GetText());
  }

  if (auto labels = ReadLanguagePage(language, "install_page")) {
    const bool showExtra = m_config.InDownloaderIdGroup();
    // Walking last to first means that when a name appears twice, the entry earlier in the file is
    // written last and wins. The three templates are captured even when no control of that name
    // exists.
    for (auto it = labels->rbegin(); it != labels->rend(); ++it) {
      if (it->name == "install_label") m_progressTemplate = it->text;
      else if (it->name == "space_need") m_spaceNeedTemplate = it->text;
      else if (it->name == "space_free") m_spaceFreeTemplate = it->text;
      // A Label that names another control's accessible name is not also used as a text.
      if (ApplyAccessibleName(m_pm, *it)) continue;
      CControlUI* control = it->name.empty() ? nullptr : m_pm.FindControl(it->name);
      if (control == nullptr) continue;
      if (it->name == "extra_text" && !showExtra) continue;
      control->SetText(it->text);
    }
    // Runs only when the file was read, so a missing file leaves the old templates and space texts
    // in place.
    ReformatSpaceLabels();
  }

  if (auto* bottom = dynamic_cast<CContainerUI*>(m_pm.FindControl("layout_bottom_set"))) {
    const int inset = LanguageBottomInset(language);
    bottom->SetInset({0, inset, 0, inset});
  }
}

bool LanguageController::OnItemSelect(const kv::ui::TNotifyUI& msg) {
  // Any other sender returns false so the window can route it elsewhere; a sender named
  // language_combox that is not a combo still counts as handled.
  if (msg.pSender == nullptr || msg.pSender->GetName() != "language_combox") return false;
  auto* combo = dynamic_cast<CComboUI*>(msg.pSender);
  if (combo == nullptr) return true;
  CControlUI* item = combo->GetItemAt(combo->GetCurSel());
  // A null item at the current selection is skipped, and nothing is applied.
  if (item != nullptr) Apply(LanguageFromCode(item->GetUserData()));
  return true;
}

void LanguageController::SetFreeGigabytes(double gigabytes) {
  // The value is kept even before any template exists, so the first Apply that finds one formats
  // it through ReformatSpaceLabels.
  m_freeGigabytes = gigabytes;
  // Before a language file gave the template, the layout's own text stays.
  if (m_spaceFreeTemplate.empty()) return;
  if (CControlUI* label = m_pm.FindControl("space_free")) {
    label->SetText(FormatTemplate(m_spaceFreeTemplate, m_freeGigabytes));
  }
}

void LanguageController::ReformatSpaceLabels() {
  if (CControlUI* label = m_pm.FindControl("space_free")) {
    label->SetText(FormatTemplate(m_spaceFreeTemplate, m_freeGigabytes));
  }
  CControlUI* size = m_pm.FindControl("ProductSize");
  CControlUI* need = m_pm.FindControl("space_need");
  // space_need takes ProductSize's displayed text as its %s value; the template "Need %s" with
  // "1.2GB" gives "Need 1.2GB".
  if (size != nullptr && need != nullptr) need->SetText(FormatTemplate(m_spaceNeedTemplate, size->GetText()));
}

}  // namespace kv::app
