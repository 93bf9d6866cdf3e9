// Containers: the plain Container (children stacked), VerticalLayout, HorizontalLayout and
// TabLayout (one visible page at a time).
#pragma once

#include <memory>
#include <vector>

#include "ui/control.h"
#include "ui/layout.h"

namespace kv::ui {

// Holds its children as raw pointers in index order. CComboUI and CTabLayoutUI override the add
// and remove methods to keep their own per-index state in step with the list.
class CContainerUI : public CControlUI {
 public:
  CContainerUI();
  ~CContainerUI() override;
  std::string GetClass() const override { return "ContainerUI"; }
  void* GetInterface(std::string_view name) override;

  // Children (owned). Remove* delete the child later, outside the current event.
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(CControlUI* control) const;
  bool SetItemIndex(CControlUI* control, int index);
  // Counts direct children only, converting the vector size to int.
  int GetCount() const { return static_cast<int>(m_items.size()); }
  virtual bool Add(CControlUI* control);
  virtual bool AddAt(CControlUI* control, int index);
  virtual bool Remove(CControlUI* control);
  virtual bool RemoveAt(int index);
  virtual void RemoveAll();
  // Takes a child out without deleting it; the caller owns it afterwards.
  CControlUI* Detach(CControlUI* control);

  Rect GetInset() const { return m_rcInset; }
  void SetInset(Rect rc);
  int GetChildPadding() const { return m_iChildPadding; }
  void SetChildPadding(int padding);
  // Takes ownership and destroys any previous layout. Null is accepted, and CComboUI's constructor
  // sets it that way.
  void SetLayout(std::unique_ptr<Layout> layout) { m_layout = std::move(layout); }

  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  CControlUI* FindSubControl(const std::string& name) override;
  bool ForEach(const std::function<bool(CControlUI*)>& visit) override;
  CControlUI* FindControlAt(Point pt) override;
  void SetPos(Rect rc, bool needInvalidate = true) override;
  Size EstimateSize(Size available) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  bool DoPaint(cairo_t* cr, const Rect& rcPaint, CControlUI* pStopControl) override;

  // A read-only view of the children in index order; CComboUI::ItemTexts walks the same list.
  const std::vector<CControlUI*>& Items() const { return m_items; }

 protected:
  // Direct children, deleted by the container; Detach hands one back without deleting it.
  std::vector<CControlUI*> m_items;
  Rect m_rcInset;
  int m_iChildPadding = 0;
  // May be null, as in CComboUI.
  std::unique_ptr<Layout> m_layout;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  CVerticalLayoutUI();
  std::string GetClass() const override { return "VerticalLayoutUI"; }
  void* GetInterface(std::string_view name) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  CHorizontalLayoutUI();
  std::string GetClass() const override { return "HorizontalLayoutUI"; }
  void* GetInterface(std::string_view name) override;
};

// Pages are ordinary children, and the selection is tracked by index in m_iCurSel.
class CTabLayoutUI : public CContainerUI {
 public:
  std::string GetClass() const override { return "TabLayoutUI"; }
  void* GetInterface(std::string_view name) override;
  int GetCurSel() const { return m_iCurSel; }
  // Shows page `index` and hides the others; false for an index out of range.
  virtual bool SelectItem(int index);
  // Forwards whatever index GetItemIndex gives for the control, so the range check of the index
  // overload decides the result.
  bool SelectItem(CControlUI* control) { return SelectItem(GetItemIndex(control)); }
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  void RemoveAll() override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void SetInternVisible(bool visible = true) override;

 private:
  void ApplySelection();
  // Index of the shown page; starts at 0, the first child.
  int m_iCurSel = 0;
};

}  // namespace kv::ui
