/*
 * Turns parsed layout nodes into trees of controls. A process-wide map from tag to factory,
 * guarded by one mutex, supplies built-in and registered controls, and the window's callback is
 * asked only for tags the map lacks. Create and CreateFromText parse their input and hand the root
 * to CreateFromNode. For a Window root, CreateFromNode first applies the window's attributes,
 * fonts and Default lists to the paint manager, then builds the first control child. BuildControl
 * recurses through the children, applying a tag's Default list before the node's own attributes so
 * that the node's values win.
 */
#include "ui/builder.h"

#include <map>
#include <mutex>
#include <set>

#include "ui/container.h"
#include "ui/controls.h"
#include "ui/paint_manager.h"
#include "ui/resource.h"
#include "util/log.h"

namespace kv::ui {

namespace {

// The lambda fills the map once, on first call. ListLabelElement and ListElement both make the
// same class.
std::map<std::string, ControlFactory>& Registry() {
  static std::map<std::string, ControlFactory> registry = [] {
    std::map<std::string, ControlFactory> r;
    r["Control"] = [] { return new CControlUI; };
    r["Container"] = [] { return new CContainerUI; };
    r["VerticalLayout"] = [] { return new CVerticalLayoutUI; };
    r["HorizontalLayout"] = [] { return new CHorizontalLayoutUI; };
    r["TabLayout"] = [] { return new CTabLayoutUI; };
    r["Label"] = [] { return new CLabelUI; };
    r["Text"] = [] { return new CTextUI; };
    r["Button"] = [] { return new CButtonUI; };
    r["Option"] = [] { return new COptionUI; };
    r["CheckBox"] = [] { return new CCheckBoxUI; };
    r["Progress"] = [] { return new CProgressUI; };
    r["Edit"] = [] { return new CEditUI; };
    r["RichEdit"] = [] { return new CRichEditUI; };
    r["Combo"] = [] { return new CComboUI; };
    r["ListLabelElement"] = [] { return new CListLabelElementUI; };
    r["ListElement"] = [] { return new CListLabelElementUI; };
    return r;
  }();
  return registry;
}

// RegisterControlClass and CreateControlForTag both hold this lock, and factories run while it is
// held, so a factory must not itself register or create controls by tag.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool RegisterControlClass(const std::string& className, ControlFactory factory) {
  // The class name needs at least four characters, a leading C and a trailing UI, so the tag left
  // over is never empty: "CUI" fails and "CxUI" gives "x".
  if (className.size() < 4 || className.front() != 'C' || className.compare(className.size() - 2, 2, "UI") != 0) {
    return false;
  }
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // Drops the C and the UI: "CProgressExUI" has 13 characters, so substr(1, 10) gives
  // "ProgressEx". A tag that already exists, including a built-in one, has its factory replaced.
  Registry()[className.substr(1, className.size() - 3)] = std::move(factory);
  return true;
}

CControlUI* CreateControlForTag(const std::string& tag) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(tag);
  return it == Registry().end() ? nullptr : it->second();
}

CControlUI* CDialogBuilder::Create(const std::string& name, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
  LayoutNode root;
  if (!ParseLayoutFile(name, ReadResource, root, m_error)) {
    LOG(INFO) << " UI: layout " << name << " not built: " << m_error;
    return nullptr;
  }
  return CreateFromNode(root, callback, manager, parent);
}

CControlUI* CDialogBuilder::CreateFromText(const std::string& xml, IDialogBuilderCallback* callback,
                                           CPaintManagerUI* manager, CControlUI* parent) {
  LayoutNode root;
  if (!ParseLayout(xml, ReadResource, root, m_error)) {
    LOG(INFO) << " UI: layout not built: " << m_error;
    return nullptr;
  }
  return CreateFromNode(root, callback, manager, parent);
}

CControlUI* CDialogBuilder::CreateFromNode(const LayoutNode& root, IDialogBuilderCallback* callback,
                                           CPaintManagerUI* manager, CControlUI* parent) {
  // Callback and manager stay in members for BuildControl and the Apply helpers to use, and remain
  // set after the call returns.
  m_callback = callback;
  m_manager = manager;
  // A non-Window root is built as a control at once; the manager still supplies Default lists in
  // BuildControl.
  if (root.tag != "Window") return BuildControl(root, parent);
  if (m_manager != nullptr) ApplyWindow(root);
  // Window-level items first (fonts and defaults must exist before controls take attributes),
  // then the first control element is the root of the tree.
  for (const LayoutNode& child : root.children) {
    if (child.tag == "Font") {
      if (m_manager != nullptr) ApplyFont(child);
    } else if (child.tag == "Default") {
      if (m_manager != nullptr) ApplyDefault(child);
    } else if (child.tag == "Image" || child.tag == "Style") {
      // Preloading hints; images are loaded when first drawn.
    }
  }
  // Only the first child that is not a window-level item is built and returned. If its tag is
  // unknown, the result is null and later siblings are not tried.
  for (const LayoutNode& child : root.children) {
    if (child.tag == "Font" || child.tag == "Default" || child.tag == "Image" || child.tag == "Style") continue;
    return BuildControl(child, parent);
  }
  // Reached when the Window holds only fonts, defaults, images and styles, or nothing.
  m_error = "window has no control";
  return nullptr;
}

void CDialogBuilder::ApplyWindow(const LayoutNode& node) {
  for (const auto& [name, value] : node.attributes) {
    if (name == "size") {
      Size s;
      ParseSize(value, s);
      m_manager->SetInitSize(s.cx, s.cy);
    } else if (name == "caption") {
      Rect rc;
      ParseRect(value, rc);
      m_manager->SetCaptionRect(rc);
    } else if (name == "sizebox") {
      Rect rc;
      ParseRect(value, rc);
      m_manager->SetSizeBox(rc);
    } else if (name == "roundcorner") {
      Size s;
      ParseSize(value, s);
      m_manager->SetRoundCorner(s);
    } else if (name == "mininfo") {
      Size s;
      ParseSize(value, s);
      m_manager->SetMinInfo(s);
    } else if (name == "maxinfo") {
      Size s;
      ParseSize(value, s);
      m_manager->SetMaxInfo(s);
    } else if (name == "showshadow") {
      // Each shadow attribute sends the manager's current values for the other two, so showshadow,
      // shadowsize and shadowcolor may appear in any order.
      m_manager->SetShadow(ParseBool(value), m_manager->GetShadowSize(), m_manager->GetShadowColor());
    } else if (name == "shadowsize") {
      m_manager->SetShadow(m_manager->IsShadowShown(), ParseInt(value), m_manager->GetShadowColor());
    } else if (name == "shadowcolor") {
      // A color is applied only when it parses; otherwise the manager keeps its current color.
      Color c = 0;
      if (ParseColor(value, c)) m_manager->SetShadow(m_manager->IsShadowShown(), m_manager->GetShadowSize(), c);
    } else if (name == "bktrans" || name == "layered") {
      m_manager->SetLayered(ParseBool(value));
    } else if (name == "defaultfontcolor") {
      Color c = 0;
      if (ParseColor(value, c)) m_manager->SetDefaultFontColor(c);
    } else if (name == "disabledfontcolor") {
      Color c = 0;
      if (ParseColor(value, c)) m_manager->SetDefaultDisabledColor(c);
    } else if (name == "linkfontcolor" || name == "linkcolor") {
      Color c = 0;
      if (ParseColor(value, c)) m_manager->SetDefaultLinkFontColor(c);
    } else if (name == "linkhoverfontcolor" || name == "linkhovercolor") {
      Color c = 0;
      if (ParseColor(value, c)) m_manager->SetDefaultLinkHoverFontColor(c);
    } else if (name == "selectedcolor") {
      Color c = 0;
      if (ParseColor(value, c)) m_manager->SetDefaultSelectedBkColor(c);
    } else if (name == "gdiplustext" || name == "textrenderinghint" || name == "alpha" || name == "opacity") {
      // Text is always drawn antialiased with pango; these Windows rendering switches have no
      // counterpart and are accepted as they are.
    } else {
      LOG(INFO) << " UI: unknown attribute " << name << " on Window ignored";
    }
  }
}

void CDialogBuilder::ApplyFont(const LayoutNode& node) {
  FontInfo f;
  // Missing attributes default to face "Sans" and size 12. A font without an id gets -1. Its
  // default attribute marks it as the manager's default font.
  f.face = node.Attr("name", "Sans");
  f.size = ParseInt(node.Attr("size"), 12);
  f.bold = ParseBool(node.Attr("bold"));
  f.italic = ParseBool(node.Attr("italic"));
  f.underline = ParseBool(node.Attr("underline"));
  const int id = node.HasAttr("id") ? ParseInt(node.Attr("id"), -1) : -1;
  m_manager->AddFont(id, f, ParseBool(node.Attr("default")));
}

void CDialogBuilder::ApplyDefault(const LayoutNode& node) {
  const std::string& name = node.Attr("name");
  // A Default element without a name is dropped.
  if (!name.empty()) m_manager->AddDefaultAttributeList(name, node.Attr("value"));
}

CControlUI* CDialogBuilder::BuildControl(const LayoutNode& node, CControlUI* parent) {
  // The registry is tried first, so a built-in or registered tag never reaches the callback.
  CControlUI* control = CreateControlForTag(node.tag);
  if (control == nullptr && m_callback != nullptr) control = m_callback->CreateControl(node.tag);
  if (control == nullptr) {
    LOG(INFO) << " UI: unknown layout tag " << node.tag << " at line " << node.line << " skipped";
    return nullptr;
  }
  if (m_manager != nullptr) {
    // The tag's Default list is applied before the node's attributes, so a value written on the
    // node overrides it.
    if (const std::string* defaults = m_manager->GetDefaultAttributeList(node.tag)) {
      control->ApplyAttributeList(*defaults);
    }
  }
  for (const auto& [name, value] : node.attributes) {
    // An unknown attribute is only logged; the control is still built.
    if (!control->SetAttribute(name, value)) {
      LOG(INFO) << " UI: unknown attribute " << name << " on " << node.tag << " ignored";
    }
  }
  // Non-null for any control whose GetInterface answers "Container", which every
  // CContainerUI-derived class does.
  auto* container = static_cast<CContainerUI*>(control->GetInterface("Container"));
  for (const LayoutNode& child : node.children) {
    // A child whose tag is unknown is skipped. A child under a control that cannot hold children
    // is deleted along with its whole built subtree.
    CControlUI* c = BuildControl(child, control);
    if (c == nullptr) continue;
    if (container != nullptr) {
      container->Add(c);
    } else {
      LOG(INFO) << " UI: " << node.tag << " cannot hold children; " << child.tag << " dropped";
      delete c;
    }
  }
  return control;
}

}  // namespace kv::ui
