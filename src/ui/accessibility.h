// What assistive technology sees of a window: a tree of accessible nodes built from the control
// tree (roles, names, states, extents, actions, text and value) and the events that announce its
// changes. This part knows no back end; the GTK back end adapts it to ATK, tests read it directly.
//
// The tree exists only once someone asks for it (CPaintManagerUI::GetAccessibility(true)); until
// then the toolkit's hooks cost one pointer test. Nodes are made on demand and shared; a node keeps
// only a plain pointer to its control, cleared when the control leaves the window, after which the
// node answers as defunct.
//
// Exposed controls, in tree order: every visible control except plain decorations (a control of
// no known kind without text or accessible name), empty labels, and layouts holding fewer than two
// nodes (those pass their one node through to the nearest panel above), and controls outside the
// window. The window's root control is the canvas itself; its exposed descendants are its children.
// Roles come from the control's interfaces (GetInterface), so control classes registered later get
// the role of the class they derive from.
//
// Threading: UI thread only, like the controls.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/ui_types.h"

namespace kv::ui {

class CControlUI;
class CPaintManagerUI;
class CProgressUI;
class AccessibleTree;

enum class AccRole {
  Panel,         // a layout with exposed controls inside
  PushButton,
  ToggleButton,  // an option outside any group (it toggles)
  CheckBox,
  RadioButton,   // an option of a group
  Label,
  Link,          // a link inside a text (a child of the text's label)
  Entry,
  ComboBox,
  ProgressBar,
  Image,         // a picture that the layout names
};
const char* AccRoleName(AccRole role);

enum AccState : unsigned {
  ACC_ENABLED = 1u << 0,
  ACC_VISIBLE = 1u << 1,
  ACC_FOCUSABLE = 1u << 2,
  ACC_FOCUSED = 1u << 3,
  ACC_CHECKABLE = 1u << 4,
  ACC_CHECKED = 1u << 5,
  ACC_SELECTED = 1u << 6,
  ACC_EDITABLE = 1u << 7,
  ACC_MULTI_LINE = 1u << 8,
  ACC_DEFUNCT = 1u << 9,
};
// "enabled visible focusable…" (the order of AccState), "defunct" alone for a defunct node.
std::string AccStatesText(unsigned states);

// What a toolkit hook tells the tree.
enum class AccChange : int {
  Text,        // text (and so the name) of a control
  Value,       // a progress value
  State,       // enabled, checked or selected
  Visibility,  // shown or hidden: the set of exposed nodes changed
  Structure,   // a child was added
  Page,        // a tab layout switched page
  Focus,       // the paint manager's focus moved
  Removed,     // the control left the window
};

class AccessibleNode : public std::enable_shared_from_this<AccessibleNode> {
 public:
  // A node for a control, or for link `linkIndex` of a text control.
  AccessibleNode(AccessibleTree* tree, CControlUI* control, int linkIndex = -1);

  CControlUI* Control() const { return m_control; }
  bool IsDefunct() const { return m_control == nullptr; }
  int LinkIndex() const { return m_link; }
  AccRole Role() const { return m_role; }
  std::string Name() const;
  // The tooltip, or for a combo box the label before it.
  std::string Description() const;
  unsigned States() const;
  // Client coordinates in logical pixels (independent of the screen's scale factor).
  Rect Extents() const;

  // Actions: "click" for buttons, options, check boxes, links and combo boxes.
  int ActionCount() const;
  std::string ActionName(int index) const;
  // Runs the action now (the GTK back end calls this from an idle callback). False when there is
  // no such action, the node is defunct or the control refused (disabled).
  bool DoAction(int index);
  // Moves the keyboard focus here; false when the control cannot take it.
  bool GrabFocus();

  // The text a reader reads: labels, texts, links, buttons (their caption) and entries.
  std::string Text() const;
  bool HasText() const;
  // The progress bar's value and range.
  bool HasValue() const { return m_role == AccRole::ProgressBar; }
  double Value() const;
  double MinValue() const;
  double MaxValue() const;

  // Tree. Parent is null for the canvas's direct children.
  std::shared_ptr<AccessibleNode> Parent() const;
  std::vector<std::shared_ptr<AccessibleNode>> Children() const;
  int IndexInParent() const;

  // A slot for the back end's object of this node (not owned here).
  void* backendObject = nullptr;

 private:
  friend class AccessibleTree;
  CProgressUI* Progress() const;  // the control as a progress bar, or null
  AccessibleTree* m_tree;
  CControlUI* m_control;
  int m_link;
  AccRole m_role;
};
using AccessibleNodePtr = std::shared_ptr<AccessibleNode>;

enum class AccEventType {
  Focus,            // node: the newly focused node (null: none); old: the one that lost it
  NameChanged,      // a control's name followed its text
  TextChanged,      // a label's or entry's text
  ValueChanged,     // a progress value
  StateChanged,     // enabled, checked or selected (`state` says which, `on` the new value)
  ChildrenChanged,  // the exposed children of `node` (null: the canvas) changed
  PageSwitched,     // a tab layout (`node`, or null when it is not exposed) shows another page
  Defunct,          // the node's control left the window
  WindowOpened,     // a toolkit window was created (tree: its tree)
  WindowClosed,
};
const char* AccEventName(AccEventType type);

struct AccEvent {
  AccEventType type = AccEventType::Focus;
  AccessibleNodePtr node;
  AccessibleNodePtr old;
  unsigned state = 0;
  bool on = false;
  AccessibleTree* tree = nullptr;
};

class AccessibleTree {
 public:
  explicit AccessibleTree(CPaintManagerUI& manager);
  ~AccessibleTree();
  AccessibleTree(const AccessibleTree&) = delete;
  AccessibleTree& operator=(const AccessibleTree&) = delete;

  CPaintManagerUI& Manager() const { return m_manager; }
  // The window's title, the canvas's name.
  const std::string& Title() const { return m_title; }
  void SetTitle(const std::string& title) { m_title = title; }
  // Whether the window is a box over another window (a dialog).
  bool IsDialog() const { return m_dialog; }
  void SetDialog(bool dialog) { m_dialog = dialog; }

  // The canvas's children.
  std::vector<AccessibleNodePtr> Children();
  // The node of an exposed control (made on demand), or null.
  AccessibleNodePtr NodeFor(CControlUI* control);
  AccessibleNodePtr LinkNode(CControlUI* text, int index);
  AccessibleNodePtr Focused();
  // Whether the control has a node when it is visible (its kind, text and contents).
  static bool IsExposable(CControlUI* control);
  // Whether the control is exposed now (exposable, visible, inside the window).
  bool IsExposed(CControlUI* control) const;
  // The nearest exposed ancestor's node, or null for the canvas.
  AccessibleNodePtr ExposedParentOf(CControlUI* control);

  // One line per exposed node, depth-first: indent, role, "name", states, extents, and
  // "text=…", "value=…", "actions=…" where they apply. For tests and diagnostics.
  std::string Dump();

  // Listeners of this window's events. Returns an id for RemoveListener.
  int AddListener(std::function<void(const AccEvent&)> listener);
  void RemoveListener(int id);
  // Listeners of every window's WindowOpened/WindowClosed (and, for tests, every event).
  static int AddGlobalListener(std::function<void(const AccEvent&)> listener);
  static void RemoveGlobalListener(int id);
  static bool HasGlobalListeners();
  static void AnnounceWindow(AccessibleTree* tree, bool opened);

  // The toolkit's hooks (through CPaintManagerUI::AccNotify).
  void OnChange(AccChange change, CControlUI* control);

 private:
  void Emit(AccEventType type, AccessibleNodePtr node, AccessibleNodePtr old = nullptr, unsigned state = 0,
            bool on = false);
  void AppendDump(std::string& out, const std::vector<AccessibleNodePtr>& nodes, int depth);

  CPaintManagerUI& m_manager;
  std::string m_title;
  bool m_dialog = false;
  std::map<CControlUI*, AccessibleNodePtr> m_nodes;
  std::map<std::pair<CControlUI*, int>, AccessibleNodePtr> m_links;
  std::weak_ptr<AccessibleNode> m_lastFocus;
  std::map<int, std::function<void(const AccEvent&)>> m_listeners;
  int m_nextListener = 1;
};

}  // namespace kv::ui
