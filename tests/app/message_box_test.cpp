// The message boxes on the real skin archive, headless: texts and buttons per kind, what each
// button returns and does to the owner, the owner restored and disabled while a box runs, the
// "AutoRun" answer, and the window-side ShowMessageBox with both presenters.
#include "app/message_box_wnd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "common/test_support.h"
#include "install/install_window.h"
#include "platform/skin_resource.h"
#include "ui/ui.h"

namespace {

using namespace kv::ui;
using kv::app::MessageBoxWnd;
using kv::app::ToolkitMessageBoxPresenter;

// An owner window that records the messages posted to it.
class Owner : public WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "KV_Box_Owner"; }
  std::string GetSkinFile() override { return "MessageBox_down.xml"; }  // any small layout will do
  LRESULT HandleCustomMessage(unsigned msg, WPARAM, LPARAM, bool& handled) override {
    posted.push_back(msg);
    handled = true;
    return 0;
  }
  std::vector<unsigned> posted;
};

// What a shown box looked like, taken from inside its modal loop.
struct Seen {
  std::string describe, yes, no;
  bool noVisible = false, iconVisible = false;
  std::string iconImage;
  bool ownerEnabled = true, ownerMinimized = true;
};

class MessageBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitHeadless();
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  }
  void SetUp() override {
    ASSERT_TRUE(owner.Create(nullptr, "owner"));
    owner.ShowWindow();
    presenter.autoConfirm = false;
  }

  // Shows a box of `kind` over the owner, records it, presses `press` through the toolkit and
  // returns the result. Posted messages reach the owner before this returns.
  int Answer(EnumMsgType kind, const std::string& press, EnumLanguage language = Lang_English) {
    presenter.onShown = [&](MessageBoxWnd& box) {
      seen = {};
      auto text = [&](const char* name) { return box.FindControl(name) ? box.FindControl(name)->GetText() : ""; };
      seen.describe = text("msg_describe");
      seen.yes = text("btn_yes");
      seen.no = text("btn_no");
      seen.noVisible = box.FindControl("btn_no")->IsVisible();
      seen.iconVisible = box.FindControl("iconimage")->IsVisible();
      seen.iconImage = box.FindControl("iconimage")->GetBkImage();
      seen.ownerEnabled = owner.IsWindowEnabled();
      seen.ownerMinimized = owner.IsMinimized();
      if (!box.ClickControl(press)) {
        ADD_FAILURE() << "no visible " << press;
        box.Close(0);  // never leave the test inside a modal loop
      }
    };
    const int result = presenter.Present(kind, language, &owner);
    RunUntil([] { return false; }, 30);  // let the owner's posted messages arrive
    return result;
  }

  Owner owner;
  ToolkitMessageBoxPresenter presenter;
  Seen seen;
};

TEST_F(MessageBoxTest, CancelQuestionInEnglish) {
  EXPECT_EQ(Answer(MSG_TYPE_CANCEL_INSTALL, "closebtn"), 1);  // closing means "go on"
  EXPECT_EQ(seen.describe, "{f 1}Are you sure to cancel installation?{/c}{/f}");
  EXPECT_EQ(seen.yes, "Continue");
  EXPECT_EQ(seen.no, "Cancel");
  EXPECT_TRUE(seen.noVisible);
  EXPECT_FALSE(seen.iconVisible);
  EXPECT_TRUE(owner.IsVisible());

  EXPECT_EQ(Answer(MSG_TYPE_CANCEL_INSTALL, "btn_no"), 2);
  EXPECT_FALSE(owner.IsVisible());  // hidden at once, before the caller closes it
  EXPECT_TRUE(owner.posted.empty());
}

TEST_F(MessageBoxTest, ButtonsAndResultsPerKind) {
  struct Case {
    EnumMsgType kind;
    const char* press;
    int result;
    const char* yes;
    bool noVisible;
    bool discards;
  };
  const Case cases[] = {
      {MSG_TYPE_REPLACE, "btn_no", 2, "Replace", true, false},
      {MSG_TYPE_REPLACE, "btn_yes", 1, "Replace", true, false},
      {MSG_TYPE_APP_RUNNING, "btn_yes", 1, "OK", false, false},
      {MSG_TYPE_PATH_ERROR, "closebtn", 2, "OK", false, false},
      {MSG_TYPE_INSTALL_TIMEOUT, "btn_yes", 1, "Confirm", false, true},
      {MSG_TYPE_MD5_FAIL, "closebtn", 2, "Confirm", false, true},  // discarded either way
      {MSG_TYPE_URL_FAIL, "btn_yes", 1, "Confirm", false, false},
      {MSG_TYPE_INTERNET_FAIL, "closebtn", 2, "Confirm", false, false},
      {MSG_TYPE_INTERNET_TIMEOUT, "btn_yes", 1, "Confirm", false, false},
      {MSG_TYPE_NO_ENOUGH_SPACE, "closebtn", 2, "OK", false, false},
      {MSG_TYPE_NO_ENOUGH_SPACE, "btn_yes", 1, "OK", false, false},
      {MSG_TYPE_CLICK_SHORTCUT, "btn_yes", 1, "Confirm", false, false},
      {MSG_TYPE_NOT_SUPPORT_COUNTRY, "btn_yes", 1, "Confirm", false, false},
      {MSG_TYPE_EMPTY_13, "btn_no", 2, "", true, false},
      {MSG_TYPE_DOWN, "btn_yes", 1, "OK", false, false},  // its own layout and texts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.press);
    owner.posted.clear();
    EXPECT_EQ(Answer(c.kind, c.press), c.result);
    EXPECT_EQ(seen.yes, c.yes);
    EXPECT_EQ(seen.noVisible, c.noVisible);
    EXPECT_EQ(owner.posted, c.discards ? std::vector<unsigned>{kv::install::UM_DISCARD_PACKAGE}
                                       : std::vector<unsigned>{});
    EXPECT_TRUE(owner.IsVisible());
  }
}

TEST_F(MessageBoxTest, CountryBoxShowsTheExclamationMark) {
  EXPECT_EQ(Answer(MSG_TYPE_NOT_SUPPORT_COUNTRY, "btn_yes"), 1);
  EXPECT_EQ(seen.iconImage, "skin\\message_exclamation.png");
  EXPECT_TRUE(seen.iconVisible);
  std::string png;
  EXPECT_TRUE(ReadResource(seen.iconImage, png));
  EXPECT_NE(seen.describe.find("does not provide service"), std::string::npos);
}

TEST_F(MessageBoxTest, TextsComeFromTheBoxLanguage) {
  EXPECT_EQ(Answer(MSG_TYPE_NO_ENOUGH_SPACE, "btn_yes", Lang_German), 1);
  auto texts = kv::app::LoadMessageBoxTexts(MSG_TYPE_NO_ENOUGH_SPACE, Lang_German);
  ASSERT_TRUE(texts);
  EXPECT_EQ(seen.describe, texts->describe);
  EXPECT_EQ(seen.yes, texts->yes);
  EXPECT_NE(seen.describe, "{f 1}Insufficient disk space! Please change the storage path.{/c}{/f}");
  EXPECT_FALSE(seen.describe.empty());
}

TEST_F(MessageBoxTest, ArabicTextsAreLaidOutRightToLeft) {
  EXPECT_EQ(Answer(MSG_TYPE_REPLACE, "btn_yes", Lang_Arabic), 1);
  // The description starts with the product's Latin name; the mark keeps the sentence Arabic.
  EXPECT_EQ(seen.describe.rfind("\u200F{f 1}Kestravian Vexel", 0), 0u);
  EXPECT_EQ(seen.yes.rfind("\u200F", 0), 0u);
  auto english = kv::app::LoadMessageBoxTexts(MSG_TYPE_REPLACE, Lang_English);
  ASSERT_TRUE(english);
  EXPECT_EQ(english->describe.rfind("{f 1}You have", 0), 0u);
}

TEST_F(MessageBoxTest, WithoutMessagePageTheLayoutTextsStay) {
  // A skin with the box layout, a German file without message_page and no Japanese file.
  kv::test::TempDir skin("kv-box");
  std::filesystem::create_directories(skin.path() + "/language");
  for (const char* name : {"MessageBox.xml", "font.xml"}) {
    std::string data;
    ASSERT_TRUE(ReadResource(name, data));
    std::ofstream(skin.path() + "/" + name, std::ios::binary) << data;
  }
  std::ofstream(skin.path() + "/language/language_german.xml")
      << "<VerticalLayout><VerticalLayout name=\"install_page\" /></VerticalLayout>";
  struct RestoreArchive {
    ~RestoreArchive() { CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize()); }
  } restore;
  SetResourceProvider(std::make_shared<FolderResourceProvider>(skin.path()));
  for (EnumLanguage language : {Lang_German, Lang_Japanese}) {
    SCOPED_TRACE(language);
    EXPECT_FALSE(kv::app::LoadMessageBoxTexts(MSG_TYPE_NO_ENOUGH_SPACE, language));
    EXPECT_EQ(Answer(MSG_TYPE_NO_ENOUGH_SPACE, "btn_no", language), 2);
    EXPECT_EQ(seen.describe, "Message");  // the layout's placeholder
    EXPECT_EQ(seen.yes, "");
    EXPECT_TRUE(seen.noVisible);
  }
}

// No text of any box is clipped in any language: the description ends above the button row and
// each button's text fits its button (the buttons would cut a longer text with an ellipsis).
TEST_F(MessageBoxTest, EveryTextFitsItsBoxInEveryLanguage) {
  CPaintManagerUI::LoadFontConfig("fonts.conf");
  for (int l = 0; l < 20; ++l) {
    for (int k = 0; k < kMsgTypeCount; ++k) {
      if (k == MSG_TYPE_DOWN || k == MSG_TYPE_EMPTY_1 || k == MSG_TYPE_EMPTY_13) continue;
      SCOPED_TRACE("language " + std::to_string(l) + " kind " + std::to_string(k));
      presenter.onShown = [&](MessageBoxWnd& box) {
        box.GetPaintManager().UpdateLayout();
        auto* describe = box.FindControl<CLabelUI>("msg_describe");
        auto* yes = box.FindControl<CLabelUI>("btn_yes");
        auto* no = box.FindControl<CLabelUI>("btn_no");
        const Rect text = describe->GetPos();
        const int needed = describe->EstimateSize({text.Width(), 10000}).cy;
        EXPECT_LE(text.top + needed, yes->GetParent()->GetPos().top);
        for (CLabelUI* button : {yes, no}) {
          if (!button->IsVisible()) continue;
          const Size width = MeasureText(10000, button->GetText(), button->MakeTextStyle());
          EXPECT_LE(width.cx + 16, button->GetPos().Width()) << button->GetText();
        }
        box.Close(1);
      };
      presenter.Present(static_cast<EnumMsgType>(k), static_cast<EnumLanguage>(l), nullptr);
    }
  }
}

TEST_F(MessageBoxTest, OwnerIsRestoredFirstAndDisabledWhileTheBoxRuns) {
  owner.Minimize();
  ASSERT_TRUE(owner.IsMinimized());
  EXPECT_EQ(Answer(MSG_TYPE_URL_FAIL, "btn_yes"), 1);
  EXPECT_FALSE(seen.ownerMinimized);
  EXPECT_FALSE(seen.ownerEnabled);
  EXPECT_TRUE(owner.IsWindowEnabled());
}

TEST_F(MessageBoxTest, AutoRunAnswersBoxesWithoutANoButton) {
  presenter.autoConfirm = true;
  presenter.autoConfirmMs = 10;
  presenter.onShown = nullptr;
  EXPECT_EQ(presenter.Present(MSG_TYPE_INSTALL_TIMEOUT, Lang_English, &owner), 1);
  RunUntil([] { return false; }, 30);
  EXPECT_EQ(owner.posted, std::vector<unsigned>{kv::install::UM_DISCARD_PACKAGE});

  // A box with a no button waits for a person.
  bool pending = true;
  presenter.onShown = [&](MessageBoxWnd& box) {
    pending = box.IsAutoConfirmPending();
    box.ClickControl("btn_no");
  };
  EXPECT_EQ(presenter.Present(MSG_TYPE_CANCEL_INSTALL, Lang_English, &owner), 2);
  EXPECT_FALSE(pending);
  presenter.onShown = [&](MessageBoxWnd& box) { pending = box.IsAutoConfirmPending(); };
  EXPECT_EQ(presenter.Present(MSG_TYPE_NO_ENOUGH_SPACE, Lang_English, &owner), 1);
  EXPECT_TRUE(pending);
}

TEST_F(MessageBoxTest, AutoRunComesFromTheDeveloperSettings) {
  presenter.autoConfirm.reset();
  bool pending = false;
  presenter.onShown = [&](MessageBoxWnd& box) {
    pending = box.IsAutoConfirmPending();
    box.ClickControl("btn_yes");
  };
  {
    kv::test::SettingsDir dir;
    dir.Write("kv_downloader.cfg", "[Settings]\nAutoRun=1\n");
    EXPECT_EQ(presenter.Present(MSG_TYPE_URL_FAIL, Lang_English, &owner), 1);
    EXPECT_TRUE(pending);
    dir.Write("kv_downloader.cfg", "[Settings]\nAutoRun=2\n");  // only exactly 1 is on
    EXPECT_EQ(presenter.Present(MSG_TYPE_URL_FAIL, Lang_English, &owner), 1);
    EXPECT_FALSE(pending);
  }
}

TEST_F(MessageBoxTest, ShowMessageBoxLogsAndOwnsOnlyWhenModal) {
  kv::test::LogCapture log;
  kv::app::ScriptedMessageBoxPresenter scripted;
  scripted.presses = {"btn_no", "closebtn"};
  EXPECT_EQ(kv::app::ShowMessageBox(MSG_TYPE_CANCEL_INSTALL, true, &owner, Lang_Japanese, scripted), 2);
  EXPECT_EQ(kv::app::ShowMessageBox(MSG_TYPE_MD5_FAIL, false, &owner, Lang_English, scripted), 2);
  EXPECT_EQ(kv::app::ShowMessageBox(MSG_TYPE_NOT_SUPPORT_COUNTRY, false, nullptr, Lang_English, scripted), 1);
  ASSERT_EQ(scripted.calls.size(), 3u);
  EXPECT_TRUE(scripted.calls[0].hadOwner);
  EXPECT_EQ(scripted.calls[0].language, Lang_Japanese);
  EXPECT_FALSE(scripted.calls[1].hadOwner);
  EXPECT_EQ(scripted.calls[2].pressed, "btn_yes");  // an empty script presses yes
  EXPECT_TRUE(log.Contains(" ShowMsgBox: 2"));
  EXPECT_TRUE(log.Contains(" ShowMsgBox: 14"));
  // The scripted box has the real box's effects on its owner: kind 2's "Cancel" hid it.
  EXPECT_FALSE(owner.IsVisible());
  // Without an owner nothing is posted for the discarded package.
  RunUntil([] { return false; }, 30);
  EXPECT_TRUE(owner.posted.empty());
}

TEST_F(MessageBoxTest, BoxWithoutOwnerRunsAndLogsItsKind) {
  kv::test::LogCapture log;
  ToolkitMessageBoxPresenter real;
  real.autoConfirm = false;
  real.onShown = [](MessageBoxWnd& box) { box.ClickControl("btn_yes"); };
  EXPECT_EQ(kv::app::ShowMessageBox(MSG_TYPE_NOT_SUPPORT_COUNTRY, false, &owner, Lang_Arabic, real), 1);
  EXPECT_TRUE(log.Contains(" Error Msg Box Tip: 14"));
  EXPECT_TRUE(owner.IsWindowEnabled());
}

TEST(MessageBoxClicks, MinimiseAndUnknownSendersKeepTheBoxOpen) {
  const auto min = kv::app::DecideMessageBoxClick(MSG_TYPE_REPLACE, "minbtn");
  EXPECT_TRUE(min.minimize);
  EXPECT_FALSE(min.close);
  EXPECT_FALSE(kv::app::DecideMessageBoxClick(MSG_TYPE_REPLACE, "msg_describe").close);
  const auto yes1 = kv::app::DecideMessageBoxClick(MSG_TYPE_EMPTY_1, "btn_yes");
  EXPECT_TRUE(yes1.hideBox && yes1.hideOwner && yes1.result == 1);
  // Every kind has a row; values outside the table get the empty row.
  EXPECT_STREQ(kv::app::MessageBoxKeysOf(static_cast<EnumMsgType>(15)).describeKey, "");
  EXPECT_STREQ(kv::app::MessageBoxKeysOf(MSG_TYPE_URL_FAIL).describeKey, "UrlFailDexText");
}

}  // namespace
