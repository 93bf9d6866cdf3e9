// A toolkit window over the test skin for the UI tests: it records every notification and every
// custom message it receives.
#pragma once

#include <string>
#include <vector>

#include "ui/ui.h"
#include "util/log.h"

namespace kv::ui::test {

// Points resources at the test skin folder on every call, but sets up the console logger only on
// the first call, guarded by a function-local flag.
inline void UseTestSkin() {
  static bool done = false;
  if (!done) {
    kv::util::ConfigureConsoleLogger();
    done = true;
  }
  SetResourceProvider(std::make_shared<FolderResourceProvider>(KV_UI_TEST_SKIN));
}

// One recorded event: its type, the sender's name (empty when there is no sender) and both
// parameters.
struct Seen {
  std::string type;
  std::string sender;
  WPARAM wParam;
  LPARAM lParam;
};

class TestWindow : public WindowImplBase {
 public:
  // Registers Record for each of the nine listed notification types, so only those types end up in
  // seen.
  explicit TestWindow(std::string skin = "main.xml") : m_skin(std::move(skin)) {
    for (const char* type : {"click", "link", "itemselect", "selectchanged", "setfocus", "killfocus", "textchanged",
                             "timer", "return"}) {
      AddNotifyHandler(type, [this](TNotifyUI& msg) { Record(msg); });
    }
  }
  std::string GetWindowClassName() const override { return "KV_UI_Test"; }
  std::string GetSkinFile() override { return m_skin; }
  void OnFinalMessage() override { finalCalls++; }
  // Logs every custom message into messages, labelled "WM_TIMER" or "custom" with the message
  // number as text, then runs onMessage; it always reports the message as handled and returns 0.
  LRESULT HandleCustomMessage(unsigned msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    messages.push_back({msg == WM_TIMER ? "WM_TIMER" : "custom", std::to_string(msg), wParam, lParam});
    if (onMessage) onMessage(msg, wParam, lParam);
    handled = true;
    return 0;
  }

  // The entry is appended before onNotify runs, so a hook already finds it in seen; clicks also go
  // on to OnClick.
  void Record(TNotifyUI& msg) {
    seen.push_back({msg.sType, msg.pSender ? msg.pSender->GetName() : std::string(), msg.wParam, msg.lParam});
    if (onNotify) onNotify(msg);
    if (msg.sType == "click") OnClick(msg);
  }
  // Returns a copy of the matching entries in arrival order.
  std::vector<Seen> Of(const std::string& type) const {
    std::vector<Seen> out;
    for (const Seen& s : seen) {
      if (s.type == type) out.push_back(s);
    }
    return out;
  }
  // Lays the tree out as the next paint would.
  void Layout() { m_pm.UpdateLayout(); }
  template <typename T = CControlUI>
  T* Find(const std::string& name) {
    // Yields null when no control has the name or it is not a T.
    return dynamic_cast<T*>(m_pm.FindControl(name));
  }
  Point Centre(const std::string& name) {
    // No null check, so the named control must exist.
    const Rect rc = m_pm.FindControl(name)->GetPos();
    return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  }
  void Click(Point pt) {
    // The move comes first so the control under the point is hot before the press, as with real
    // input.
    OnBackendMouseMove(pt);
    OnBackendMouseDown(pt, 1, false);
    OnBackendMouseUp(pt, 1);
  }
  void Key(unsigned key, unsigned state = 0) { OnBackendKeyDown(key, state); }
  void Type(const std::string& text) { OnBackendChar(text); }

  std::vector<Seen> seen;
  std::vector<Seen> messages;
  std::function<void(TNotifyUI&)> onNotify;
  std::function<void(unsigned, WPARAM, LPARAM)> onMessage;
  // Counts OnFinalMessage calls.
  int finalCalls = 0;

 private:
  std::string m_skin;
};

}  // namespace kv::ui::test
