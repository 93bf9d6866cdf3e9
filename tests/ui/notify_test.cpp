// Input becomes notifications with the right sender and parameters: clicks, links, option
// groups, check boxes, focus and Tab order, typed text, combo choices.
#include <gtest/gtest.h>

#include "ui/test_window.h"

namespace kv::ui {
namespace {

using test::TestWindow;

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHeadless();
    test::UseTestSkin();
    ASSERT_TRUE(w.Create(nullptr, "test", 0, 0));
    w.ShowWindow(true, true);
    w.Layout();
  }
  TestWindow w;
};

TEST_F(NotifyTest, ClickOnButtonReleasedOverIt) {
  w.Click(w.Centre("okbtn"));
  auto clicks = w.Of("click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].sender, "okbtn");

  // Pressed on the button but released elsewhere: no click, and the button kept the mouse.
  const Point on = w.Centre("okbtn");
  w.seen.clear();
  w.GetPaintManager().HandleMouseDown(on, 1);
  EXPECT_TRUE(w.Find<CButtonUI>("okbtn")->IsPushed());
  w.GetPaintManager().HandleMouseMove({200, 150});
  EXPECT_FALSE(w.Find<CButtonUI>("okbtn")->IsPushed());
  EXPECT_EQ(w.GetPaintManager().GetCapture(), w.FindControl("okbtn"));
  w.GetPaintManager().HandleMouseUp({200, 150}, 1);
  EXPECT_TRUE(w.Of("click").empty());
}

TEST_F(NotifyTest, DisabledButtonAndHiddenControlsGetNoClick) {
  w.Click(w.Centre("disabledbtn"));
  EXPECT_TRUE(w.Of("click").empty());
  w.FindControl("okbtn")->SetEnabled(false);
  w.Click(w.Centre("okbtn"));
  EXPECT_TRUE(w.Of("click").empty());
  w.FindControl("okbtn")->SetEnabled(true);
  w.Click(w.Centre("okbtn"));
  EXPECT_EQ(w.Of("click").size(), 1u);
}

TEST_F(NotifyTest, OptionGroupSelectsExactlyOne) {
  auto* opt1 = w.Find<COptionUI>("opt1");
  auto* opt2 = w.Find<COptionUI>("opt2");
  ASSERT_TRUE(opt1->IsSelected());
  w.Click(w.Centre("opt2"));
  EXPECT_TRUE(opt2->IsSelected());
  EXPECT_FALSE(opt1->IsSelected());
  auto changes = w.Of("selectchanged");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].sender, "opt1");  // the old one reports its deselection first
  EXPECT_EQ(changes[0].wParam, 0u);
  EXPECT_EQ(changes[1].sender, "opt2");
  EXPECT_EQ(changes[1].wParam, 1u);
  ASSERT_EQ(w.Of("click").size(), 1u);   // an option also reports the click
  EXPECT_EQ(w.Of("click")[0].sender, "opt2");
  // Clicking the selected option of a group changes nothing.
  w.seen.clear();
  w.Click(w.Centre("opt2"));
  EXPECT_TRUE(w.Of("selectchanged").empty());
  // Selecting without the event (as a carousel does for its dots) stays quiet.
  opt1->Selected(true, false);
  EXPECT_FALSE(opt2->IsSelected());
  EXPECT_TRUE(w.Of("selectchanged").empty());
}

TEST_F(NotifyTest, CheckBoxAndLoneOptionToggle) {
  auto* check = w.Find<CCheckBoxUI>("check");
  ASSERT_TRUE(check->GetCheck());
  w.Click(w.Centre("check"));
  EXPECT_FALSE(check->GetCheck());
  w.Click(w.Centre("check"));
  EXPECT_TRUE(check->GetCheck());
  auto changes = w.Of("selectchanged");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].wParam, 0u);
  EXPECT_EQ(changes[1].wParam, 1u);
  w.Click(w.Centre("toggle"));
  EXPECT_TRUE(w.Find<COptionUI>("toggle")->IsSelected());
}

TEST_F(NotifyTest, LinkClickReportsTheLinkIndex) {
  auto* text = w.Find<CTextUI>("linktext");
  ASSERT_EQ(text->GetLinkCount(), 2);
  // Find a point on each link by scanning the control.
  Point onLink[2] = {{-1, -1}, {-1, -1}};
  const Rect rc = text->GetPos();
  for (int y = rc.top; y < rc.bottom; y += 2) {
    for (int x = rc.left; x < rc.right; x += 2) {
      const int link = text->LinkAt({x, y});
      if (link >= 0 && onLink[link].x < 0) onLink[link] = {x, y};
    }
  }
  ASSERT_GE(onLink[0].x, 0);
  ASSERT_GE(onLink[1].x, 0);
  EXPECT_LT(onLink[0].x, onLink[1].x);
  w.Click(onLink[1]);
  w.Click(onLink[0]);
  w.Click({rc.left + 1, rc.top + 1});  // "Read": not a link
  auto links = w.Of("link");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].sender, "linktext");
  EXPECT_EQ(links[0].wParam, 1u);
  EXPECT_EQ(links[1].wParam, 0u);
}

TEST_F(NotifyTest, TabMovesFocusInTreeOrderAndEnterOrSpaceActivate) {
  CPaintManagerUI& pm = w.GetPaintManager();
  // Focusable, visible, enabled controls in tree order (the disabled button is skipped).
  const std::vector<std::string> order = {"minbtn", "closebtn", "opt1", "opt2", "check", "toggle",
                                          "edit", "combo", "okbtn"};
  for (const std::string& name : order) {
    w.Key(VK_TAB);
    ASSERT_NE(pm.GetFocus(), nullptr);
    EXPECT_EQ(pm.GetFocus()->GetName(), name);
  }
  w.Key(VK_TAB);
  EXPECT_EQ(pm.GetFocus()->GetName(), "minbtn");  // wraps
  w.Key(VK_TAB, MK_SHIFT);
  EXPECT_EQ(pm.GetFocus()->GetName(), "okbtn");   // Shift+Tab goes back
  w.seen.clear();
  w.Key(VK_RETURN);
  w.Key(VK_SPACE);
  auto clicks = w.Of("click");
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].sender, "okbtn");
  // Space on a check box toggles it.
  pm.SetFocus(w.FindControl("check"));
  w.Key(VK_SPACE);
  EXPECT_FALSE(w.Find<CCheckBoxUI>("check")->GetCheck());
  auto focus = w.Of("setfocus");
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.back().sender, "check");
  EXPECT_EQ(w.Of("killfocus").back().sender, "okbtn");
}

TEST_F(NotifyTest, TypedTextChangesTheEdit) {
  auto* edit = w.Find<CEditUI>("edit");
  w.Click(w.Centre("edit"));
  EXPECT_EQ(w.GetPaintManager().GetFocus(), edit);
  w.Type("x");
  w.Type("é");
  EXPECT_EQ(edit->GetText(), "startxé");
  w.Key(VK_BACK);
  EXPECT_EQ(edit->GetText(), "startx");
  auto changes = w.Of("textchanged");
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].sender, "edit");
  // maxchar 20 keeps the text short.
  for (int i = 0; i < 30; ++i) w.Type("y");
  EXPECT_EQ(FuntionImpl::Utf8ToWide(edit->GetText()).size(), 20u);
  // Setting the text from code sends no notification.
  w.seen.clear();
  edit->SetText(std::wstring(L"/opt/Kestravian"));
  EXPECT_EQ(edit->GetText(), "/opt/Kestravian");
  EXPECT_TRUE(w.Of("textchanged").empty());
}

TEST_F(NotifyTest, ComboChoiceBecomesItemSelect) {
  auto* combo = w.Find<CComboUI>("combo");
  ASSERT_EQ(combo->GetCount(), 3);
  EXPECT_EQ(combo->GetCurSel(), -1);
  w.Click(w.Centre("combo"));
  ASSERT_EQ(headless::OpenComboPopup(), combo);
  headless::ChooseComboItem(2);
  EXPECT_EQ(combo->GetCurSel(), 2);
  EXPECT_EQ(combo->GetText(), "Français");
  EXPECT_EQ(combo->GetItemAt(2)->GetUserData(), "fr");
  auto sel = w.Of("itemselect");
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0].sender, "combo");
  EXPECT_EQ(sel[0].wParam, 2u);
  EXPECT_EQ(sel[0].lParam, -1);
  // Selecting the same item again, or without the event, reports nothing.
  EXPECT_TRUE(combo->SelectItem(2));
  EXPECT_TRUE(combo->SelectItem(0, false, false));
  EXPECT_EQ(w.Of("itemselect").size(), 1u);
  // Keyboard: Down moves the selection and reports it.
  w.GetPaintManager().SetFocus(combo);
  w.Key(VK_DOWN);
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(w.Of("itemselect").size(), 2u);
  // Removing items from the last one down (as a language filter does) keeps the selection sane.
  EXPECT_TRUE(combo->RemoveAt(2));
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_TRUE(combo->RemoveAt(1));
  EXPECT_EQ(combo->GetCurSel(), -1);
  EXPECT_FALSE(combo->SelectItem(5));
}

TEST_F(NotifyTest, PressInCaptionOutsideControlsDragsTheWindow) {
  // The spacer is a plain control in the caption area: the press is for the window.
  w.Click(w.Centre("spacer"));
  EXPECT_TRUE(w.Of("click").empty());
  // A button in the caption area still gets its click.
  w.Click(w.Centre("closebtn"));
  ASSERT_EQ(w.Of("click").size(), 1u);
}

TEST_F(NotifyTest, HoverFollowsTheMouse) {
  CPaintManagerUI& pm = w.GetPaintManager();
  pm.HandleMouseMove(w.Centre("okbtn"));
  EXPECT_EQ(pm.GetHot(), w.FindControl("okbtn"));
  EXPECT_TRUE(w.FindControl("okbtn")->GetState() & UISTATE_HOT);
  pm.HandleMouseMove(w.Centre("floater"));
  EXPECT_FALSE(w.FindControl("okbtn")->GetState() & UISTATE_HOT);
  EXPECT_EQ(pm.GetHot(), w.FindControl("floater"));  // a float control lies over its siblings
  pm.HandleMouseLeave();
  EXPECT_EQ(pm.GetHot(), nullptr);
}

}  // namespace
}  // namespace kv::ui
