// The interface languages on the real skin archive, headless: the language table, the list, the
// start language from the system locale and what applying a language does to the main window.
#include "app/language.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "config/configure.h"
#include "config/label_source.h"
#include "platform/skin_resource.h"
#include "telemetry/os_locale.h"
#include "ui/ui.h"

namespace {

using namespace kv::ui;
using kv::app::LanguageController;

// The main window's layout, with toolkit bases standing in for the installer's custom controls,
// and its list's "itemselect" routed to the controller as the installer window routes it.
class MainLayoutWindow : public WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "KV_Language_Test"; }
  std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
  CControlUI* CreateControl(const std::string& tag) override {
    if (tag == "ControlEx") return new CControlUI;
    if (tag == "OptionEx") return new COptionUI;
    if (tag == "ProgressEx") return new CProgressUI;
    return nullptr;
  }
  // Must be called after Create and before any item is picked, because only this handler passes a
  // list selection on to the controller; itemSelects counts how many selections reached it.
  void Bind(LanguageController* controller) {
    AddNotifyHandler("itemselect", [this, controller](TNotifyUI& msg) {
      ++itemSelects;
      controller->OnItemSelect(msg);
    });
  }
  // A missing control yields a marker naming it instead of an empty string, so an expectation of
  // "" fails rather than passing by accident when the layout lacks the control.
  std::string Text(const std::string& name) const {
    CControlUI* c = FindControl(name);
    return c ? c->GetText() : "<missing " + name + ">";
  }
  CComboUI* List() const { return FindControl<CComboUI>("language_combox"); }
  // Linear search over the list items by their user data, which holds the language code; -1 when
  // no item carries the code.
  int IndexOf(const std::string& code) const {
    for (int i = 0; i < List()->GetCount(); ++i) {
      if (List()->GetItemAt(i)->GetUserData() == code) return i;
    }
    return -1;
  }
  int itemSelects = 0;
};

class LanguageTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: every window created afterwards loads its layout from the
  // embedded skin archive set here.
  static void SetUpTestSuite() {
    InitHeadless();
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  }
  // Order matters: labels load before the configuration reads them, the window exists before the
  // controller takes its paint manager, and the handler is bound before FilterList trims the list
  // to the offered languages.
  void SetUp() override {
    kv::config::XmlLabelSource labels;
    ASSERT_TRUE(kv::config::LoadEmbeddedLabels(labels));
    config.LoadStartupSettings(labels);
    ASSERT_TRUE(window.Create(nullptr, "language test"));
    controller = std::make_unique<LanguageController>(window.GetPaintManager(), config);
    window.Bind(controller.get());
    controller->FilterList();
  }
  // Clears the faked system facts so a locale forced by one test cannot reach the next.
  void TearDown() override { kv::telemetry::SetOsFactsForTesting(std::nullopt); }

  // Picks an item of the list by its code, as a user choosing it would.
  void Pick(const std::string& code) {
    // An ASSERT inside a void helper only returns from the helper, so the calling test goes on;
    // SelectItem raises itemselect, which the bound handler forwards to the controller.
    const int index = window.IndexOf(code);
    ASSERT_GE(index, 0) << code;
    window.List()->SelectItem(index);
  }
  int LicenceHeight() { return window.FindControl("license_text_layout")->GetFixedHeight(); }
  Rect BottomInset() { return window.FindControl<CContainerUI>("layout_bottom_set")->GetInset(); }

  // Built in declaration order, config, then window, then the controller that refers to both, and
  // destroyed in reverse.
  CConfigure config;
  MainLayoutWindow window;
  std::unique_ptr<LanguageController> controller;
};

TEST_F(LanguageTest, ListKeepsTheOfferedFifteenInLayoutOrder) {
  std::vector<std::string> codes;
  // The order comes from the layout after filtering, so this checks both which codes survive and
  // their sequence.
  for (int i = 0; i < window.List()->GetCount(); ++i) codes.push_back(window.List()->GetItemAt(i)->GetUserData());
  EXPECT_EQ(codes, (std::vector<std::string>{"en", "ja", "zh-cn", "es", "de", "fr", "ru", "pt", "ar", "it", "zh-tw",
                                             "ko", "nl", "tr", "th"}));
}

TEST_F(LanguageTest, StartLanguageFollowsTheSystemLocaleAndTheList) {
  struct Case {
    const char* locale;
    EnumLanguage expected;
    const char* listText;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", Lang_ChineseSimplified, "简体中文"},  // 0x0804
      {"sv_SE.UTF-8", Lang_English, "English"},            // 0x041D: Swedish is not offered
      {"sv_FI.UTF-8", Lang_English, "English"},            // 0x081D
      {"pl_PL.UTF-8", Lang_English, "English"},            // 0x0415: not mapped
      {"de_DE.UTF-8", Lang_German, "Deutsch"},
      {"ko_KR.UTF-8", Lang_Korean, "한국어"},
  };
  // The same controller is initialised again for each locale, and each Init must pick the
  // language, show its name in the list and run the callback exactly once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    kv::telemetry::SetOsFactsForTesting(kv::telemetry::OsFacts{c.locale, "", ""});
    int collapses = 0;
    EXPECT_EQ(controller->Init([&] { ++collapses; }), c.expected);
    EXPECT_EQ(controller->Current(), c.expected);
    EXPECT_EQ(window.List()->GetText(), c.listText);
    EXPECT_EQ(collapses, 1);
  }
}

TEST_F(LanguageTest, PickingALanguageSetsInsetLicenceHeightAndTexts) {
  // German against English traces the per-language values: bottom inset 8 against 16, licence
  // height 1655 against 1540, plus the texts and font.
  controller->InitFrom(Lang_English);
  Pick("de");
  EXPECT_EQ(controller->Current(), Lang_German);
  EXPECT_EQ(BottomInset(), (Rect{0, 8, 0, 8}));
  EXPECT_EQ(LicenceHeight(), 1655);
  EXPECT_EQ(window.Text("install_btn"), "Installieren");
  EXPECT_EQ(window.Text("license_text"), window.Text("license_german"));
  EXPECT_EQ(controller->Font(), "Times New Roman");

  Pick("en");
  EXPECT_EQ(controller->Current(), Lang_English);
  EXPECT_EQ(BottomInset(), (Rect{0, 16, 0, 16}));
  EXPECT_EQ(LicenceHeight(), 1540);
  EXPECT_EQ(window.Text("install_btn"), "Install");
  EXPECT_EQ(window.Text("select_language_text"), "Select Language : ");
  EXPECT_EQ(window.Text("license_text"), window.Text("license_english"));
  // The progress template keeps its placeholder for FormatTemplate to fill later.
  EXPECT_NE(controller->ProgressTemplate().find("%0.f%%"), std::string::npos);
  EXPECT_EQ(controller->SpaceFreeTemplate(), "Space available : %.1fGB");
  // The space labels are re-formatted at once; nothing was measured yet.
  EXPECT_EQ(window.Text("space_free"), "Space available : 0.0GB");
  EXPECT_EQ(window.Text("space_need"), "Space required : 2.3M");
  // 12.345 through %.1f gives 12.3, and the label is rewritten as soon as the value is set.
  controller->SetFreeGigabytes(12.345);
  EXPECT_EQ(window.Text("space_free"), "Space available : 12.3GB");
}

// Korean has no licence of its own here, so the German text stays; its height is 1175 plus the
// same 170 the other expected heights add.
TEST_F(LanguageTest, KoreanKeepsThePreviousLicenceAndUsesBatang) {
  controller->InitFrom(Lang_English);
  Pick("de");
  const std::string german = window.Text("license_text");
  ASSERT_FALSE(german.empty());
  Pick("ko");
  EXPECT_EQ(controller->Current(), Lang_Korean);
  EXPECT_EQ(window.Text("license_text"), german);
  EXPECT_EQ(controller->Font(), "batang");
  EXPECT_EQ(LicenceHeight(), 1175 + 170);
  EXPECT_EQ(BottomInset(), (Rect{0, 16, 0, 16}));
}

// With the default downloader id every language leaves extra_text empty; id 67 makes English carry
// a data-corruption notice.
TEST_F(LanguageTest, ExtraTextOnlyInTheDownloaderGroup) {
  for (int l = 0; l < kv::app::kLanguageCount; ++l) {
    controller->Apply(static_cast<EnumLanguage>(l));
    EXPECT_EQ(window.Text("extra_text"), "") << l;
  }
  config.m_nDownloaderId = 67;
  controller->Apply(Lang_English);
  EXPECT_NE(window.Text("extra_text").find("data corruption"), std::string::npos);
}

TEST_F(LanguageTest, ChineseLicenceIsTallerForTheSiteGroup) {
  controller->Apply(Lang_ChineseSimplified);
  EXPECT_EQ(LicenceHeight(), 1095 + 170);
  // Site id 54 raises the Simplified Chinese licence from 1095 to 1900 before the 170 is added.
  config.m_nSiteId = 54;
  controller->Apply(Lang_ChineseSimplified);
  EXPECT_EQ(LicenceHeight(), 1900 + 170);
  controller->Apply(Lang_ChineseTraditional);  // the site group changes only Simplified Chinese
  EXPECT_EQ(LicenceHeight(), 1095 + 170);
}

TEST_F(LanguageTest, EveryLanguageFileReTextsTheWindow) {
  for (int l = 0; l < kv::app::kLanguageCount; ++l) {
    const auto language = static_cast<EnumLanguage>(l);
    auto labels = kv::app::ReadLanguagePage(language, "install_page");
    ASSERT_TRUE(labels) << l;
    controller->Apply(language);
    for (const auto& label : *labels) {
      // These labels are formatted or filled by the controller itself, and names absent from the
      // layout are skipped; every other label must match its language file exactly.
      if (label.name == "extra_text" || label.name == "space_free" || label.name == "space_need") continue;
      if (window.FindControl(label.name) == nullptr) continue;
      EXPECT_EQ(window.Text(label.name), label.text) << l << " " << label.name;
    }
  }
}

TEST_F(LanguageTest, BrokenLanguageFilesLeaveTextsButNotTheLayout) {
  controller->InitFrom(Lang_English);
  const std::string install = window.Text("install_btn");
  // A skin whose German file has no install_page and which has no Russian file at all.
  kv::test::TempDir skin("kv-lang");
  // The folder skin has a German file without install_page and no Russian file at all.
  std::filesystem::create_directories(skin.path() + "/language");
  std::ofstream(skin.path() + "/language/language_german.xml")
      << "<VerticalLayout><VerticalLayout name=\"message_page\" /></VerticalLayout>";
  // The destructor puts the embedded archive back even when an assertion leaves the test early, so
  // later tests read the real skin again.
  struct RestoreArchive {
    ~RestoreArchive() { CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize()); }
  } restore;
  SetResourceProvider(std::make_shared<FolderResourceProvider>(skin.path()));
  for (EnumLanguage language : {Lang_German, Lang_Russian}) {
    SCOPED_TRACE(language);
    // Missing texts leave the English wording in place, yet the current language, inset, licence
    // height and licence choice still change.
    controller->Apply(language);
    EXPECT_EQ(controller->Current(), language);
    EXPECT_EQ(window.Text("install_btn"), install);
    EXPECT_EQ(BottomInset(), (Rect{0, 8, 0, 8}));
    // German keeps 1655 while Russian gets 1445 plus 170.
    EXPECT_EQ(LicenceHeight(), language == Lang_German ? 1655 : 1445 + 170);
    EXPECT_EQ(window.Text("license_text"),
              window.Text(language == Lang_German ? "license_german" : "license_russian"));
  }
  // A missing page counts as failure, while a page that exists is found even though it holds no
  // labels.
  EXPECT_FALSE(kv::app::ReadLanguagePage(Lang_German, "install_page"));
  EXPECT_TRUE(kv::app::ReadLanguagePage(Lang_German, "message_page"));
}

TEST(LanguageTable, OutOfRangeValuesAndTheCodeTable) {
  // Out-of-range values fall back: 20 and -1 give the English name, and 25 gives height 1765 plus
  // 170 with the flag off, Microsoft YaHei and an inset of 8.
  EXPECT_EQ(kv::app::LanguageName(20), "English");
  EXPECT_EQ(kv::app::LanguageName(-1), "English");
  EXPECT_EQ(kv::app::LanguageName(Lang_Italian), "Italiano");
  EXPECT_EQ(kv::app::LicensePanelHeight(25, false), 1765 + 170);
  EXPECT_EQ(kv::app::LanguageFont(25), "Microsoft YaHei");
  EXPECT_EQ(kv::app::LanguageBottomInset(25), 8);
  EXPECT_EQ(kv::app::LanguageFont(Lang_Japanese), "Meiryo UI");
  EXPECT_EQ(kv::app::LanguageFilePath(Lang_Dutch), "language/language_nederland.xml");

  EXPECT_EQ(kv::app::LanguageFromCode("cz"), Lang_Czech);
  EXPECT_EQ(kv::app::LanguageFromCode("zh-tw"), Lang_ChineseTraditional);
  // The table is process-wide: each run of this case asks for a code nobody asked for before.
  static int run = 0;
  // The counter keeps the code new when the case is repeated in one process, since the first
  // lookup enters it into the table.
  const std::string fresh = "xx-" + std::to_string(++run);
  EXPECT_FALSE(kv::app::IsKnownLanguageCode(fresh));
  EXPECT_EQ(kv::app::LanguageFromCode(fresh), Lang_English);
  EXPECT_TRUE(kv::app::IsKnownLanguageCode(fresh));  // entered with English
  EXPECT_EQ(kv::app::LanguageFromCode("EN"), Lang_English);  // codes are exact: not "en"
}

TEST(LanguageTable, TemplatesFormatOneValueAndNothingElse) {
  struct Case {
    const char* templ;
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {"{c #4778FF}%0.f%%{/c} completed", 42.6, "{c #4778FF}43%{/c} completed"},
      {"Space available : %.1fGB", 12.345, "Space available : 12.3GB"},
      {"no placeholder", 1.0, "no placeholder"},
      {"%.1f and %.1f", 2.0, "2.0 and %.1f"},      // one value only
      {"%s %n %d %x %p %.1f", 3.0, "%s %n %d %x %p 3.0"},  // never read as printf arguments
      {"trailing %", 1.0, "trailing %"},
  };
  // Only the first numeric placeholder is filled: 42.6 through %0.f rounds to 43 and %% becomes a
  // single %.
  for (const Case& c : cases) EXPECT_EQ(kv::app::FormatTemplate(c.templ, c.value), c.expected) << c.templ;
  // The string form fills only the first %s, so "%d %s %s" with "x" becomes "%d x %s".
  EXPECT_EQ(kv::app::FormatTemplate("Space required : %s", "2.3M"), "Space required : 2.3M");
  EXPECT_EQ(kv::app::FormatTemplate("%d %s %s", "x"), "%d x %s");
}

TEST(LanguageList, FilterNeedsAListAndCodes) {
  CComboUI combo;
  for (const char* code : {"en", "ja", "zh-cn"}) {
    auto* item = new CListLabelElementUI;
    item->SetUserData(code);
    combo.Add(item);
  }
  // A null list is ignored and an empty code set leaves all three items in place.
  kv::app::FilterLanguageList(nullptr, {L"en"});
  kv::app::FilterLanguageList(&combo, {});
  EXPECT_EQ(combo.GetCount(), 3);
  // Matching is exact, so "ja " with its trailing space drops ja, and en is dropped for not being
  // listed.
  kv::app::FilterLanguageList(&combo, {L"zh-cn", L"ja "});  // exact match only
  ASSERT_EQ(combo.GetCount(), 1);
  EXPECT_EQ(combo.GetItemAt(0)->GetUserData(), "zh-cn");
}

}  // namespace
