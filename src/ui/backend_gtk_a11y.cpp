// ATK objects for the toolkit's accessible nodes. The canvas (a GtkDrawingArea subclass) has an
// accessible of its own type whose children are the nodes at the top of the tree; each node is a
// plain AtkObject of one of four types (one per set of interfaces, because AT-SPI advertises every
// interface a type implements): base (Component), pressable (+ Action), text (+ Text) and value
// (+ Value). A Bridge per window listens to the tree and turns its events into ATK signals.
#include "ui/backend_gtk_a11y.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/accessibility.h"
#include "ui/backend.h"

namespace kv::ui::gtk_a11y {

namespace {

// Declared ahead because each node object keeps a pointer to its window's Bridge, and the node
// callbacks below reach the bridge through that pointer.
class Bridge;

// ---------------------------------------------------------------- node objects (C side)

struct KvNodeAcc {
  // The AtkObject must stay the first member: KV_NODE_ACC reinterprets the GObject instance
  // pointer as a KvNodeAcc, and the three derived node types reuse this same layout.
  AtkObject parent;
  // Kept on the heap because GType zero-fills the instance and runs no C++ constructor, so a
  // shared_ptr cannot live in the struct directly. This owner keeps the node alive as long as the
  // ATK object, and NodeFinalize deletes it.
  AccessibleNodePtr* node;  // owned (new/delete); never null after creation
  Bridge* bridge;           // null once the window is gone
  char* name;               // the last answers, kept alive for the const returns of ATK
  char* description;
  // Holds the text last read through TextOf or last announced by the TextChanged event, so a later
  // change can report how much old text is removed; it is made in NodeInitInstance.
  std::string* lastText;
};
struct KvNodeAccClass {
  AtkObjectClass parent_class;
};

// Declared here because Bridge::ObjectFor picks one of these types before they are defined further
// down.
GType kv_node_acc_get_type();
GType kv_action_acc_get_type();
GType kv_text_acc_get_type();
GType kv_value_acc_get_type();

// An unchecked cast, valid only for instances of the four node types. The interface callbacks
// receive AtkComponent*, AtkAction* and so on, which are the same object pointer, so they use it
// too.
#define KV_NODE_ACC(o) (reinterpret_cast<KvNodeAcc*>(o))

// Null only between g_object_new and ObjectFor storing the owner. The raw pointer stays valid
// because the object's own shared owner keeps the node alive.
AccessibleNode* NodeOf(gpointer obj) {
  KvNodeAcc* self = KV_NODE_ACC(obj);
  return self->node != nullptr ? self->node->get() : nullptr;
}

// ---------------------------------------------------------------- canvas (C side)

struct KvCanvas {
  GtkDrawingArea parent;
};
struct KvCanvasClass {
  GtkDrawingAreaClass parent_class;
};
struct KvCanvasAcc {
  GtkWidgetAccessible parent;
};
struct KvCanvasAccClass {
  GtkWidgetAccessibleClass parent_class;
};
GType kv_canvas_get_type();
GType kv_canvas_acc_get_type();

// Attach stores the bridge under this key. The lookup gives null for a widget never attached,
// after Detach, or when the widget itself is null.
Bridge* BridgeOfWidget(GtkWidget* w) {
  return w != nullptr ? static_cast<Bridge*>(g_object_get_data(G_OBJECT(w), "kv-a11y-bridge")) : nullptr;
}
// gtk_accessible_get_widget can give null once the widget is gone; BridgeOfWidget passes that on
// as null.
Bridge* BridgeOfCanvasAcc(gpointer acc) { return BridgeOfWidget(gtk_accessible_get_widget(GTK_ACCESSIBLE(acc))); }

// A role the switch does not list falls through to ATK_ROLE_UNKNOWN.
AtkRole AtkRoleOf(AccRole role) {
  switch (role) {
    case AccRole::Panel: return ATK_ROLE_PANEL;
    case AccRole::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case AccRole::ToggleButton: return ATK_ROLE_TOGGLE_BUTTON;
    case AccRole::CheckBox: return ATK_ROLE_CHECK_BOX;
    case AccRole::RadioButton: return ATK_ROLE_RADIO_BUTTON;
    case AccRole::Label: return ATK_ROLE_LABEL;
    case AccRole::Link: return ATK_ROLE_LINK;
    case AccRole::Entry: return ATK_ROLE_ENTRY;
    case AccRole::ComboBox: return ATK_ROLE_COMBO_BOX;
    case AccRole::ProgressBar: return ATK_ROLE_PROGRESS_BAR;
    case AccRole::Image: return ATK_ROLE_IMAGE;
  }
  return ATK_ROLE_UNKNOWN;
}

// ---------------------------------------------------------------- the bridge (C++ side)

class Bridge {
 public:
  // Nothing is fetched here; the tree is requested lazily by Tree() the first time assistive
  // technology asks for something.
  Bridge(GtkWidget* canvas, BackendEvents* events, int margin) : m_canvas(canvas), m_events(events), m_margin(margin) {}
  // The pending idle source and the tree listener both capture `this`, so both are removed first.
  // Each object is then marked bridge-less before the bridge drops its reference, so any copies a
  // client still holds report DEFUNCT and no children.
  ~Bridge() {
    if (m_idle != 0) g_source_remove(m_idle);
    if (m_tree != nullptr) m_tree->RemoveListener(m_listener);
    for (auto& [node, obj] : m_objects) {
      KV_NODE_ACC(obj)->bridge = nullptr;
      g_object_unref(obj);
    }
  }

  GtkWidget* Canvas() const { return m_canvas; }
  // Offset in pixels between the canvas origin and the node coordinates; NodeGetExtents adds it to
  // both x and y.
  int Margin() const { return m_margin; }

  // If OnBackendAccessibility returns null, nothing is cached and the next call asks again. The
  // listener is added only once, together with the first non-null tree, and m_listener keeps its
  // id for the destructor.
  AccessibleTree* Tree() {
    if (m_tree == nullptr && m_events != nullptr) {
      m_tree = m_events->OnBackendAccessibility();
      if (m_tree != nullptr) m_listener = m_tree->AddListener([this](const AccEvent& e) { OnEvent(e); });
    }
    return m_tree;
  }

  // GTK makes the widget's accessible on first request; with CanvasClassInit in place it is a
  // KvCanvasAccessible.
  AtkObject* CanvasAcc() const { return gtk_widget_get_accessible(m_canvas); }
  // The tree if assistive technology has asked for it already, else null (none is made).
  AccessibleTree* ActiveTree() const { return m_tree; }

  // The ATK object of a node (made on the first call; the bridge keeps one reference).
  AtkObject* ObjectFor(const AccessibleNodePtr& node) {
    // The map is keyed by the raw node address. This is sound because the object's shared owner
    // keeps the node, and so the address, alive while the entry exists.
    if (node == nullptr) return nullptr;
    auto it = m_objects.find(node.get());
    if (it != m_objects.end()) return it->second;
    GType type = kv_node_acc_get_type();
    // The first matching test wins: actions beat value, and value beats text. A node with both a
    // value and text therefore gets the value type only, without AtkText.
    if (node->ActionCount() > 0) type = kv_action_acc_get_type();
    else if (node->HasValue()) type = kv_value_acc_get_type();
    else if (node->HasText()) type = kv_text_acc_get_type();
    // g_object_new hands back the single reference the bridge keeps. Forget or the destructor
    // releases it.
    auto* obj = ATK_OBJECT(g_object_new(type, nullptr));
    KvNodeAcc* self = KV_NODE_ACC(obj);
    self->node = new AccessibleNodePtr(node);
    self->bridge = this;
    // The role is set before atk_object_initialize so that it is already in place when the object
    // is initialized.
    obj->role = AtkRoleOf(node->Role());
    atk_object_initialize(obj, nullptr);
    m_objects.emplace(node.get(), obj);
    return obj;
  }
  // Looks the node up without creating an object. Events use it so that nodes no client has seen
  // get no objects.
  AtkObject* Existing(const AccessibleNodePtr& node) const {
    if (node == nullptr) return nullptr;
    auto it = m_objects.find(node.get());
    return it != m_objects.end() ? it->second : nullptr;
  }
  // The ATK parent of a node: its parent's object or the canvas's accessible.
  AtkObject* ParentObject(const AccessibleNodePtr& node) {
    // A node with no parent is top level, so its ATK parent is the canvas accessible. A parent's
    // object may be created here on demand.
    AccessibleNodePtr parent = node->Parent();
    return parent ? ObjectFor(parent) : CanvasAcc();
  }

  // The children of `parent` (null: the canvas) as reported to assistive technology; remembered
  // so that later changes are announced as additions and removals.
  std::vector<AccessibleNodePtr> Children(AccessibleNode* parent) {
    // A null parent stands for the canvas, whose children are the tree's top-level nodes. If the
    // tree is not available yet, the list stays empty.
    std::vector<AccessibleNodePtr> now;
    if (parent == nullptr) {
      if (AccessibleTree* tree = Tree()) now = tree->Children();
    } else {
      now = parent->Children();
    }
    // Each query overwrites the baseline, so CheckStructure compares only against what was last
    // handed out, and only for parents a client has actually asked about.
    m_reported[parent] = now;
    return now;
  }

  void ScheduleStructureCheck() {
    // Coalesces work: several events before the loop goes idle lead to one structure check.
    if (m_idle != 0) return;
    m_idle = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Bridge*>(data);
          // Cleared before the check runs, so events raised during the check can schedule another
          // one.
          self->m_idle = 0;
          self->CheckStructure();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Compares every reported child list with the tree now and announces the differences.
  void CheckStructure() {
    // The loop works on a copy because its body erases entries from m_reported, and Children()
    // overwrites them.
    auto reported = m_reported;
    for (auto& [parentNode, before] : reported) {
      // A defunct parent gets no announcements; its record is simply dropped.
      if (parentNode != nullptr && parentNode->IsDefunct()) {
        m_reported.erase(parentNode);
        continue;
      }
      AtkObject* parentObj = nullptr;
      if (parentNode == nullptr) {
        parentObj = CanvasAcc();
      } else {
        auto it = m_objects.find(parentNode);
        // A parent whose object was forgotten has nothing to emit on, so its record is dropped as
        // well.
        if (it == m_objects.end()) {
          m_reported.erase(parentNode);
          continue;
        }
        parentObj = it->second;
      }
      const std::vector<AccessibleNodePtr> after = Children(parentNode);
      // Removals use indices in the old list, from last to first, so each index stays correct as a
      // client applies them in order. For example, before [A,B,C] and after [A] gives remove 2
      // (C), then remove 1 (B).
      for (int i = static_cast<int>(before.size()) - 1; i >= 0; --i) {
        const AccessibleNodePtr& old = before[static_cast<std::size_t>(i)];
        if (std::find(after.begin(), after.end(), old) == after.end()) {
          // A child that never received an ATK object was never seen by a client, so no removal is
          // sent for it.
          AtkObject* obj = Existing(old);
          if (obj != nullptr) g_signal_emit_by_name(parentObj, "children-changed::remove", i, obj);
        }
      }
      // Additions use indices in the new list, in ascending order. For example, before [A,C] and
      // after [A,B,C] gives add 1 (B), and ObjectFor creates B's object.
      for (std::size_t i = 0; i < after.size(); ++i) {
        if (std::find(before.begin(), before.end(), after[i]) == before.end()) {
          g_signal_emit_by_name(parentObj, "children-changed::add", static_cast<int>(i), ObjectFor(after[i]));
        }
      }
    }
  }

  // Does nothing for a node that never got an object.
  void Forget(AccessibleNode* node) {
    auto it = m_objects.find(node);
    if (it == m_objects.end()) return;
    AtkObject* obj = it->second;
    m_objects.erase(it);
    m_reported.erase(node);
    // DEFUNCT is announced while the bridge still holds its reference, so the object is alive
    // during the signal. Clearing `bridge` afterwards makes any client references answer as
    // defunct.
    atk_object_notify_state_change(obj, ATK_STATE_DEFUNCT, TRUE);
    KV_NODE_ACC(obj)->bridge = nullptr;
    g_object_unref(obj);
  }

 private:
  // Runs as the tree listener registered in Tree(), so it only fires once a tree has been
  // obtained.
  void OnEvent(const AccEvent& e) {
    switch (e.type) {
      case AccEventType::Focus: {
        // The old focus is notified only if it has an object. The new one is always created,
        // because the canvas then names it as the active descendant.
        if (AtkObject* old = Existing(e.old)) atk_object_notify_state_change(old, ATK_STATE_FOCUSED, FALSE);
        if (e.node != nullptr) {
          AtkObject* now = ObjectFor(e.node);
          atk_object_notify_state_change(now, ATK_STATE_FOCUSED, TRUE);
          g_signal_emit_by_name(CanvasAcc(), "active-descendant-changed", now);
        }
        break;
      }
      case AccEventType::NameChanged:
        if (AtkObject* obj = Existing(e.node)) g_object_notify(G_OBJECT(obj), "accessible-name");
        break;
      case AccEventType::TextChanged:
        // Only text-type objects take part. The change is sent as removing the whole of the last
        // known text and then inserting the whole new text, with lengths counted in characters.
        // For example, "héllo" counts as 5 characters although it is 6 bytes.
        if (AtkObject* obj = Existing(e.node); obj != nullptr && ATK_IS_TEXT(obj)) {
          KvNodeAcc* self = KV_NODE_ACC(obj);
          const std::string now = e.node->Text();
          const std::string& before = *self->lastText;
          if (!before.empty()) {
            g_signal_emit_by_name(obj, "text-remove", 0, static_cast<int>(g_utf8_strlen(before.c_str(), -1)),
                                  before.c_str());
          }
          if (!now.empty()) {
            g_signal_emit_by_name(obj, "text-insert", 0, static_cast<int>(g_utf8_strlen(now.c_str(), -1)), now.c_str());
          }
          *self->lastText = now;
        }
        break;
      case AccEventType::ValueChanged:
        if (AtkObject* obj = Existing(e.node)) g_object_notify(G_OBJECT(obj), "accessible-value");
        break;
      case AccEventType::StateChanged:
        if (AtkObject* obj = Existing(e.node)) {
          // Enabled maps to both ENABLED and SENSITIVE, matching NodeRefStateSet. Any state other
          // than enabled or checked is not announced.
          if (e.state == ACC_ENABLED) {
            atk_object_notify_state_change(obj, ATK_STATE_ENABLED, e.on);
            atk_object_notify_state_change(obj, ATK_STATE_SENSITIVE, e.on);
          } else if (e.state == ACC_CHECKED) {
            atk_object_notify_state_change(obj, ATK_STATE_CHECKED, e.on);
          }
        }
        break;
      // Neither event is handled on the spot; both only schedule the deferred diff against the
      // reported lists.
      case AccEventType::ChildrenChanged:
      case AccEventType::PageSwitched:
        ScheduleStructureCheck();
        break;
      // The check is queued first but runs later from the idle source, so it happens after Forget
      // has dropped the node's object and its reported list.
      case AccEventType::Defunct:
        ScheduleStructureCheck();
        if (e.node != nullptr) Forget(e.node.get());
        break;
      default:
        break;
    }
  }

  GtkWidget* m_canvas;
  BackendEvents* m_events;
  int m_margin;
  AccessibleTree* m_tree = nullptr;
  // The id returned by AddListener; it is only meaningful once m_tree is set.
  int m_listener = 0;
  // Zero means no structure check is pending.
  guint m_idle = 0;
  // One object per node that a client has reached, each holding the single reference the bridge
  // owns.
  std::map<AccessibleNode*, AtkObject*> m_objects;
  // The child list last handed to clients for each parent; the null key holds the canvas's
  // top-level list.
  std::map<AccessibleNode*, std::vector<AccessibleNodePtr>> m_reported;
};

// ---------------------------------------------------------------- node object: base

const gchar* NodeGetName(AtkObject* obj) {
  // ATK returns a const string that the caller does not free, so the copy lives in self->name
  // until the next call or finalize. Each call frees the previous copy.
  KvNodeAcc* self = KV_NODE_ACC(obj);
  g_free(self->name);
  AccessibleNode* node = NodeOf(obj);
  self->name = g_strdup(node != nullptr ? node->Name().c_str() : "");
  return self->name;
}

const gchar* NodeGetDescription(AtkObject* obj) {
  KvNodeAcc* self = KV_NODE_ACC(obj);
  g_free(self->description);
  AccessibleNode* node = NodeOf(obj);
  self->description = g_strdup(node != nullptr ? node->Description().c_str() : "");
  return self->description;
}

AtkObject* NodeGetParent(AtkObject* obj) {
  KvNodeAcc* self = KV_NODE_ACC(obj);
  // Gives no parent once the window's bridge is gone or the node is defunct.
  if (self->bridge == nullptr || NodeOf(obj)->IsDefunct()) return nullptr;
  return self->bridge->ParentObject(*self->node);
}

gint NodeGetNChildren(AtkObject* obj) {
  KvNodeAcc* self = KV_NODE_ACC(obj);
  if (self->bridge == nullptr) return 0;
  // Counting goes through Children(), so it also records the list as reported.
  return static_cast<gint>(self->bridge->Children(NodeOf(obj)).size());
}

AtkObject* NodeRefChild(AtkObject* obj, gint i) {
  KvNodeAcc* self = KV_NODE_ACC(obj);
  // A negative index or one past the end gives null.
  if (self->bridge == nullptr || i < 0) return nullptr;
  const auto children = self->bridge->Children(NodeOf(obj));
  if (i >= static_cast<gint>(children.size())) return nullptr;
  // ref_child must return a new reference; the bridge keeps its own reference separately.
  return ATK_OBJECT(g_object_ref(self->bridge->ObjectFor(children[static_cast<std::size_t>(i)])));
}

gint NodeGetIndexInParent(AtkObject* obj) {
  AccessibleNode* node = NodeOf(obj);
  // The index comes from the node itself, not from the list last reported.
  return node != nullptr ? node->IndexInParent() : -1;
}

AtkStateSet* NodeRefStateSet(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  KvNodeAcc* self = KV_NODE_ACC(obj);
  AccessibleNode* node = NodeOf(obj);
  // A dead object reports DEFUNCT and nothing else.
  if (node == nullptr || self->bridge == nullptr || node->IsDefunct()) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  const unsigned s = node->States();
  if (s & ACC_ENABLED) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (s & ACC_VISIBLE) {
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    // SHOWING also needs the canvas to be mapped, not just the node to be visible.
    if (gtk_widget_get_mapped(self->bridge->Canvas())) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  }
  if (s & ACC_FOCUSABLE) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  // Focused only while the canvas itself has the keyboard focus of its window.
  if ((s & ACC_FOCUSED) && gtk_widget_is_focus(self->bridge->Canvas())) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (s & ACC_CHECKABLE) atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
  if (s & ACC_CHECKED) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  // SELECTED always comes together with SELECTABLE.
  if (s & ACC_SELECTED) {
    atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    atk_state_set_add_state(set, ATK_STATE_SELECTED);
  }
  if (s & ACC_EDITABLE) atk_state_set_add_state(set, ATK_STATE_EDITABLE);
  if (s & ACC_MULTI_LINE) atk_state_set_add_state(set, ATK_STATE_MULTI_LINE);
  else if (node->HasText()) atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
  return set;
}

// Captured in the class init functions so that finalize and initialize can chain up to the parent
// class.
GObjectClass* g_nodeParentClass = nullptr;
AtkObjectClass* g_canvasParentClass = nullptr;

void NodeFinalize(GObject* obj) {
  // Frees the C++ members made by ObjectFor and NodeInitInstance and the cached strings, then
  // chains up.
  KvNodeAcc* self = KV_NODE_ACC(obj);
  delete self->node;
  delete self->lastText;
  g_free(self->name);
  g_free(self->description);
  g_nodeParentClass->finalize(obj);
}

// Component: extents in the window's logical pixels (ATK_XY_WINDOW), or on the screen.
void NodeGetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
  *x = *y = *width = *height = -1;
  KvNodeAcc* self = KV_NODE_ACC(component);
  AccessibleNode* node = NodeOf(component);
  // On failure all four outputs stay at -1.
  if (node == nullptr || self->bridge == nullptr || node->IsDefunct()) return;
  GtkWidget* canvas = self->bridge->Canvas();
  const Rect rc = node->Extents();
  const int margin = self->bridge->Margin();
  gint ox = 0, oy = 0;
  // For screen coordinates, the canvas's GdkWindow origin is used, plus its allocation offset when
  // the widget draws into a parent's window.
  if (type == ATK_XY_SCREEN) {
    GdkWindow* w = gtk_widget_get_window(canvas);
    if (w == nullptr) return;
    gdk_window_get_origin(w, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(canvas, &a);
    if (!gtk_widget_get_has_window(canvas)) {
      ox += a.x;
      oy += a.y;
    }
  } else {
    // For window coordinates, the canvas origin is translated into the toplevel. For example, a
    // canvas at (10,20), margin 4 and a node at left 30, top 5 gives x=44, y=29.
    GtkWidget* top = gtk_widget_get_toplevel(canvas);
    gtk_widget_translate_coordinates(canvas, top, 0, 0, &ox, &oy);
  }
  *x = ox + margin + rc.left;
  *y = oy + margin + rc.top;
  *width = rc.Width();
  *height = rc.Height();
}

gboolean NodeGrabFocus(AtkComponent* component) {
  KvNodeAcc* self = KV_NODE_ACC(component);
  AccessibleNode* node = NodeOf(component);
  if (node == nullptr || self->bridge == nullptr) return FALSE;
  GtkWidget* canvas = self->bridge->Canvas();
  GtkWidget* top = gtk_widget_get_toplevel(canvas);
  // The window is presented and the canvas focused before the node's own focus, so the node's
  // focus lands in the active widget; the result is the node's answer.
  if (GTK_IS_WINDOW(top)) gtk_window_present(GTK_WINDOW(top));
  gtk_widget_grab_focus(canvas);
  return node->GrabFocus() ? TRUE : FALSE;
}

void NodeComponentInit(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkComponentIface*>(g_iface);
  iface->get_extents = NodeGetExtents;
  iface->grab_focus = NodeGrabFocus;
}

// GType zeroes the instance, but the std::string needs real construction, so it is made with new
// here and deleted in NodeFinalize.
void NodeInitInstance(KvNodeAcc* self) {
  self->node = nullptr;
  self->bridge = nullptr;
  self->name = nullptr;
  self->description = nullptr;
  self->lastText = new std::string;
}

// The derived node types set no class_init of their own, so they inherit these vfuncs from this
// class.
void NodeClassInit(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = NodeGetName;
  atk->get_description = NodeGetDescription;
  atk->get_parent = NodeGetParent;
  atk->get_n_children = NodeGetNChildren;
  atk->ref_child = NodeRefChild;
  atk->get_index_in_parent = NodeGetIndexInParent;
  atk->ref_state_set = NodeRefStateSet;
  G_OBJECT_CLASS(klass)->finalize = NodeFinalize;
  g_nodeParentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
}

// ---------------------------------------------------------------- Action

gint ActionGetN(AtkAction* action) {
  AccessibleNode* node = NodeOf(action);
  // The count comes from the node, but only index 0 has a name and can be run.
  return node != nullptr ? node->ActionCount() : 0;
}
const gchar* ActionGetName(AtkAction* action, gint i) {
  AccessibleNode* node = NodeOf(action);
  return (node != nullptr && i == 0 && node->ActionCount() > 0) ? "click" : nullptr;
}
// The action runs from the main loop, so that the caller's D-Bus call returns before a box the
// action opens starts its own loop.
gboolean ActionDo(AtkAction* action, gint i) {
  AccessibleNode* node = NodeOf(action);
  if (node == nullptr || i != 0 || node->ActionCount() == 0 || node->IsDefunct()) return FALSE;
  // A weak reference, so that if the node is gone by the time the idle runs, nothing happens. The
  // destroy notify frees it whether or not the callback ran.
  auto* weak = new std::weak_ptr<AccessibleNode>(*KV_NODE_ACC(action)->node);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<std::weak_ptr<AccessibleNode>*>(data);
        if (AccessibleNodePtr n = w->lock()) n->DoAction(0);
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<AccessibleNode>*>(data); });
  // TRUE means the action was queued, not that it succeeded.
  return TRUE;
}
void ActionInit(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkActionIface*>(g_iface);
  iface->get_n_actions = ActionGetN;
  iface->get_name = ActionGetName;
  iface->do_action = ActionDo;
}

// ---------------------------------------------------------------- Text

std::string TextOf(AtkText* text) {
  AccessibleNode* node = NodeOf(text);
  // Each read also stores the text in lastText, so a later TextChanged removes exactly what was
  // last seen.
  std::string t = node != nullptr ? node->Text() : std::string();
  *KV_NODE_ACC(text)->lastText = t;
  return t;
}
gchar* TextGetText(AtkText* text, gint start, gint end) {
  const std::string t = TextOf(text);
  const glong n = g_utf8_strlen(t.c_str(), -1);
  // Offsets are in characters and clamped. For "abc", start -1 and end 10 give 0..3, so "abc";
  // start 5 and end 2 give start 2 and end 2, so an empty string. The result is newly allocated
  // for the caller.
  if (start < 0) start = 0;
  if (end < 0 || end > n) end = static_cast<gint>(n);
  if (start > end) start = end;
  return g_utf8_substring(t.c_str(), start, end);
}
gint TextGetCharacterCount(AtkText* text) { return static_cast<gint>(g_utf8_strlen(TextOf(text).c_str(), -1)); }
// -1 reports that there is no caret.
gint TextGetCaretOffset(AtkText*) { return -1; }
void TextInit(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkTextIface*>(g_iface);
  iface->get_text = TextGetText;
  iface->get_character_count = TextGetCharacterCount;
  iface->get_caret_offset = TextGetCaretOffset;
}

// ---------------------------------------------------------------- Value

void ValueGetValueAndText(AtkValue* value, gdouble* current, gchar** text) {
  AccessibleNode* node = NodeOf(value);
  if (current != nullptr) *current = node != nullptr ? node->Value() : 0.0;
  // No text form of the value is given.
  if (text != nullptr) *text = nullptr;
}
AtkRange* ValueGetRange(AtkValue* value) {
  AccessibleNode* node = NodeOf(value);
  // Without a node, the range falls back to 0..100.
  return atk_range_new(node != nullptr ? node->MinValue() : 0.0, node != nullptr ? node->MaxValue() : 100.0, nullptr);
}
void ValueSetGValue(AtkValue* value, GValue* out, double v) {
  (void)value;
  // Zeroed first because g_value_init requires an unset GValue; the `value` argument is not used.
  memset(out, 0, sizeof *out);
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, v);
}
void ValueGetCurrent(AtkValue* value, GValue* out) {
  AccessibleNode* node = NodeOf(value);
  ValueSetGValue(value, out, node != nullptr ? node->Value() : 0.0);
}
void ValueGetMinimum(AtkValue* value, GValue* out) {
  AccessibleNode* node = NodeOf(value);
  ValueSetGValue(value, out, node != nullptr ? node->MinValue() : 0.0);
}
void ValueGetMaximum(AtkValue* value, GValue* out) {
  AccessibleNode* node = NodeOf(value);
  ValueSetGValue(value, out, node != nullptr ? node->MaxValue() : 100.0);
}
void ValueInit(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkValueIface*>(g_iface);
  iface->get_value_and_text = ValueGetValueAndText;
  iface->get_range = ValueGetRange;
  // The deprecated per-field getters are filled in as well, with deprecation warnings silenced
  // around them.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  iface->get_current_value = ValueGetCurrent;
  iface->get_minimum_value = ValueGetMinimum;
  iface->get_maximum_value = ValueGetMaximum;
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// ---------------------------------------------------------------- canvas accessible

const gchar* CanvasAccGetName(AtkObject* obj) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
  if (w == nullptr) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(w);
  // The canvas takes its name from the toplevel window's accessible, and has none outside a
  // window.
  return GTK_IS_WINDOW(top) ? atk_object_get_name(gtk_widget_get_accessible(top)) : nullptr;
}
gint CanvasAccGetNChildren(AtkObject* obj) {
  Bridge* b = BridgeOfCanvasAcc(obj);
  // The canvas's children are the tree's top-level nodes, recorded under the null key.
  return b != nullptr ? static_cast<gint>(b->Children(nullptr).size()) : 0;
}
AtkObject* CanvasAccRefChild(AtkObject* obj, gint i) {
  Bridge* b = BridgeOfCanvasAcc(obj);
  if (b == nullptr || i < 0) return nullptr;
  const auto children = b->Children(nullptr);
  if (i >= static_cast<gint>(children.size())) return nullptr;
  return ATK_OBJECT(g_object_ref(b->ObjectFor(children[static_cast<std::size_t>(i)])));
}
void CanvasAccInitialize(AtkObject* obj, gpointer data) {
  g_canvasParentClass->initialize(obj, data);
  // Set after chaining up, so this is the role left in place after initialization.
  obj->role = ATK_ROLE_PANEL;
}
void CanvasAccClassInit(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = CanvasAccGetName;
  atk->get_n_children = CanvasAccGetNChildren;
  atk->ref_child = CanvasAccRefChild;
  atk->initialize = CanvasAccInitialize;
  g_canvasParentClass = ATK_OBJECT_CLASS(g_type_class_peek_parent(klass));
}

void CanvasClassInit(gpointer klass, gpointer) {
  // Makes GTK build a KvCanvasAccessible for every KvCanvas.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), kv_canvas_acc_get_type());
}

// ---------------------------------------------------------------- GTypes

GType kv_node_acc_get_type() {
  static GType type = 0;
  // Registers the type on its first call and attaches Component, which all four node types share.
  if (type == 0) {
    GTypeInfo info{};
    info.class_size = sizeof(KvNodeAccClass);
    info.class_init = NodeClassInit;
    info.instance_size = sizeof(KvNodeAcc);
    info.instance_init = [](GTypeInstance* inst, gpointer) { NodeInitInstance(reinterpret_cast<KvNodeAcc*>(inst)); };
    type = g_type_register_static(ATK_TYPE_OBJECT, "KvNodeAccessible", &info, GTypeFlags(0));
    GInterfaceInfo component{NodeComponentInit, nullptr, nullptr};
    g_type_add_interface_static(type, ATK_TYPE_COMPONENT, &component);
  }
  return type;
}

// With no class_init and the same instance size, a subtype inherits the base vfuncs and Component,
// uses the KvNodeAcc layout, and adds exactly one interface.
GType DerivedNodeType(const char* name, GType iface, GInterfaceInitFunc init) {
  GTypeInfo info{};
  info.class_size = sizeof(KvNodeAccClass);
  info.instance_size = sizeof(KvNodeAcc);
  const GType type = g_type_register_static(kv_node_acc_get_type(), name, &info, GTypeFlags(0));
  GInterfaceInfo ii{init, nullptr, nullptr};
  g_type_add_interface_static(type, iface, &ii);
  return type;
}

GType kv_action_acc_get_type() {
  // The function-local static registers the type only once.
  static GType type = DerivedNodeType("KvActionAccessible", ATK_TYPE_ACTION, ActionInit);
  return type;
}
GType kv_text_acc_get_type() {
  static GType type = DerivedNodeType("KvTextAccessible", ATK_TYPE_TEXT, TextInit);
  return type;
}
GType kv_value_acc_get_type() {
  static GType type = DerivedNodeType("KvValueAccessible", ATK_TYPE_VALUE, ValueInit);
  return type;
}

// A subtype of a GTK type (sizes from the parent, only the class init our own).
GType DeriveFromGtkType(GType parent, const char* name, GClassInitFunc classInit) {
  // Sizes are taken from the parent, so no fields are added; they are narrowed to guint16 to fit
  // GTypeInfo.
  GTypeQuery q;
  g_type_query(parent, &q);
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(q.class_size);
  info.class_init = classInit;
  info.instance_size = static_cast<guint16>(q.instance_size);
  return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

GType kv_canvas_acc_get_type() {
  // The drawing area's own accessible type (GtkWidgetAccessible) is the parent.
  static const GType type = DeriveFromGtkType(GTK_TYPE_WIDGET_ACCESSIBLE, "KvCanvasAccessible", CanvasAccClassInit);
  return type;
}

GType kv_canvas_get_type() {
  static const GType type = DeriveFromGtkType(GTK_TYPE_DRAWING_AREA, "KvCanvas", CanvasClassInit);
  return type;
}

}  // namespace

// Only canvases made here get the accessible type that lists nodes.
GtkWidget* NewCanvas() { return GTK_WIDGET(g_object_new(kv_canvas_get_type(), nullptr)); }

void Attach(GtkWidget* canvas, BackendEvents* events, int margin) {
  // The widget owns the bridge: the destroy notify deletes it when the data is replaced or
  // cleared, or when the widget is finalized, so calling Attach twice drops the first bridge.
  g_object_set_data_full(G_OBJECT(canvas), "kv-a11y-bridge", new Bridge(canvas, events, margin),
                         [](gpointer p) { delete static_cast<Bridge*>(p); });
}

std::string AccessibleNameOf(GtkWidget* canvas, CControlUI* control) {
  Bridge* b = BridgeOfWidget(canvas);
  // ActiveTree never creates the tree, so this gives an empty string until a client has asked, or
  // when the control has no node.
  AccessibleTree* tree = b != nullptr ? b->ActiveTree() : nullptr;
  AccessibleNodePtr node = tree != nullptr ? tree->NodeFor(control) : nullptr;
  return node != nullptr ? node->Name() : std::string();
}

// Setting null runs the destroy notify, deleting the bridge and leaving its objects bridge-less.
void Detach(GtkWidget* canvas) { g_object_set_data(G_OBJECT(canvas), "kv-a11y-bridge", nullptr); }

}  // namespace kv::ui::gtk_a11y
