// The toolkit's controls: Label, Text, Button, Option, CheckBox, Progress, Edit, RichEdit, Combo
// and the Combo's list items.
#pragma once

#include <string>
#include <vector>

#include "ui/container.h"
#include "ui/control.h"

namespace kv::ui {

// A text with font, colours, alignment and optional markup ("showhtml").
class CLabelUI : public CControlUI {
 public:
  std::string GetClass() const override { return "LabelUI"; }
  void* GetInterface(std::string_view name) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void PaintText(cairo_t* cr) override;
  Size EstimateSize(Size available) override;
  void SetText(const std::string& text) override;
  using CControlUI::SetText;

  void SetFont(int id) { m_iFont = id; Invalidate(); }
  int GetFont() const { return m_iFont; }
  void SetTextColor(Color c) { m_dwTextColor = c; Invalidate(); }
  Color GetTextColor() const { return m_dwTextColor; }
  void SetDisabledTextColor(Color c) { m_dwDisabledTextColor = c; Invalidate(); }
  void SetTextStyle(unsigned style) { m_uTextStyle = style; Invalidate(); }
  unsigned GetTextStyle() const { return m_uTextStyle; }
  Rect GetTextPadding() const { return m_rcTextPadding; }
  void SetTextPadding(Rect rc) { m_rcTextPadding = rc; Invalidate(); }
  bool IsShowHtml() const { return m_bShowHtml; }
  void SetShowHtml(bool show) { m_bShowHtml = show; Invalidate(); }

  // The style a text of this control is drawn with (font, colour, links).
  TextStyle MakeTextStyle() const;
  Rect GetTextRect() const { return m_rcItem.Deflate(m_rcTextPadding); }

 protected:
  virtual Color CurrentTextColor() const;
  int m_iFont = -1;
  Color m_dwTextColor = 0;
  Color m_dwDisabledTextColor = 0;
  unsigned m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  Rect m_rcTextPadding;
  bool m_bShowHtml = false;
  bool m_bAutoCalcWidth = false;
  bool m_bAutoCalcHeight = false;
  int m_hoverLink = -1;
};

// A multi-line text whose links ({a}…{/a}) can be clicked: "link" with wParam = link index.
class CTextUI : public CLabelUI {
 public:
  CTextUI();
  std::string GetClass() const override { return "TextUI"; }
  void* GetInterface(std::string_view name) override;
  void DoEvent(TEventUI& event) override;
  bool WantsMouse(Point pt) const override { return LinkAt(pt) >= 0; }
  // The link index at a window point, or -1.
  int LinkAt(Point pt) const;
  int GetLinkCount() const;

 private:
  int m_pressedLink = -1;
};

// A push button with an image strip per state; "click" on release over it, Enter or Space.
class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  std::string GetClass() const override { return "ButtonUI"; }
  void* GetInterface(std::string_view name) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void DoEvent(TEventUI& event) override;
  bool Activate() override;
  bool WantsMouse(Point) const override { return true; }
  void PaintStatusImage(cairo_t* cr) override;
  void PaintBkColor(cairo_t* cr) override;

  void SetNormalImage(const std::string& s) { m_sNormalImage = s; Invalidate(); }
  void SetHotImage(const std::string& s) { m_sHotImage = s; Invalidate(); }
  void SetPushedImage(const std::string& s) { m_sPushedImage = s; Invalidate(); }
  void SetDisabledImage(const std::string& s) { m_sDisabledImage = s; Invalidate(); }
  bool IsPushed() const { return m_bPushed; }

 protected:
  Color CurrentTextColor() const override;
  bool m_bPushed = false;
  std::string m_sNormalImage;
  std::string m_sHotImage;
  std::string m_sPushedImage;
  std::string m_sFocusedImage;
  std::string m_sDisabledImage;
  std::string m_sForeImage;
  std::string m_sHotForeImage;
  Color m_dwHotBkColor = 0;
  Color m_dwPushedBkColor = 0;
  Color m_dwDisabledBkColor = 0;
  Color m_dwHotTextColor = 0;
  Color m_dwPushedTextColor = 0;
  Color m_dwFocusedTextColor = 0;
};

// A selectable button: alone it toggles; in a group exactly one is selected (selecting one
// deselects the others of the window's group). "selectchanged" on every change (wParam 1 when it
// became selected) unless the change is made with triggerEvent false.
class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  std::string GetClass() const override { return "OptionUI"; }
  void* GetInterface(std::string_view name) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  bool Activate() override;
  void PaintStatusImage(cairo_t* cr) override;
  void PaintBkColor(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;

  bool IsSelected() const { return m_bSelected; }
  virtual void Selected(bool selected, bool triggerEvent = true);
  const std::string& GetGroup() const { return m_sGroupName; }
  void SetGroup(const std::string& group) { m_sGroupName = group; }
  Color GetSelectedBkColor() const { return m_dwSelectedBkColor; }

 protected:
  Color CurrentTextColor() const override;
  bool m_bSelected = false;
  std::string m_sGroupName;
  std::string m_sSelectedImage;
  std::string m_sSelectedHotImage;
  std::string m_sSelectedPushedImage;
  std::string m_sSelectedForeImage;
  Color m_dwSelectedBkColor = 0;
  Color m_dwSelectedTextColor = 0;
};

class CCheckBoxUI : public COptionUI {
 public:
  std::string GetClass() const override { return "CheckBoxUI"; }
  void* GetInterface(std::string_view name) override;
  void SetCheck(bool check, bool triggerEvent = true) { Selected(check, triggerEvent); }
  bool GetCheck() const { return IsSelected(); }
};

// A bar filled from min to value (fore colour or fore image), horizontal or vertical.
class CProgressUI : public CLabelUI {
 public:
  std::string GetClass() const override { return "ProgressUI"; }
  void* GetInterface(std::string_view name) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void PaintStatusImage(cairo_t* cr) override;
  // Paints the filled part; custom bars override it and call the base first.
  virtual void PaintForeImage(cairo_t* cr);

  int GetMinValue() const { return m_nMin; }
  void SetMinValue(int v) { m_nMin = v; Invalidate(); }
  int GetMaxValue() const { return m_nMax; }
  void SetMaxValue(int v) { m_nMax = v; Invalidate(); }
  int GetValue() const { return m_nValue; }
  void SetValue(int v);
  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool h) { m_bHorizontal = h; Invalidate(); }
  const std::string& GetForeImage() const { return m_sForeImage; }
  Color GetForeColor() const { return m_dwForeColor; }

 protected:
  bool m_bHorizontal = true;
  int m_nMin = 0;
  int m_nMax = 100;
  int m_nValue = 0;
  std::string m_sForeImage;
  Color m_dwForeColor = 0;
};

// A one-line text entry. In a real window a native entry sits over it while it has the focus; in
// the headless back end typed characters arrive as UIEVENT_CHAR. "textchanged" on every change
// made by the user; "return" when Enter is pressed in it.
class CEditUI : public CLabelUI {
 public:
  CEditUI();
  std::string GetClass() const override { return "EditUI"; }
  void* GetInterface(std::string_view name) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void DoEvent(TEventUI& event) override;
  void PaintStatusImage(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;
  bool WantsMouse(Point) const override { return true; }

  bool IsReadOnly() const { return m_bReadOnly; }
  void SetReadOnly(bool ro) { m_bReadOnly = ro; }
  bool IsPasswordMode() const { return m_bPasswordMode; }
  int GetMaxChar() const { return m_iMaxChar; }
  Color GetNativeBkColor() const { return m_dwEditBkColor; }
  // Text typed by the user (from the native entry or UIEVENT_CHAR): sets it and notifies.
  void SetTextFromUser(const std::string& text);

 protected:
  bool m_bReadOnly = false;
  bool m_bPasswordMode = false;
  int m_iMaxChar = 255;
  Color m_dwEditBkColor = 0xFFFFFFFF;
  std::string m_sNormalImage;
  std::string m_sHotImage;
  std::string m_sFocusedImage;
  std::string m_sDisabledImage;
};

// A read-only multi-line text block (the licence texts). Its text is also a source the
// application copies elsewhere.
class CRichEditUI : public CLabelUI {
 public:
  CRichEditUI();
  std::string GetClass() const override { return "RichEditUI"; }
  void* GetInterface(std::string_view name) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
};

// One item of a Combo's list: text and user data.
class CListLabelElementUI : public CLabelUI {
 public:
  std::string GetClass() const override { return "ListLabelElementUI"; }
  void* GetInterface(std::string_view name) override;
  // Index in its combo.
  int GetIndex() const { return m_iIndex; }
  void SetIndex(int i) { m_iIndex = i; }

 private:
  int m_iIndex = -1;
};

// A drop-down list. Its children are the items (ListLabelElement); the selected item's text is
// shown in the box. Choosing an item sends "itemselect" (wParam new index, lParam old index).
class CComboUI : public CContainerUI {
 public:
  CComboUI();
  std::string GetClass() const override { return "ComboUI"; }
  void* GetInterface(std::string_view name) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void DoEvent(TEventUI& event) override;
  bool Activate() override;
  bool IsFocusable() const override { return m_bKeyboardEnabled && IsEnabled(); }
  bool WantsMouse(Point) const override { return true; }
  CControlUI* FindControlAt(Point pt) override;
  void SetPos(Rect rc, bool needInvalidate = true) override;
  bool DoPaint(cairo_t* cr, const Rect& rcPaint, CControlUI* pStopControl) override;
  std::string GetText() const override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  void RemoveAll() override;

  int GetCurSel() const { return m_iCurSel; }
  // Selects item `index` (-1: none). With triggerEvent "itemselect" is sent when it changed.
  bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true);
  // The items' texts, for the popup list.
  std::vector<std::string> ItemTexts() const;
  int GetItemHeight() const { return m_iItemHeight; }
  int GetItemFont() const { return m_iItemFont; }
  Color GetItemTextColor() const { return m_dwItemTextColor; }
  Color GetItemSelectedBkColor() const { return m_dwItemSelectedBkColor; }
  Color GetItemHotBkColor() const { return m_dwItemHotBkColor; }
  Color GetDropBoxBkColor() const { return m_dwDropBoxBkColor; }

 private:
  void Renumber();
  int m_iCurSel = -1;
  int m_iFont = -1;
  Color m_dwTextColor = 0;
  Color m_dwDisabledTextColor = 0;
  Rect m_rcTextPadding{4, 0, 4, 0};
  int m_iItemHeight = 24;
  int m_iItemFont = -1;
  Color m_dwItemTextColor = 0;
  Color m_dwItemSelectedBkColor = 0xFFBAE4FF;
  Color m_dwItemHotBkColor = 0xFFE9F5FF;
  Color m_dwDropBoxBkColor = 0xFFFFFFFF;
  unsigned m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  bool m_bPushed = false;
  std::string m_sNormalImage;
  std::string m_sHotImage;
  std::string m_sPushedImage;
  std::string m_sFocusedImage;
  std::string m_sDisabledImage;
  std::string m_sArrowImage;
};

}  // namespace kv::ui
