// The installer's twenty interface languages: the per-language table, the code table of the
// language list, the language files of the skin archive, and the controller that keeps the main
// window's texts in the current language.
//
// The controller works on a window's paint manager (controls found by name) and the product
// configuration; it knows nothing of the main window class, which hands it a collapse callback
// and forwards the list's "itemselect" notification.
//
// Threading: everything runs on the UI thread, except LanguageController::Current(), which any
// thread may call (workers read the language for command lines, requests and events), and the
// table functions, which are thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/configure.h"
#include "platform/enum_language.h"
#include "ui/paint_manager.h"
#include "ui/ui_types.h"

namespace kv::ui {
class CComboUI;
}

namespace kv::app {

inline constexpr int kLanguageCount = 20;

// One row of the language table.
struct LanguageInfo {
  EnumLanguage value;
  const char* name;           // sent with the "SetLanguage" event
  const char* code;           // the list item's user data
  const char* file;           // below "language/" in the skin archive
  const char* licenseSource;  // the control whose text is the licence in this language
  int licenseBaseHeight;      // licence panel height less 170 (Chinese: see LicensePanelHeight)
  const char* captionFont;    // carousel caption face
  int bottomInset;            // top and bottom inset of layout_bottom_set
};

// The row of a valid language (0..19); values outside that range get English's row.
const LanguageInfo& LanguageInfoOf(EnumLanguage language);
// Per-value accessors that also define the out-of-range answers: name "English", base height
// 1765, font "Microsoft YaHei", inset 8.
std::string LanguageName(int language);
std::string LanguageFont(int language);
int LanguageBottomInset(int language);
// The fixed height of license_text_layout: base height + 170, with 1900 as Chinese's base when the
// site is one of the configuration's site group.
int LicensePanelHeight(int language, bool inSiteIdGroup);
// Whether the language is written right to left (Arabic).
bool IsRightToLeft(int language);
// "language/" + the language's file (English's for an out-of-range value).
std::string LanguageFilePath(EnumLanguage language);

// The code table ("en" -> 0 ... "cz" -> 19). A code not in the table gives English and is entered
// with that value, so it is known from then on. Thread-safe.
EnumLanguage LanguageFromCode(const std::string& code);
// Whether `code` is in the table (without entering it).
bool IsKnownLanguageCode(const std::string& code);

// One Label of a language file's section: the control name and its text.
struct LanguageLabel {
  std::string name;
  std::string text;
};
// The Labels of the section `page` ("install_page" or "message_page") of `language`'s file, in
// file order; std::nullopt when the file cannot be built from the skin archive or has no such
// section. Needs the toolkit's resource provider to be set (the skin archive).
std::optional<std::vector<LanguageLabel>> ReadLanguagePage(EnumLanguage language, const std::string& page);

// Gives the controls of `pm` the accessible names of a language page: a Label named
// "<control>_accname" names the image-only control <control>. True when `label` was one of them
// (found or not), so callers skip it as a text.
bool ApplyAccessibleName(kv::ui::CPaintManagerUI& pm, const LanguageLabel& label);

// Formats a text template of a language file with one number ("%0.f%%", "%.1fGB") or one text
// ("%s"): the first conversion takes the value, "%%" gives "%". Only the conversions f, F (number)
// and s (text) with flags, width and precision are formatted; anything else is kept as written,
// so a damaged language file can never read beyond the one argument.
std::string FormatTemplate(const std::string& templ, double value);
std::string FormatTemplate(const std::string& templ, const std::string& value);

// Removes from `combo` every item whose user data is not exactly one of `codes`, walking from the
// last item to the first. Nothing happens for a null list or an empty `codes`.
void FilterLanguageList(kv::ui::CComboUI* combo, const std::vector<std::wstring>& codes);

class LanguageController {
 public:
  // `pm` is the main window's paint manager (its controls are found by name at every call, so
  // missing controls are skipped one by one); `config` supplies Language_str and the two group
  // tests. Both must outlive the controller. The current language starts as English.
  LanguageController(kv::ui::CPaintManagerUI& pm, const CConfigure& config);

  // BindControls' step: filters language_combox by the configuration's Language_str list.
  void FilterList();

  // The first language: GetDefaultLanguage() (the system's interface language), brought into line
  // with the list by SelectItem, applied, then `collapse` (the window's ResizeForSettings(true,
  // true)) when set. Returns the language now current.
  EnumLanguage Init(const std::function<void()>& collapse = {});
  // The same, starting from `systemLanguage` instead of the system's (tests, and callers that
  // already know it).
  EnumLanguage InitFrom(EnumLanguage systemLanguage, const std::function<void()>& collapse = {});

  // Puts the list on the item of `language`, walking from the last item: the first item whose
  // known code maps to it. Without such an item the list goes to item 0 and the result is item
  // 0's language (English for an unknown code). An empty list gets no selection and the language
  // is returned unchanged; without a list nothing changes. Selecting a different item sends
  // "itemselect" to the window (which applies the language again through OnItemSelect).
  EnumLanguage SelectItem(EnumLanguage language);

  // Makes `language` current and re-texts the window: licence panel height, licence text (kept
  // when the language has no licence control), every install_page Label's text on the control of
  // that name (extra_text only in the downloader group), the progress and space templates, the
  // re-formatted space labels, and the bottom row inset. A missing language file changes no text
  // but still applies height, licence and inset. Never changes the window size.
  void Apply(EnumLanguage language);

  // The "itemselect" handler of the window: when `msg` comes from language_combox and an item is
  // selected, applies the language of that item's code. Returns true when it was the list.
  bool OnItemSelect(const kv::ui::TNotifyUI& msg);

  // The current language (any thread).
  EnumLanguage Current() const { return static_cast<EnumLanguage>(m_current.load()); }
  // The caption face of the current language (GetLanguageFont).
  std::string Font() const { return LanguageFont(Current()); }

  // Templates of the last applied language file (empty before the first Apply that found them).
  const std::string& ProgressTemplate() const { return m_progressTemplate; }
  const std::string& SpaceNeedTemplate() const { return m_spaceNeedTemplate; }
  const std::string& SpaceFreeTemplate() const { return m_spaceFreeTemplate; }

  // The free space shown by space_free, in gigabytes (0.0 until the window measured a folder).
  // Setting it re-formats space_free with the current template (once a language file gave one).
  void SetFreeGigabytes(double gigabytes);
  double FreeGigabytes() const { return m_freeGigabytes; }

 private:
  void ReformatSpaceLabels();

  kv::ui::CPaintManagerUI& m_pm;
  const CConfigure& m_config;
  std::atomic<int> m_current{Lang_English};
  std::string m_progressTemplate;
  std::string m_spaceNeedTemplate;
  std::string m_spaceFreeTemplate;
  double m_freeGigabytes = 0.0;
};

}  // namespace kv::app
