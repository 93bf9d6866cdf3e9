/*
 * Exposes a window's control tree to assistive technology as a tree of AccessibleNode objects plus
 * change events. KindOf classifies each control, first by the interfaces it answers and then by
 * its class name. RoleOf maps that to an AccRole, and IsExposable and IsExposed decide which
 * controls become nodes, so layouts that place fewer than two exposable items are passed through.
 * AccessibleTree caches one node per control in m_nodes and one per link of a text control in
 * m_links, so repeated requests return the same shared node. OnChange turns control changes into
 * AccEvents for the tree's listeners and for process-wide global listeners. A node holds a raw
 * control pointer that the tree clears when the control is removed or the tree is destroyed; after
 * that the methods that read the control return empty or default values and States reports
 * ACC_DEFUNCT.
 */
#include "ui/accessibility.h"

#include <algorithm>
#include <cstdio>

#include "ui/container.h"
#include "ui/controls.h"
#include "ui/markup.h"
#include "ui/paint_manager.h"

namespace kv::ui {

namespace {

// A non-null GetInterface result means the control answers that interface name; a null control
// answers none.
bool Has(CControlUI* c, std::string_view iface) { return c != nullptr && c->GetInterface(iface) != nullptr; }

// A control class that does not answer the toolkit's interfaces still gets the role its class name
// says ("CProgressBarExUI" → progress bar), so custom controls are never left without one.
bool ClassSays(const CControlUI* c, std::string_view word) { return c->GetClass().find(word) != std::string::npos; }

enum class Kind { None, Container, Progress, Combo, Edit, CheckBox, Option, Button, Label, Plain };

// The tests run from the most specific interface to the most general, so a control answering both
// Button and Label becomes a Button. Class names are consulted only when no interface matched.
Kind KindOf(CControlUI* c) {
  if (Has(c, "Progress")) return Kind::Progress;
  if (Has(c, "Combo")) return Kind::Combo;
  if (Has(c, "Edit")) return Kind::Edit;
  if (Has(c, "CheckBox")) return Kind::CheckBox;
  if (Has(c, "Option")) return Kind::Option;
  if (Has(c, "Button")) return Kind::Button;
  if (Has(c, "Label")) return Kind::Label;
  if (Has(c, "Container")) return Kind::Container;
  // The class-name fallback knows just four words; anything else without a matching interface
  // becomes Plain, which IsExposable exposes only when it has an accessible name.
  if (ClassSays(c, "Progress")) return Kind::Progress;
  if (ClassSays(c, "CheckBox")) return Kind::CheckBox;
  if (ClassSays(c, "Option")) return Kind::Option;
  if (ClassSays(c, "Button")) return Kind::Button;
  return Kind::Plain;
}

AccRole RoleOf(CControlUI* c) {
  switch (KindOf(c)) {
    case Kind::Progress: return AccRole::ProgressBar;
    case Kind::Combo: return AccRole::ComboBox;
    case Kind::Edit: return AccRole::Entry;
    case Kind::CheckBox: return AccRole::CheckBox;
    // An option with no group stands alone and is reported as a toggle button; one in a group is
    // reported as a radio button.
    case Kind::Option: {
      auto* o = static_cast<COptionUI*>(c->GetInterface("Option"));
      return (o != nullptr && o->GetGroup().empty()) ? AccRole::ToggleButton : AccRole::RadioButton;
    }
    case Kind::Button: return AccRole::PushButton;
    case Kind::Label: return AccRole::Label;
    case Kind::Container: return AccRole::Panel;
    default: return AccRole::Image;
  }
}

// Pressable roles get the single "click" action; labels, entries, panels, progress bars and images
// get none.
bool IsPressable(AccRole role) {
  return role == AccRole::PushButton || role == AccRole::ToggleButton || role == AccRole::CheckBox ||
         role == AccRole::RadioButton || role == AccRole::Link || role == AccRole::ComboBox;
}

std::string PlainText(CControlUI* c) {
  auto* label = static_cast<CLabelUI*>(c->GetInterface("Label"));
  const std::string text = c->GetText();
  // Raw text is used only for a Label with HTML display off. HTML labels, and controls with no
  // Label interface, have their markup stripped.
  if (label != nullptr && !label->IsShowHtml()) return text;
  return StripMarkup(text);
}

// The text of the label that names a control without a caption of its own: for a check box the
// text beside it (its next visible sibling), for an entry or a combo box the nearest label before it
// in tree order.
std::string LabelBeside(CControlUI* c) {
  // dynamic_cast, so a control whose parent is not a container gets no label.
  auto* parent = dynamic_cast<CContainerUI*>(c->GetParent());
  if (parent == nullptr) return {};
  const int index = parent->GetItemIndex(c);
  // Only the first visible sibling after the control is examined. If it is not a label, the search
  // stops, so a label two places further on is never used.
  for (int i = index + 1; i < parent->GetCount(); ++i) {
    CControlUI* next = parent->GetItemAt(i);
    if (!next->IsVisible()) continue;
    if (KindOf(next) == Kind::Label) return PlainText(next);
    break;
  }
  return {};
}

// Walks the whole window in ForEach order and keeps the last non-empty text of a visible label met
// before the control. The callback answers false on reaching the control itself.
std::string LabelBefore(CControlUI* c) {
  CControlUI* root = c->GetManager() != nullptr ? c->GetManager()->GetRoot() : nullptr;
  if (root == nullptr) return {};
  std::string last;
  root->ForEach([&](CControlUI* x) {
    if (x == c) return false;
    if (x->IsVisible() && KindOf(x) == Kind::Label && Has(x, "Button") == false) {
      std::string t = PlainText(x);
      if (!t.empty()) last = std::move(t);
    }
    return true;
  });
  // A label ending in a colon names what follows it; drop the colon and the spaces around it.
  while (!last.empty() && (last.back() == ' ' || last.back() == ':')) last.pop_back();
  return last;
}

// How many nodes a container would have as children: its visible exposable items, where an item
// that is a layout of fewer than two such nodes passes them through (layouts that only place one
// control are not worth a panel of their own).
int ExposableItems(CControlUI* c) {
  // Controls without the Container interface contribute no children of their own.
  auto* container = static_cast<CContainerUI*>(c->GetInterface("Container"));
  if (container == nullptr) return 0;
  int n = 0;
  for (CControlUI* item : container->Items()) {
    if (!item->IsVisible()) continue;
    if (KindOf(item) == Kind::Container) {
      const int inner = ExposableItems(item);
      // Worked cases: a layout holding one button adds 1 (the button passes through), one holding
      // three exposable items adds 1 (it becomes a panel), an empty one adds 0, and a named layout
      // always adds 1.
      n += (inner >= 2 || !item->GetAccessibleName().empty()) ? 1 : inner;
    } else if (AccessibleTree::IsExposable(item)) {
      ++n;
    }
  }
  return n;
}

// A function-local static, so the map is built on first use and shared by every tree in the
// process.
std::map<int, std::function<void(const AccEvent&)>>& GlobalListeners() {
  static std::map<int, std::function<void(const AccEvent&)>> listeners;
  return listeners;
}
// Ids for global listeners start at 1 and only increase, so a removed id is never handed out
// again.
int g_nextGlobal = 1;

}  // namespace

const char* AccRoleName(AccRole role) {
  switch (role) {
    case AccRole::Panel: return "panel";
    case AccRole::PushButton: return "push button";
    case AccRole::ToggleButton: return "toggle button";
    case AccRole::CheckBox: return "check box";
    case AccRole::RadioButton: return "radio button";
    case AccRole::Label: return "label";
    case AccRole::Link: return "link";
    case AccRole::Entry: return "text";
    case AccRole::ComboBox: return "combo box";
    case AccRole::ProgressBar: return "progress bar";
    case AccRole::Image: return "image";
  }
  return "?";
}

std::string AccStatesText(unsigned states) {
  // Names are found by bit position: kNames[i] names the flag 1u << i, and bits with no entry are
  // not printed.
  static const char* const kNames[] = {"enabled", "visible", "focusable", "focused", "checkable",
                                       "checked", "selected", "editable",  "multi-line"};
  // Defunct replaces every other flag in the text.
  if (states & ACC_DEFUNCT) return "defunct";
  std::string out;
  for (unsigned i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (states & (1u << i)) {
      if (!out.empty()) out += ' ';
      out += kNames[i];
    }
  }
  return out;
}

const char* AccEventName(AccEventType type) {
  switch (type) {
    case AccEventType::Focus: return "focus";
    case AccEventType::NameChanged: return "name";
    case AccEventType::TextChanged: return "text";
    case AccEventType::ValueChanged: return "value";
    case AccEventType::StateChanged: return "state";
    case AccEventType::ChildrenChanged: return "children";
    case AccEventType::PageSwitched: return "page";
    case AccEventType::Defunct: return "defunct";
    case AccEventType::WindowOpened: return "window-opened";
    case AccEventType::WindowClosed: return "window-closed";
  }
  return "?";
}

// ---------------------------------------------------------------- nodes

AccessibleNode::AccessibleNode(AccessibleTree* tree, CControlUI* control, int linkIndex)
    : m_tree(tree), m_control(control), m_link(linkIndex), m_role(linkIndex >= 0 ? AccRole::Link : RoleOf(control)) {}

// Order of sources: a link takes its own text; then an explicit accessible name; then a
// role-specific rule; then the control's plain text; then, for check boxes, toggles and radio
// buttons, the label beside it; and finally the tooltip.
std::string AccessibleNode::Name() const {
  CControlUI* c = m_control;
  if (c == nullptr) return {};
  if (m_link >= 0) {
    // The markup is parsed again on each call, so a link's name follows the current text, and an
    // index beyond the current link count gives an empty name.
    const MarkupText m = ParseMarkup(c->GetText());
    if (m_link >= static_cast<int>(m.links.size())) return {};
    const MarkupLink& l = m.links[static_cast<std::size_t>(m_link)];
    return m.plain.substr(l.start, l.end - l.start);
  }
  if (!c->GetAccessibleName().empty()) return c->GetAccessibleName();
  switch (m_role) {
    case AccRole::ComboBox: return c->GetText();  // the chosen item, as native combo boxes do
    // An entry's own text is its value (see Text), so its name comes from the label before it.
    case AccRole::Entry: return LabelBefore(c);
    case AccRole::Panel:
    // Panels and progress bars have a name only when an accessible name is set.
    case AccRole::ProgressBar: return {};
    default: break;
  }
  std::string name = PlainText(c);
  if (name.empty() && (m_role == AccRole::CheckBox || m_role == AccRole::ToggleButton || m_role == AccRole::RadioButton)) {
    name = LabelBeside(c);
  }
  if (name.empty()) name = c->GetToolTip();
  return name;
}

std::string AccessibleNode::Description() const {
  if (m_control == nullptr || m_link >= 0) return {};
  // A combo box's name is its chosen item, so the label before it goes into the description
  // instead.
  if (m_role == AccRole::ComboBox) return LabelBefore(m_control);
  const std::string& tip = m_control->GetToolTip();
  // The tooltip is dropped when it equals the name, which happens whenever Name fell back to it.
  return tip == Name() ? std::string() : tip;
}

unsigned AccessibleNode::States() const {
  CControlUI* c = m_control;
  if (c == nullptr) return ACC_DEFUNCT;
  unsigned s = 0;
  if (c->IsEnabled()) s |= ACC_ENABLED;
  if (c->IsVisible()) s |= ACC_VISIBLE;
  // A link reports only the enabled and visible flags of the text control that holds it.
  if (m_link >= 0) return s;
  if (c->IsFocusable() && c->IsEnabled()) s |= ACC_FOCUSABLE;
  if (c->GetManager() != nullptr && c->GetManager()->GetFocus() == c) s |= ACC_FOCUSED;
  if (m_role == AccRole::CheckBox || m_role == AccRole::RadioButton || m_role == AccRole::ToggleButton) {
    s |= ACC_CHECKABLE;
    auto* o = static_cast<COptionUI*>(c->GetInterface("Option"));
    // A selected option sets both checked and selected.
    if (o != nullptr && o->IsSelected()) s |= ACC_CHECKED | ACC_SELECTED;
  }
  if (m_role == AccRole::Entry) {
    auto* e = static_cast<CEditUI*>(c->GetInterface("Edit"));
    if (e != nullptr && !e->IsReadOnly()) s |= ACC_EDITABLE;
  }
  if (m_role == AccRole::Label) {
    auto* l = static_cast<CLabelUI*>(c->GetInterface("Label"));
    // A label is multi-line whenever its text style lacks DT_SINGLELINE.
    if (l != nullptr && (l->GetTextStyle() & DT_SINGLELINE) == 0) s |= ACC_MULTI_LINE;
  }
  return s;
}

Rect AccessibleNode::Extents() const {
  if (m_control == nullptr) return {};
  // Links have no box of their own: they answer with their text's.
  return m_control->GetPos();
}

int AccessibleNode::ActionCount() const { return (m_control != nullptr && IsPressable(m_role)) ? 1 : 0; }

std::string AccessibleNode::ActionName(int index) const { return index == 0 && ActionCount() > 0 ? "click" : ""; }

bool AccessibleNode::DoAction(int index) {
  CControlUI* c = m_control;
  // A disabled or hidden control refuses the action, as does any index other than 0.
  if (index != 0 || c == nullptr || ActionCount() == 0 || !c->IsEnabled() || !c->IsVisible()) return false;
  if (m_link >= 0) {
    if (c->GetManager() == nullptr) return false;
    // A link is activated through a "link" notification carrying its index as WPARAM, not through
    // Activate.
    c->GetManager()->SendNotify(c, "link", static_cast<WPARAM>(m_link));
    return true;
  }
  return c->Activate();
}

bool AccessibleNode::GrabFocus() {
  CControlUI* c = m_control;
  if (c == nullptr || m_link >= 0 || !c->IsFocusable() || c->GetManager() == nullptr) return false;
  c->SetFocus();
  // Success means focus actually landed on the control after SetFocus.
  return c->GetManager()->GetFocus() == c;
}

// Combo boxes, progress bars, panels and images report no text.
bool AccessibleNode::HasText() const {
  return m_role == AccRole::Label || m_role == AccRole::Link || m_role == AccRole::Entry ||
         m_role == AccRole::PushButton || m_role == AccRole::ToggleButton || m_role == AccRole::CheckBox ||
         m_role == AccRole::RadioButton;
}

std::string AccessibleNode::Text() const {
  CControlUI* c = m_control;
  if (c == nullptr || !HasText()) return {};
  if (m_link >= 0) return Name();
  if (m_role == AccRole::Entry) {
    auto* e = static_cast<CEditUI*>(c->GetInterface("Edit"));
    if (e != nullptr && e->IsPasswordMode()) {
      std::string dots;
      for (unsigned char ch : c->GetText()) {
        // One bullet per UTF-8 character: bytes of the form 10xxxxxx continue a character and are
        // skipped, so "aé" (3 bytes) gives 2 bullets.
        if ((ch & 0xC0) != 0x80) dots += "\u2022";
      }
      return dots;
    }
    return c->GetText();
  }
  return PlainText(c);
}

CProgressUI* AccessibleNode::Progress() const {
  return m_control != nullptr ? static_cast<CProgressUI*>(m_control->GetInterface("Progress")) : nullptr;
}
double AccessibleNode::Value() const {
  CProgressUI* p = Progress();
  return p != nullptr ? p->GetValue() : 0.0;
}
double AccessibleNode::MinValue() const {
  CProgressUI* p = Progress();
  return p != nullptr ? p->GetMinValue() : 0.0;
}
double AccessibleNode::MaxValue() const {
  CProgressUI* p = Progress();
  // With no progress interface the range reads 0..100 and the value 0.
  return p != nullptr ? p->GetMaxValue() : 100.0;
}

std::shared_ptr<AccessibleNode> AccessibleNode::Parent() const {
  if (m_control == nullptr) return nullptr;
  // A link's parent is the node of its text control, which is null when that control is not
  // exposed.
  if (m_link >= 0) return m_tree->NodeFor(m_control);
  return m_tree->ExposedParentOf(m_control);
}

std::vector<std::shared_ptr<AccessibleNode>> AccessibleNode::Children() const {
  std::vector<AccessibleNodePtr> out;
  CControlUI* c = m_control;
  if (c == nullptr || m_link >= 0) return out;
  // A text control's children are only its links, one node per link, even when it is also a
  // container.
  if (auto* text = dynamic_cast<CTextUI*>(c)) {
    const int n = text->GetLinkCount();
    for (int i = 0; i < n; ++i) out.push_back(m_tree->LinkNode(c, i));
    return out;
  }
  // Only panels have control children.
  if (m_role != AccRole::Panel) return out;
  auto* container = static_cast<CContainerUI*>(c->GetInterface("Container"));
  if (container == nullptr) return out;
  // Exposed descendants whose nearest exposed ancestor is this node.
  for (CControlUI* item : container->Items()) {
    item->ForEach([&](CControlUI* x) {
      if (!x->IsVisible()) return true;  // ForEach cannot prune; hidden subtrees are skipped below
      // A descendant becomes a child only when it is exposed and its nearest exposed ancestor is
      // this node. Items inside passed-through layouts therefore appear at this level, and deeper
      // exposed nodes are left to their own parents.
      if (m_tree->IsExposed(x) && m_tree->ExposedParentOf(x).get() == this) out.push_back(m_tree->NodeFor(x));
      return true;
    });
  }
  return out;
}

int AccessibleNode::IndexInParent() const {
  if (m_control == nullptr) return -1;
  const AccessibleNodePtr parent = Parent();
  // A node with no parent is looked up among the tree's top-level nodes. Both lists are rebuilt on
  // each call.
  const std::vector<AccessibleNodePtr> siblings = parent ? parent->Children() : m_tree->Children();
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == this) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------- tree

AccessibleTree::AccessibleTree(CPaintManagerUI& manager) : m_manager(manager) {}

AccessibleTree::~AccessibleTree() {
  // Clears the control pointer of every cached node, so nodes still held by listeners or clients
  // answer as defunct instead of reaching controls of a destroyed window.
  for (auto& [control, node] : m_nodes) node->m_control = nullptr;
  for (auto& [key, node] : m_links) node->m_control = nullptr;
}

bool AccessibleTree::IsExposable(CControlUI* c) {
  if (c == nullptr) return false;
  const Kind kind = KindOf(c);
  switch (kind) {
    case Kind::Plain: return !c->GetAccessibleName().empty();
    case Kind::Label: return !c->GetText().empty() || !c->GetAccessibleName().empty();
    case Kind::Container: return ExposableItems(c) >= 2 || !c->GetAccessibleName().empty();
    default: return true;
  }
}

bool AccessibleTree::IsExposed(CControlUI* c) const {
  // The root and controls belonging to another manager are never exposed.
  if (c == nullptr || c->GetManager() != &m_manager || c == m_manager.GetRoot()) return false;
  // Every ancestor must be visible, and no ancestor may be a leaf node (a combo box's items).
  for (CControlUI* p = c->GetParent(); p != nullptr; p = p->GetParent()) {
    if (!p->IsVisible()) return false;
    // A control inside a combo box is hidden, so the box is exposed as one leaf.
    if (KindOf(p) == Kind::Combo) return false;
  }
  if (!c->IsVisible() || !IsExposable(c)) return false;
  // A control of no size, or one outside the window (the settings below a collapsed window), is not
  // on the screen.
  const Size client = m_manager.GetClientSize();
  // For example, in a 400x500 client area a control placed at 0,600 does not intersect the area
  // and is not exposed.
  return !c->GetPos().Intersect({0, 0, client.cx, client.cy}).IsEmpty();
}

AccessibleNodePtr AccessibleTree::ExposedParentOf(CControlUI* c) {
  // Climbs until just below the root; null means the control is top-level.
  for (CControlUI* p = c->GetParent(); p != nullptr && p != m_manager.GetRoot(); p = p->GetParent()) {
    if (IsExposed(p)) return NodeFor(p);
  }
  return nullptr;
}

std::vector<AccessibleNodePtr> AccessibleTree::Children() {
  std::vector<AccessibleNodePtr> out;
  m_manager.UpdateLayout();  // extents and the set of nodes follow the layout of the next paint
  CControlUI* root = m_manager.GetRoot();
  if (root == nullptr) return out;
  root->ForEach([&](CControlUI* x) {
    // Top-level nodes are the exposed controls with no exposed ancestor.
    if (x != root && IsExposed(x) && ExposedParentOf(x) == nullptr) out.push_back(NodeFor(x));
    return true;
  });
  return out;
}

AccessibleNodePtr AccessibleTree::NodeFor(CControlUI* control) {
  // Unexposed controls get null. A node cached earlier stays in m_nodes until a Removed change,
  // and is returned again once its control is exposed.
  if (!IsExposed(control)) return nullptr;
  auto it = m_nodes.find(control);
  if (it != m_nodes.end()) return it->second;
  // Made once per control and reused, so a node keeps one identity across queries and events.
  auto node = std::make_shared<AccessibleNode>(this, control);
  m_nodes.emplace(control, node);
  return node;
}

// Link nodes are keyed by (control, index) and are created without an exposure check.
AccessibleNodePtr AccessibleTree::LinkNode(CControlUI* text, int index) {
  auto key = std::make_pair(text, index);
  auto it = m_links.find(key);
  if (it != m_links.end()) return it->second;
  auto node = std::make_shared<AccessibleNode>(this, text, index);
  m_links.emplace(key, node);
  return node;
}

AccessibleNodePtr AccessibleTree::Focused() { return NodeFor(m_manager.GetFocus()); }

void AccessibleTree::AppendDump(std::string& out, const std::vector<AccessibleNodePtr>& nodes, int depth) {
  for (const AccessibleNodePtr& n : nodes) {
    // Each line is indented two spaces per depth, for example: push button "Next" [enabled visible
    // focusable] 10,20 80x24 action=click.
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += AccRoleName(n->Role());
    out += " \"" + n->Name() + "\" [" + AccStatesText(n->States()) + "]";
    const Rect r = n->Extents();
    char buf[96];
    std::snprintf(buf, sizeof buf, " %d,%d %dx%d", r.left, r.top, r.Width(), r.Height());
    out += buf;
    if (n->HasValue()) {
      // Printed as value/min..max, e.g. " value=40/0..100".
      std::snprintf(buf, sizeof buf, " value=%g/%g..%g", n->Value(), n->MinValue(), n->MaxValue());
      out += buf;
    }
    if (n->ActionCount() > 0) out += " action=" + n->ActionName(0);
    out += '\n';
    AppendDump(out, n->Children(), depth + 1);
  }
}

std::string AccessibleTree::Dump() {
  std::string out;
  AppendDump(out, Children(), 0);
  return out;
}

int AccessibleTree::AddListener(std::function<void(const AccEvent&)> listener) {
  // Ids are counted per tree from m_nextListener and are never reused.
  const int id = m_nextListener++;
  m_listeners.emplace(id, std::move(listener));
  return id;
}

void AccessibleTree::RemoveListener(int id) { m_listeners.erase(id); }

int AccessibleTree::AddGlobalListener(std::function<void(const AccEvent&)> listener) {
  const int id = g_nextGlobal++;
  GlobalListeners().emplace(id, std::move(listener));
  return id;
}

void AccessibleTree::RemoveGlobalListener(int id) { GlobalListeners().erase(id); }

bool AccessibleTree::HasGlobalListeners() { return !GlobalListeners().empty(); }

void AccessibleTree::AnnounceWindow(AccessibleTree* tree, bool opened) {
  AccEvent e;
  e.type = opened ? AccEventType::WindowOpened : AccEventType::WindowClosed;
  e.on = opened;
  e.tree = tree;
  // Iterating a copy lets a listener add or remove global listeners during the call.
  auto copy = GlobalListeners();
  for (auto& [id, fn] : copy) fn(e);
}

void AccessibleTree::Emit(AccEventType type, AccessibleNodePtr node, AccessibleNodePtr old, unsigned state, bool on) {
  AccEvent e;
  e.type = type;
  e.node = std::move(node);
  e.old = std::move(old);
  e.state = state;
  e.on = on;
  e.tree = this;
  // A listener may remove itself (or others) while it runs.
  auto copy = m_listeners;
  for (auto& [id, fn] : copy) {
    // A listener removed by an earlier one during this Emit is skipped; one added during it is not
    // called for this event.
    if (m_listeners.count(id) != 0) fn(e);
  }
  // Global listeners run after the tree's own listeners, from a copy of the map.
  auto global = GlobalListeners();
  for (auto& [id, fn] : global) fn(e);
}

void AccessibleTree::OnChange(AccChange change, CControlUI* control) {
  switch (change) {
    case AccChange::Focus: {
      AccessibleNodePtr now = NodeFor(control);
      AccessibleNodePtr old = m_lastFocus.lock();
      // Focus landing on the same node again sends nothing. m_lastFocus is weak, so it does not
      // keep the old node alive; a destroyed old node reads as null.
      if (now == old) return;
      m_lastFocus = now;
      Emit(AccEventType::Focus, now, old);
      return;
    }
    case AccChange::Removed: {
      auto it = m_nodes.find(control);
      if (it != m_nodes.end()) {
        AccessibleNodePtr node = it->second;
        // The node leaves the cache and loses its control before Defunct is sent, so listeners
        // already see ACC_DEFUNCT from States.
        m_nodes.erase(it);
        node->m_control = nullptr;
        Emit(AccEventType::Defunct, node);
      }
      // Link nodes of the removed control are cleared as well, without events of their own.
      for (auto l = m_links.begin(); l != m_links.end();) {
        if (l->first.first == control) {
          l->second->m_control = nullptr;
          l = m_links.erase(l);
        } else {
          ++l;
        }
      }
      return;
    }
    case AccChange::Text: {
      AccessibleNodePtr node = NodeFor(control);
      if (node == nullptr) {
        // A label that was empty appears (or an empty one disappears): the set of nodes changed.
        if (control != nullptr && control->IsVisible()) Emit(AccEventType::ChildrenChanged, ExposedParentOf(control));
        return;
      }
      // Labels and entries also get a text event, and every exposed node gets a name event. Text
      // controls also get a children event, since their link nodes may have changed.
      if (node->Role() == AccRole::Label || node->Role() == AccRole::Entry) Emit(AccEventType::TextChanged, node);
      Emit(AccEventType::NameChanged, node);
      if (dynamic_cast<CTextUI*>(control) != nullptr) Emit(AccEventType::ChildrenChanged, node);
      return;
    }
    case AccChange::Value: {
      if (AccessibleNodePtr node = NodeFor(control)) Emit(AccEventType::ValueChanged, node);
      return;
    }
    case AccChange::State: {
      AccessibleNodePtr node = NodeFor(control);
      if (node == nullptr) return;
      const unsigned s = node->States();
      // No comparison with earlier states is made: every State change sends the enabled flag, and
      // checkable nodes also send the checked flag.
      Emit(AccEventType::StateChanged, node, nullptr, ACC_ENABLED, (s & ACC_ENABLED) != 0);
      if (s & ACC_CHECKABLE) Emit(AccEventType::StateChanged, node, nullptr, ACC_CHECKED, (s & ACC_CHECKED) != 0);
      return;
    }
    case AccChange::Visibility:
    case AccChange::Structure: {
      // Changes to controls of other windows are ignored. A null result from ExposedParentOf
      // reports the change at the top level.
      if (control == nullptr || control->GetManager() != &m_manager) return;
      Emit(AccEventType::ChildrenChanged, ExposedParentOf(control));
      return;
    }
    case AccChange::Page: {
      AccessibleNodePtr node = NodeFor(control);
      Emit(AccEventType::PageSwitched, node);
      // When the page control itself is not exposed, the children event goes to its nearest
      // exposed ancestor, or to the top level.
      Emit(AccEventType::ChildrenChanged, node ? node : ExposedParentOf(control));
      return;
    }
  }
}

}  // namespace kv::ui
