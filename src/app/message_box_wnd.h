// The installer's skinned message boxes: every error and question for the user is one of the kinds
// of EnumMsgType, shown modally in its own window built from "MessageBox.xml" (kind 5:
// "MessageBox_down.xml"), with texts from the "message_page" of the current language file.
//
// The window opens boxes through ShowMessageBox below, which goes through an IMessageBoxPresenter:
// the toolkit presenter runs a real MessageBoxWnd; tests (here and in the window's tests) use the
// scripted presenter, or the toolkit presenter with a hook that presses a button of the shown box
// through the toolkit, so no person and no sleep is needed.
//
// Threading: UI thread only. A modal box runs a nested main loop inside whatever handler opened it;
// the owner's timers and posted messages keep being delivered meanwhile, and code after
// ShowMessageBox runs only after the box closed.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/enum_msg_type.h"
#include "platform/enum_language.h"
#include "ui/window.h"

namespace kv::app {

// The box's own timer under "AutoRun": answers a box without a no button after one tick.
inline constexpr unsigned TIMER_AUTO_CONFIRM = 777;
inline constexpr unsigned kAutoConfirmElapseMs = 1000;

// One row of the kinds table: the "message_page" keys of the four texts (empty: the text is set
// empty) and whether the no button stays visible. Kind 5 has no row texts (its layout has its own).
struct MessageBoxKeys {
  const char* describeKey;
  const char* questionKey;
  const char* yesKey;
  const char* noKey;
  bool noButtonVisible;
};
// The row of `kind`; a value outside 0..14 gets the row of kind 1 (no texts, no button visible).
const MessageBoxKeys& MessageBoxKeysOf(EnumMsgType kind);

// The texts a box of `kind` shows in `language`, read from that language file's "message_page"
// (a missing key gives an empty text), plus the icon rules of the kind. In a right-to-left language
// every non-empty text starts with a right-to-left mark (U+200F), so that a sentence that begins
// with the product's Latin name is still laid out right to left.
struct MessageBoxTexts {
  std::string describe;  // -> msg_describe
  std::string question;  // -> msg_question (invisible in the shipped layout)
  std::string yes;       // -> btn_yes
  std::string no;        // -> btn_no
  bool noButtonVisible = true;
  bool iconHidden = false;      // kind 2
  std::string iconImage;        // non-empty: iconimage's new background (kind 14)
};
// std::nullopt when the language file cannot be built or has no "message_page" (the layout's own
// texts then stay), and always for kind 5.
std::optional<MessageBoxTexts> LoadMessageBoxTexts(EnumMsgType kind, EnumLanguage language);
struct LanguageLabel;
// The same from the labels of an already read "message_page".
MessageBoxTexts MessageBoxTextsFrom(EnumMsgType kind, EnumLanguage language, const std::vector<LanguageLabel>& labels);

// What pressing a control of a box does (the click table). `result` is 0 when the box stays open.
struct MessageBoxClick {
  bool close = false;
  int result = 0;
  bool postDiscardPackage = false;  // post UM_DISCARD_PACKAGE (2943) to the owner first
  bool hideBox = false;
  bool hideOwner = false;
  bool minimize = false;
};
// `sender` is a control name: "closebtn", "minbtn", "btn_yes", "btn_no"; others do nothing.
MessageBoxClick DecideMessageBoxClick(EnumMsgType kind, const std::string& sender);

// The box window. Create it with new and hand it to Run: the object deletes itself when its window
// is destroyed (and before Run returns when the window cannot be created), so callers never delete
// it and must not touch it after Run.
class MessageBoxWnd : public kv::ui::WindowImplBase {
 public:
  MessageBoxWnd(EnumMsgType kind, EnumLanguage language);

  // Creates the box with `owner` (may be null), title "MSGUIDemo", at 0,0 and 452 by 190 before
  // the layout sets its size; restores the owner (SC_RESTORE) so that a minimised installer comes
  // back first; centres and shows the box with focus; runs the modal loop (the owner is disabled
  // meanwhile) and returns the result of the first close (1 or 2). Returns 0 when the layout
  // cannot be built. `onShown`, when set, runs once inside the modal loop after the box is shown
  // (tests press a button from there).
  int Run(kv::ui::WindowImplBase* owner, const std::function<void(MessageBoxWnd&)>& onShown = {});

  EnumMsgType Kind() const { return m_kind; }
  EnumLanguage Language() const { return m_language; }

  // "AutoRun": when on at InitWindow and the no button is hidden, TIMER_AUTO_CONFIRM starts and
  // its first tick acts as a press of btn_yes. Unless set here, InitWindow reads the developer
  // flag; tests set it (and a short interval) before Run.
  void SetAutoConfirm(bool on, unsigned elapseMs = kAutoConfirmElapseMs);
  // True from InitWindow while TIMER_AUTO_CONFIRM runs.
  bool IsAutoConfirmPending() const { return m_bAutoConfirmPending; }

  // Presses the named control through the toolkit's input path (mouse move, press and release at
  // its centre), as a user would. False when there is no such visible control. For tests.
  bool ClickControl(const std::string& name);

  // Toolkit overrides.
  std::string GetWindowClassName() const override { return "MESSAGEBOX_UI_Frame"; }
  std::string GetSkinFile() override;
  void InitWindow() override;
  void OnClick(kv::ui::TNotifyUI& msg) override;
  kv::ui::LRESULT HandleMessage(unsigned msg, kv::ui::WPARAM wParam, kv::ui::LPARAM lParam) override;
  void OnFinalMessage() override;

 private:
  ~MessageBoxWnd() override = default;
  void ApplyClick(const MessageBoxClick& click);
  void OnTimer(kv::ui::WPARAM id);

  EnumMsgType m_kind;
  EnumLanguage m_language;
  std::optional<bool> m_autoConfirm;
  bool m_bAutoConfirmPending = false;
  unsigned m_autoConfirmMs = kAutoConfirmElapseMs;
  std::function<void(MessageBoxWnd&)> m_onShown;
  kv::ui::CControlUI* m_pCloseBtn = nullptr;
  kv::ui::CControlUI* m_pMinBtn = nullptr;
  kv::ui::CControlUI* m_pBtnYes = nullptr;
  kv::ui::CControlUI* m_pBtnNo = nullptr;
  kv::ui::CControlUI* m_pDescribe = nullptr;
  kv::ui::CControlUI* m_pQuestion = nullptr;
  kv::ui::CControlUI* m_pIcon = nullptr;
};

// How the window gets a box answered.
class IMessageBoxPresenter {
 public:
  virtual ~IMessageBoxPresenter() = default;
  // Shows a box of `kind` in `language` with `owner` (null: none) and returns its result: 1 or 2,
  // 0 when no box could be shown.
  virtual int Present(EnumMsgType kind, EnumLanguage language, kv::ui::WindowImplBase* owner) = 0;
};

// The real boxes: a MessageBoxWnd per call.
class ToolkitMessageBoxPresenter : public IMessageBoxPresenter {
 public:
  int Present(EnumMsgType kind, EnumLanguage language, kv::ui::WindowImplBase* owner) override;
  // Runs inside each box's modal loop once it is shown (tests press a button there). Empty: none.
  std::function<void(MessageBoxWnd&)> onShown;
  // Overrides the "AutoRun" answer of every box (tests); unset: the developer flag.
  std::optional<bool> autoConfirm;
  unsigned autoConfirmMs = kAutoConfirmElapseMs;
};

// Answers boxes from a script without any window: each call takes the next scripted press
// ("btn_yes", "btn_no", "closebtn"; "btn_yes" when the script is empty) and applies the same click
// table as a real box, including its effects on the owner (UM_DISCARD_PACKAGE for kinds 6 and 7,
// hiding the owner for kind 2's "btn_no"). Every call is recorded.
class ScriptedMessageBoxPresenter : public IMessageBoxPresenter {
 public:
  struct Call {
    EnumMsgType kind;
    EnumLanguage language;
    bool hadOwner;
    std::string pressed;
    int result;
  };
  int Present(EnumMsgType kind, EnumLanguage language, kv::ui::WindowImplBase* owner) override;
  std::deque<std::string> presses;
  std::vector<Call> calls;
};

// The process-wide toolkit presenter (what the window uses unless a test hands it another).
IMessageBoxPresenter& DefaultMessageBoxPresenter();

// The window's ShowMessageBox: logs " ShowMsgBox: " + kind, then has `presenter` show the box in
// `language`, with `owner` when `modal` is true and without an owner otherwise, and returns its
// result (1 or 2; 0 when no box could be shown).
int ShowMessageBox(EnumMsgType kind, bool modal, kv::ui::WindowImplBase* owner, EnumLanguage language,
                   IMessageBoxPresenter& presenter = DefaultMessageBoxPresenter());

}  // namespace kv::app
