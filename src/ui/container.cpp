/*
 * Gives containers their ownership of child controls and passes manager, visibility, layout,
 * hit-testing and painting down the tree. Children live in a vector owned by the container and are
 * deleted with it; Remove routes deletion through the paint manager when one is attached. Each
 * position change runs the container's layout object over the new rectangle. That is a stack by
 * default and a box in the vertical and horizontal subclasses. The tab layout shows one page by
 * index, keeps that index on the same page as pages are added or removed, and reports real page
 * changes to the manager.
 */
#include "ui/container.h"

#include <algorithm>

#include "ui/paint_manager.h"

namespace kv::ui {

// Subclasses replace this stack layout in their own constructors.
CContainerUI::CContainerUI() : m_layout(std::make_unique<StackLayout>()) {}

CContainerUI::~CContainerUI() {
  for (CControlUI* c : m_items) delete c;
  m_items.clear();
}

void* CContainerUI::GetInterface(std::string_view name) {
  if (name == "Container") return this;
  return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_items[static_cast<std::size_t>(index)];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(m_items.begin(), m_items.end(), control);
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// The target index counts positions after removal: moving item 0 to 2 in [a,b,c] gives [b,c] then
// [b,c,a].
bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
  const int from = GetItemIndex(control);
  if (from < 0 || index < 0 || index >= GetCount()) return false;
  m_items.erase(m_items.begin() + from);
  m_items.insert(m_items.begin() + index, control);
  NeedUpdate();
  return true;
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// The index may equal the count, which appends. On success the container owns the control; on
// failure the caller keeps it. The child inherits this container's visibility.
bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (control == nullptr || index < 0 || index > GetCount()) return false;
  m_items.insert(m_items.begin() + index, control);
  if (m_pManager != nullptr) control->SetManager(m_pManager, this, true);
  else control->SetParentOnly(this);
  control->SetInternVisible(IsVisible());
  NeedUpdate();
  Invalidate();
  if (m_pManager != nullptr) m_pManager->AccNotify(AccChange::Structure, control);
  return true;
}

// Every control in the detached subtree is reaped by the manager before the subtree loses its
// manager; the caller then owns the returned control.
CControlUI* CContainerUI::Detach(CControlUI* control) {
  const int index = GetItemIndex(control);
  if (index < 0) return nullptr;
  m_items.erase(m_items.begin() + index);
  if (m_pManager != nullptr) {
    control->ForEach([this](CControlUI* c) {
      m_pManager->ReapControl(c);
      return true;
    });
  }
  control->SetManager(nullptr, nullptr, false);
  NeedUpdate();
  Invalidate();
  return control;
}

bool CContainerUI::Remove(CControlUI* control) {
  CPaintManagerUI* manager = m_pManager;
  if (Detach(control) == nullptr) return false;
  // With a manager, deletion goes through its DelayedDelete; without one the control is deleted at
  // once.
  if (manager != nullptr) manager->DelayedDelete(control);
  else delete control;
  return true;
}

bool CContainerUI::RemoveAt(int index) { return Remove(GetItemAt(index)); }

// Removes from the back until empty, so each removal's index lookup ends at the last slot.
void CContainerUI::RemoveAll() {
  while (!m_items.empty()) Remove(m_items.back());
}

void CContainerUI::SetInset(Rect rc) {
  m_rcInset = rc;
  NeedUpdate();
  Invalidate();
}

void CContainerUI::SetChildPadding(int padding) {
  m_iChildPadding = padding;
  NeedUpdate();
  Invalidate();
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // Children are attached first, so a DoInit (of this container) finds its children in place.
  for (CControlUI* c : m_items) c->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

CControlUI* CContainerUI::FindSubControl(const std::string& name) {
  // The container matches itself before its children, then searches depth-first in child order.
  if (CControlUI* self = CControlUI::FindSubControl(name)) return self;
  for (CControlUI* c : m_items) {
    if (CControlUI* found = c->FindSubControl(name)) return found;
  }
  return nullptr;
}

// Visits the container before its children. A visitor that returns false stops the whole walk, and
// the false passes up to every caller.
bool CContainerUI::ForEach(const std::function<bool(CControlUI*)>& visit) {
  if (!visit(this)) return false;
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    if (!m_items[i]->ForEach(visit)) return false;
  }
  return true;
}

// A hidden container, or a point outside it, hides all descendants from hit testing. A hit that is
// not mouse-enabled is passed over for earlier siblings, and the container itself answers when no
// child does.
CControlUI* CContainerUI::FindControlAt(Point pt) {
  if (!IsVisible() || !m_rcItem.Contains(pt)) return nullptr;
  // Later children paint over earlier ones, so they are hit first; float children are usually
  // overlays and get the same treatment by their place in the list.
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    if (CControlUI* hit = (*it)->FindControlAt(pt)) {
      if (hit->IsMouseEnabled()) return hit;
    }
  }
  return this;
}

void CContainerUI::SetPos(Rect rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  // Arranged after the base SetPos, so the layout uses the updated m_rcItem.
  if (m_layout) m_layout->Arrange(*this, m_rcItem);
}

Size CContainerUI::EstimateSize(Size available) {
  return m_layout ? m_layout->Measure(*this, available) : CControlUI::EstimateSize(available);
}

void CContainerUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  // Children receive this container's resulting IsVisible as their inherited visibility; their own
  // flags stay unchanged.
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

bool CContainerUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "inset") {
    Rect rc;
    ParseRect(value, rc);
    SetInset(rc);
  } else if (name == "childpadding") {
    SetChildPadding(ParseInt(value));
  } else if (name == "vscrollbar" || name == "hscrollbar" || name == "mousechild") {
    // Scrolling is not offered: the layouts size every page to fit. Accepted quietly.
  } else {
    return CControlUI::SetAttribute(name, value);
  }
  return true;
}

// Nothing is drawn when the container misses the paint area. A false from the base paint or from
// any child stops all painting and is passed up, with the clip popped first.
bool CContainerUI::DoPaint(cairo_t* cr, const Rect& rcPaint, CControlUI* pStopControl) {
  const Rect area = m_rcItem.Intersect(rcPaint);
  if (area.IsEmpty()) return true;
  if (!CControlUI::DoPaint(cr, rcPaint, pStopControl)) return false;
  cairo_save(cr);
  if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
    // The radii are half the border-round size: 10x6 gives 5 and 3.
    RoundRectPath(cr, m_rcItem, m_cxyBorderRound.cx / 2.0, m_cxyBorderRound.cy / 2.0);
  } else {
    cairo_rectangle(cr, area.left, area.top, area.Width(), area.Height());
  }
  cairo_clip(cr);
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->GetPos().Intersect(area).IsEmpty()) continue;
    if (!c->DoPaint(cr, area, pStopControl)) {
      cairo_restore(cr);
      return false;
    }
  }
  cairo_restore(cr);
  return true;
}

CVerticalLayoutUI::CVerticalLayoutUI() { m_layout = std::make_unique<BoxLayout>(true); }

void* CVerticalLayoutUI::GetInterface(std::string_view name) {
  if (name == "VerticalLayout") return this;
  return CContainerUI::GetInterface(name);
}

CHorizontalLayoutUI::CHorizontalLayoutUI() { m_layout = std::make_unique<BoxLayout>(false); }

void* CHorizontalLayoutUI::GetInterface(std::string_view name) {
  if (name == "HorizontalLayout") return this;
  return CContainerUI::GetInterface(name);
}

void* CTabLayoutUI::GetInterface(std::string_view name) {
  if (name == "TabLayout") return this;
  return CContainerUI::GetInterface(name);
}

// Every page except m_iCurSel is hidden; an index past the last page hides them all.
void CTabLayoutUI::ApplySelection() {
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* page = m_items[static_cast<std::size_t>(i)];
    page->SetVisible(i == m_iCurSel);
  }
  NeedUpdate();
  Invalidate();
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  // Reselecting the page already shown returns at once. If that page was hidden, the selection is
  // applied again, without a notification.
  if (index == m_iCurSel && GetItemAt(index)->IsVisibleSelf()) return true;
  const int old = m_iCurSel;
  m_iCurSel = index;
  ApplySelection();
  // The accessibility change and the tabselect notification fire only on a real change of index,
  // carrying the new and the old index.
  if (m_pManager != nullptr && old != index) {
    m_pManager->AccNotify(AccChange::Page, this);
    m_pManager->SendNotify(this, "tabselect", index, old);
  }
  return true;
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  // An insert at or before the selection shifts the selection to keep it on the same page. When
  // the first page goes into an empty tab, 0 < 0 fails, so the selection stays 0 and the new page
  // is shown.
  if (index <= m_iCurSel && m_iCurSel < GetCount() - 1) ++m_iCurSel;
  control->SetVisible(GetItemIndex(control) == m_iCurSel);
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
  const int index = GetItemIndex(control);
  if (!CContainerUI::Remove(control)) return false;
  // Removing a page before the selection moves it back. A selection past the end falls to the last
  // page, or to 0 once the tab is empty.
  if (index < m_iCurSel) --m_iCurSel;
  if (m_iCurSel >= GetCount()) m_iCurSel = std::max(0, GetCount() - 1);
  ApplySelection();
  return true;
}

void CTabLayoutUI::RemoveAll() {
  CContainerUI::RemoveAll();
  m_iCurSel = 0;
}

bool CTabLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selectedid") {
    // Negatives become 0. Attributes are set before the pages are built, so with selectedid 1,
    // AddAt shows only the page that lands at index 1.
    m_iCurSel = std::max(0, ParseInt(value));
    ApplySelection();
    return true;
  }
  return CContainerUI::SetAttribute(name, value);
}

void CTabLayoutUI::SetInternVisible(bool visible) { CContainerUI::SetInternVisible(visible); }

}  // namespace kv::ui
