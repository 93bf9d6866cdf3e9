// The base of every control: geometry, the common attributes, state, painting and events.
// Positions are window coordinates; a control's rectangle is set by its parent's layout.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>
#include <string_view>

#include "ui/text_render.h"
#include "ui/ui_types.h"
#include "util/text.h"

namespace kv::ui {

class CPaintManagerUI;
class CContainerUI;

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // Identity. GetClass is "ControlUI" style; GetInterface("Control") returns this for its own
  // interface name and defers to the base otherwise, so code can ask "is this an Option?".
  virtual std::string GetClass() const { return "ControlUI"; }
  virtual void* GetInterface(std::string_view name);
  const std::string& GetName() const { return m_sName; }
  void SetName(const std::string& name) { m_sName = name; }

  // Tree.
  CPaintManagerUI* GetManager() const { return m_pManager; }
  CControlUI* GetParent() const { return m_pParent; }
  // Attaches the control (and its children) to a window; `init` runs DoInit once.
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  // The first control named `name` in this subtree (itself included), or null.
  virtual CControlUI* FindSubControl(const std::string& name);
  // Visits this control and its descendants in tree order; stop by returning false.
  virtual bool ForEach(const std::function<bool(CControlUI*)>& visit);
  // The topmost visible control at `pt` in this subtree (hit testing descends into children).
  virtual CControlUI* FindControlAt(Point pt);

  // Text (UTF-8; the wide overloads convert).
  virtual std::string GetText() const { return m_sText; }
  virtual void SetText(const std::string& text);
  std::wstring GetTextW() const { return FuntionImpl::Utf8ToWide(GetText()); }
  void SetText(const std::wstring& text) { SetText(FuntionImpl::WideToUtf8(text)); }
  void SetText(const wchar_t* text) { SetText(FuntionImpl::WideToUtf8(text)); }
  void SetText(const char* text) { SetText(std::string(text)); }
  const std::string& GetToolTip() const { return m_sToolTip; }
  // The name assistive technology reads for a control without a caption ("accname" attribute).
  const std::string& GetAccessibleName() const { return m_sAccName; }
  void SetAccessibleName(const std::string& name);
  void SetToolTip(const std::string& tip) { m_sToolTip = tip; }
  const std::string& GetUserData() const { return m_sUserData; }
  std::wstring GetUserDataW() const { return FuntionImpl::Utf8ToWide(m_sUserData); }
  void SetUserData(const std::string& data) { m_sUserData = data; }
  std::uintptr_t GetTag() const { return m_tag; }
  void SetTag(std::uintptr_t tag) { m_tag = tag; }

  // Geometry. GetPos is the rectangle the layout gave the control; SetPos moves it (and lays
  // out children). Fixed sizes of 0 stretch.
  const Rect& GetPos() const { return m_rcItem; }
  virtual void SetPos(Rect rc, bool needInvalidate = true);
  Rect GetPadding() const { return m_rcPadding; }
  void SetPadding(Rect rc);
  Point GetFixedXY() const { return {m_rcPos.left, m_rcPos.top}; }
  void SetFixedXY(Point p);
  int GetFixedWidth() const { return m_cxyFixed.cx; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return m_cxyFixed.cy; }
  void SetFixedHeight(int cy);
  int GetMinWidth() const { return m_cxyMin.cx; }
  void SetMinWidth(int cx);
  int GetMaxWidth() const { return m_cxyMax.cx; }
  void SetMaxWidth(int cx);
  int GetMinHeight() const { return m_cxyMin.cy; }
  void SetMinHeight(int cy);
  int GetMaxHeight() const { return m_cxyMax.cy; }
  void SetMaxHeight(int cy);
  bool IsFloat() const { return m_bFloat; }
  void SetFloat(bool f);
  // The size the control asks of a layout; 0 in a member means "stretch".
  virtual Size EstimateSize(Size available);

  // State.
  virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
  bool IsVisibleSelf() const { return m_bVisible; }
  virtual void SetVisible(bool visible = true);
  // Visibility imposed by the parent (a tab layout hides its other pages this way).
  virtual void SetInternVisible(bool visible = true);
  virtual bool IsEnabled() const { return m_bEnabled; }
  virtual void SetEnabled(bool enabled = true);
  bool IsMouseEnabled() const { return m_bMouseEnabled; }
  void SetMouseEnabled(bool enabled) { m_bMouseEnabled = enabled; }
  // Whether Tab can move the keyboard focus here.
  virtual bool IsFocusable() const { return m_bKeyboardEnabled && m_bFocusable; }
  bool IsFocused() const { return m_bFocused; }
  virtual void SetFocus();
  unsigned GetState() const;

  // Look.
  Color GetBkColor() const { return m_dwBkColor; }
  void SetBkColor(Color c);
  const std::string& GetBkImage() const { return m_sBkImage; }
  void SetBkImage(const std::string& image);
  Color GetBorderColor() const { return m_dwBorderColor; }
  void SetBorderColor(Color c);
  int GetBorderSize() const { return m_nBorderSize; }
  void SetBorderSize(int size);
  // Widths of the four sides ("left,top,right,bottom"), for a border on some sides only; the
  // uniform size above wins when set.
  void SetBorderSides(Rect sides);
  Size GetBorderRound() const { return m_cxyBorderRound; }
  void SetBorderRound(Size s);
  int GetColorRound() const { return m_nColorRound; }

  // Repaint requests.
  void Invalidate();
  // The control's size wishes changed: the parent lays out again.
  void NeedParentUpdate();
  void NeedUpdate();

  // Events from the window (mouse, keys, focus, timers). The default handles hover and focus.
  virtual void DoEvent(TEventUI& event);
  // What Enter, Space or a click does; false when the control is disabled or invisible.
  virtual bool Activate();
  // Whether a press at `pt` is for this control; a press in the window's caption area that no
  // control wants drags the window instead.
  virtual bool WantsMouse(Point pt) const { return false; }

  // Attributes. Returns false for a name the control does not know (the builder logs it).
  virtual bool SetAttribute(const std::string& name, const std::string& value);
  // Applies `name="value" name2="value2"` (the form of Default entries).
  void ApplyAttributeList(const std::string& list);

  // Painting. DoPaint paints the control clipped to its rectangle; the Paint* steps are the
  // order a skinned control is drawn in and can be overridden one by one.
  virtual bool DoPaint(cairo_t* cr, const Rect& rcPaint, CControlUI* pStopControl);
  virtual void PaintBkColor(cairo_t* cr);
  virtual void PaintBkImage(cairo_t* cr);
  virtual void PaintStatusImage(cairo_t* cr);
  virtual void PaintText(cairo_t* cr);
  virtual void PaintBorder(cairo_t* cr);
  // Draws an image string (see image.h) over the control; `modify` adds or overrides attributes
  // (for example "dest='0,0,10,6' source='0,0,10,6'"). False when the image is missing.
  bool DrawImage(cairo_t* cr, const std::string& image, const std::string& modify = "");

  // Called once after the control is in a window.
  virtual void DoInit() {}

 protected:
  friend class CContainerUI;
  friend class CPaintManagerUI;
  void SetParentOnly(CControlUI* parent) { m_pParent = parent; }
  // A rounded-rectangle path of `rc` with radii (rx, ry).
  static void RoundRectPath(cairo_t* cr, const Rect& rc, double rx, double ry);

  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  std::string m_sName;
  std::string m_sText;
  std::string m_sToolTip;
  std::string m_sAccName;
  std::string m_sUserData;
  std::uintptr_t m_tag = 0;
  Rect m_rcItem;
  Rect m_rcPadding;
  Rect m_rcPos;      // "pos": float position inside the parent (left, top) and size
  Size m_cxyFixed;
  Size m_cxyMin;
  Size m_cxyMax{9999, 9999};
  bool m_bFloat = false;
  bool m_bVisible = true;
  bool m_bInternVisible = true;
  bool m_bEnabled = true;
  bool m_bMouseEnabled = true;
  bool m_bKeyboardEnabled = true;
  bool m_bFocusable = false;
  bool m_bFocused = false;
  bool m_bHot = false;
  bool m_bInited = false;
  Color m_dwBkColor = 0;
  Color m_dwBorderColor = 0;
  Color m_dwFocusBorderColor = 0;
  int m_nBorderSize = 0;
  Rect m_rcBorderSides;
  Size m_cxyBorderRound;
  int m_nColorRound = 0;
  std::string m_sBkImage;
};

}  // namespace kv::ui
