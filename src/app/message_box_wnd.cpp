/*
 * Shows the installer's message boxes and decides what each button press of a box means. A fixed
 * key table per message kind names the message_page labels for the description, question and two
 * buttons, and MessageBoxTextsFrom resolves them for a language. DecideMessageBoxClick turns a
 * sender name into a MessageBoxClick, which both the real window and the scripted presenter act
 * on. MessageBoxWnd reads its texts in InitWindow, runs modally from Run and deletes itself in
 * OnFinalMessage. Its auto-confirm timer and post-show hook both arrive through HandleMessage.
 * ShowMessageBox passes the owner to the presenter only for modal boxes.
 */
#include "app/message_box_wnd.h"

#include "app/language.h"
#include "install/install_window.h"
#include "platform/dev_flags.h"
#include "ui/markup.h"
#include "util/log.h"

namespace kv::app {
namespace {

using kv::ui::CControlUI;
using kv::ui::LPARAM;
using kv::ui::LRESULT;
using kv::ui::WPARAM;

// Posted by the box to itself once it is shown, so that the test hook runs inside the modal loop.
constexpr unsigned kShownMessage = kv::ui::WM_USER + 1;

// Indexed by EnumMsgType. An empty key gives an empty text through Lookup, and the last field says
// whether the no button stays visible.
const MessageBoxKeys kKeys[kMsgTypeCount] = {
    {"ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText", true},                              // 0
    {"", "", "", "", true},                                                                               // 1
    {"CancelDesText", "CancelQueText", "ContinueText", "CancelText", true},                               // 2
    {"AppExistDesText", "AppExistQueText", "OkButtonText", "NoText", false},                              // 3
    {"PathErrorDesText", "", "OkButtonText", "", false},                                                  // 4
    {"", "", "", "", false},                                                                              // 5
    {"InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText", "CancelText", false},         // 6
    {"MD5FailDesText", "MD5FailQueText", "ConfirmText", "CancelText", false},                             // 7
    // "Dex" is how the language files spell this one key.
    {"UrlFailDexText", "UrlFailQueText", "ConfirmText", "CancelText", false},                             // 8
    {"InternetFailDesText", "InternetFailQueText", "ConfirmText", "CancelText", false},                   // 9
    {"InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText", "CancelText", false},             // 10
    {"NoEnoughSpaceDesText", "", "OkButtonText", "", false},                                              // 11
    {"ClickShortcutToLaunchText", "", "ConfirmText", "", false},                                          // 12
    {"", "", "", "", true},                                                                               // 13
    {"NotSupportCountryText", "", "ConfirmText", "", false},                                              // 14
};

// For these two kinds the owner is asked to discard the package on both the close button and yes.
bool IsDiscardKind(EnumMsgType kind) { return kind == MSG_TYPE_INSTALL_TIMEOUT || kind == MSG_TYPE_MD5_FAIL; }

// Linear search that returns the first label with exactly that name; a null or empty key returns
// empty text without searching.
std::string Lookup(const std::vector<LanguageLabel>& labels, const char* key) {
  if (key == nullptr || *key == '\0') return std::string();
  for (const LanguageLabel& label : labels) {
    if (label.name == key) return label.text;
  }
  return std::string();
}

}  // namespace

const MessageBoxKeys& MessageBoxKeysOf(EnumMsgType kind) {
  // A kind outside the table reads MSG_TYPE_EMPTY_1's row, so every text comes back empty.
  return kKeys[(kind >= 0 && kind < kMsgTypeCount) ? kind : MSG_TYPE_EMPTY_1];
}

std::optional<MessageBoxTexts> LoadMessageBoxTexts(EnumMsgType kind, EnumLanguage language) {
  // MSG_TYPE_DOWN uses its own skin file and takes no texts from the language page.
  if (kind == MSG_TYPE_DOWN) return std::nullopt;
  auto labels = ReadLanguagePage(language, "message_page");
  if (!labels) return std::nullopt;
  return MessageBoxTextsFrom(kind, language, *labels);
}

MessageBoxTexts MessageBoxTextsFrom(EnumMsgType kind, EnumLanguage language, const std::vector<LanguageLabel>& labels) {
  const MessageBoxKeys& keys = MessageBoxKeysOf(kind);
  MessageBoxTexts texts;
  texts.describe = Lookup(labels, keys.describeKey);
  texts.question = Lookup(labels, keys.questionKey);
  texts.yes = Lookup(labels, keys.yesKey);
  texts.no = Lookup(labels, keys.noKey);
  if (IsRightToLeft(language)) {
    // The paragraph direction follows the first strong character; an Arabic sentence that starts
    // with "Kestravian Vexel" would otherwise be laid out left to right with its full stop and
    // exclamation mark on the wrong side.
    static const std::string kRightToLeftMark = "\u200F";
    for (std::string* text : {&texts.describe, &texts.question, &texts.yes, &texts.no}) {
      // Only non-empty texts get the mark, so an unused button text stays empty.
      if (!text->empty()) text->insert(0, kRightToLeftMark);
    }
  }
  texts.noButtonVisible = keys.noButtonVisible;
  texts.iconHidden = kind == MSG_TYPE_CANCEL_INSTALL;
  // Only this kind swaps the icon image; only the cancel question hides the icon.
  if (kind == MSG_TYPE_NOT_SUPPORT_COUNTRY) texts.iconImage = "skin\\message_exclamation.png";
  return texts;
}

MessageBoxClick DecideMessageBoxClick(EnumMsgType kind, const std::string& sender) {
  MessageBoxClick click;
  if (sender == "minbtn") {
    // Minimising sets no result and no close, so the box stays open.
    click.minimize = true;
    return click;
  }
  if (sender == "closebtn") {
    click.close = true;
    // Closing the cancel question means "go on installing", the same as its yes button.
    click.result = kind == MSG_TYPE_CANCEL_INSTALL ? MSG_RESULT_YES : MSG_RESULT_NO;
    // A package that timed out or failed verification is discarded however the box is dismissed.
    click.postDiscardPackage = IsDiscardKind(kind);
    return click;
  }
  if (sender == "btn_yes") {
    click.close = true;
    click.result = MSG_RESULT_YES;
    click.postDiscardPackage = IsDiscardKind(kind);
    // For MSG_TYPE_EMPTY_1, yes also hides the box and the installer window before the box closes.
    if (kind == MSG_TYPE_EMPTY_1) click.hideBox = click.hideOwner = true;
    return click;
  }
  if (sender == "btn_no") {
    click.close = true;
    click.result = MSG_RESULT_NO;
    // Cancelling the installation hides the installer at once; it closes after the box returns.
    if (kind == MSG_TYPE_CANCEL_INSTALL) click.hideBox = click.hideOwner = true;
    return click;
  }
  // Any other name returns the default click, which ApplyClick ignores because it does not close.
  return click;
}

MessageBoxWnd::MessageBoxWnd(EnumMsgType kind, EnumLanguage language)
    : m_kind(kind), m_language(language) {}

void MessageBoxWnd::SetAutoConfirm(bool on, unsigned elapseMs) {
  m_autoConfirm = on;
  m_autoConfirmMs = elapseMs;
}

std::string MessageBoxWnd::GetSkinFile() {
  return m_kind == MSG_TYPE_DOWN ? "MessageBox_down.xml" : "MessageBox.xml";
}

int MessageBoxWnd::Run(kv::ui::WindowImplBase* owner, const std::function<void(MessageBoxWnd&)>& onShown) {
  m_onShown = onShown;
  // If creation fails the box deletes itself and returns 0, so a caller may not touch the box
  // after Run on either path.
  if (!Create(owner, "MSGUIDemo", 0, 0, 452, 190)) {
    LOG(INFO) << " Error Msg Box not created: " << static_cast<int>(m_kind);
    delete this;
    return 0;
  }
  // A minimised installer comes back first, so the box is not left alone on the screen.
  if (owner != nullptr) owner->SendMessage(kv::ui::WM_SYSCOMMAND, kv::ui::SC_RESTORE);
  CenterWindow();
  ShowWindow(true, true);
  if (m_onShown) PostMessage(kShownMessage);
  return ShowModal();  // `this` is gone after this returns
}

void MessageBoxWnd::InitWindow() {
  LOG(INFO) << " Error Msg Box Tip: " << static_cast<int>(m_kind);
  m_pCloseBtn = FindControl("closebtn");
  m_pMinBtn = FindControl("minbtn");
  m_pBtnYes = FindControl("btn_yes");
  m_pBtnNo = FindControl("btn_no");
  m_pDescribe = FindControl("msg_describe");
  m_pQuestion = FindControl("msg_question");
  m_pIcon = FindControl("iconimage");

  // The language page gives the texts (except for kind 5) and the buttons' accessible names.
  const auto labels = ReadLanguagePage(m_language, "message_page");
  // Without a readable page the controls keep the skin's texts. The page is still read for
  // MSG_TYPE_DOWN, so its accessible names apply.
  if (m_kind != MSG_TYPE_DOWN && labels) {
    const MessageBoxTexts texts = MessageBoxTextsFrom(m_kind, m_language, *labels);
    if (texts.iconHidden && m_pIcon != nullptr) m_pIcon->SetVisible(false);
    if (!texts.iconImage.empty() && m_pIcon != nullptr) m_pIcon->SetBkImage(texts.iconImage);
    if (!texts.noButtonVisible && m_pBtnNo != nullptr) m_pBtnNo->SetVisible(false);
    if (m_pBtnYes != nullptr) m_pBtnYes->SetText(texts.yes);
    if (m_pBtnNo != nullptr) m_pBtnNo->SetText(texts.no);
    if (m_pDescribe != nullptr) m_pDescribe->SetText(texts.describe);
    if (m_pQuestion != nullptr) m_pQuestion->SetText(texts.question);
  }
  // The title is the box's internal name: a reader announces the box by its owner's title, and a
  // box without owner (shown before the installer window) by its message.
  if (GetOwner() != nullptr) {
    SetAccessibleTitle(GetOwner()->AccessibleTitle());
  } else if (m_pDescribe != nullptr) {
    SetAccessibleTitle(kv::ui::StripMarkup(m_pDescribe->GetText()));
  }
  // The image-only buttons' names in the box's language.
  if (labels) {
    for (const LanguageLabel& label : *labels) ApplyAccessibleName(GetPaintManager(), label);
  }

  // An explicit SetAutoConfirm overrides the auto-run setting. The timer starts only when there is
  // no visible no button, so only single-button boxes confirm themselves.
  const bool autoConfirm = m_autoConfirm ? *m_autoConfirm : FuntionImpl::IsAutoRun();
  if (autoConfirm && (m_pBtnNo == nullptr || !m_pBtnNo->IsVisibleSelf())) {
    m_bAutoConfirmPending = SetTimer(TIMER_AUTO_CONFIRM, m_autoConfirmMs);
  }
}

void MessageBoxWnd::OnClick(kv::ui::TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  ApplyClick(DecideMessageBoxClick(m_kind, msg.pSender->GetName()));
}

void MessageBoxWnd::ApplyClick(const MessageBoxClick& click) {
  if (click.minimize) {
    SendMessage(kv::ui::WM_SYSCOMMAND, kv::ui::SC_MINIMIZE);
    return;
  }
  if (!click.close) return;
  WindowImplBase* owner = GetOwner();
  // Posted to the owner's queue before the box closes; hiding also comes before Close(result),
  // which ends the modal loop with that result.
  if (click.postDiscardPackage && owner != nullptr) owner->PostMessage(kv::install::UM_DISCARD_PACKAGE);
  if (click.hideBox) ShowWindow(false, false);
  if (click.hideOwner && owner != nullptr) owner->ShowWindow(false, false);
  Close(click.result);
}

LRESULT MessageBoxWnd::HandleMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kv::ui::WM_TIMER) {
    OnTimer(wParam);
    return 0;
  }
  if (msg == kShownMessage) {
    if (m_onShown) {
      // The hook is moved out and cleared before it runs, so a second kShownMessage, or a re-entry
      // from inside the hook, cannot call it again.
      auto hook = std::move(m_onShown);
      m_onShown = nullptr;
      hook(*this);
    }
    return 0;
  }
  return WindowImplBase::HandleMessage(msg, wParam, lParam);
}

void MessageBoxWnd::OnTimer(WPARAM id) {
  if (id != TIMER_AUTO_CONFIRM) return;
  // Killed first so the timer acts once; the press then follows the same rules as yes, including
  // discard and hiding.
  KillTimer(TIMER_AUTO_CONFIRM);
  m_bAutoConfirmPending = false;
  ApplyClick(DecideMessageBoxClick(m_kind, "btn_yes"));
}

bool MessageBoxWnd::ClickControl(const std::string& name) {
  CControlUI* control = FindControl(name);
  if (control == nullptr || !control->IsVisible() || !IsCreated()) return false;
  // Lays the window out first so GetPos is current. A control at (100,150)-(200,180) is pressed at
  // (150,165) through the backend's mouse handlers. Missing, hidden, uncreated or zero-size
  // controls give false.
  m_pm.UpdateLayout();
  const kv::ui::Rect rc = control->GetPos();
  if (rc.IsEmpty()) return false;
  const kv::ui::Point pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  OnBackendMouseMove(pt);
  OnBackendMouseDown(pt, 1, false);
  OnBackendMouseUp(pt, 1);
  return true;
}

// Pairs with the new in ToolkitMessageBoxPresenter::Present and the delete on failed creation in
// Run.
void MessageBoxWnd::OnFinalMessage() { delete this; }

int ToolkitMessageBoxPresenter::Present(EnumMsgType kind, EnumLanguage language, kv::ui::WindowImplBase* owner) {
  auto* box = new MessageBoxWnd(kind, language);
  if (autoConfirm) box->SetAutoConfirm(*autoConfirm, autoConfirmMs);
  return box->Run(owner, onShown);
}

int ScriptedMessageBoxPresenter::Present(EnumMsgType kind, EnumLanguage language, kv::ui::WindowImplBase* owner) {
  // Takes one queued press per box and uses yes when the queue is empty; every call is recorded
  // with the press actually used.
  std::string press = "btn_yes";
  if (!presses.empty()) {
    press = presses.front();
    presses.pop_front();
  }
  // Mirrors the restore that Run performs before showing a real box.
  if (owner != nullptr) owner->SendMessage(kv::ui::WM_SYSCOMMAND, kv::ui::SC_RESTORE);
  MessageBoxClick click = DecideMessageBoxClick(kind, press);
  if (!click.close) {
    // A press that leaves a real box open (minimise, an unknown name) is answered as its yes button.
    press = "btn_yes";
    click = DecideMessageBoxClick(kind, press);
  }
  // Only the owner-side effects are repeated; there is no box to hide.
  if (owner != nullptr) {
    if (click.postDiscardPackage) owner->PostMessage(kv::install::UM_DISCARD_PACKAGE);
    if (click.hideOwner) owner->ShowWindow(false, false);
  }
  calls.push_back({kind, language, owner != nullptr, press, click.result});
  return click.result;
}

IMessageBoxPresenter& DefaultMessageBoxPresenter() {
  static ToolkitMessageBoxPresenter presenter;
  return presenter;
}

int ShowMessageBox(EnumMsgType kind, bool modal, kv::ui::WindowImplBase* owner, EnumLanguage language,
                   IMessageBoxPresenter& presenter) {
  LOG(INFO) << " ShowMsgBox: " << static_cast<int>(kind);
  // A non-modal request passes no owner, so the installer window is not restored, told to discard
  // or hidden, and the box titles itself from its message.
  return presenter.Present(kind, language, modal ? owner : nullptr);
}

}  // namespace kv::app
