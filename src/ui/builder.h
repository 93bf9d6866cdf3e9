// Build stage: layout nodes to controls. A registry maps tags to factories (the built-in tags and
// classes the application registers as "C" + tag + "UI"); attributes go to each control's
// SetAttribute, after the window's Default list for that tag.
#pragma once

#include <functional>
#include <string>

#include "ui/layout_node.h"

namespace kv::ui {

class CControlUI;
class CPaintManagerUI;

using ControlFactory = std::function<CControlUI*()>;

// Registers a custom control class for the tag that is its class name without the leading "C"
// and trailing "UI" ("CProgressExUI" serves the tag ProgressEx). Process-wide; call before
// building. Returns false for a name not of that form.
bool RegisterControlClass(const std::string& className, ControlFactory factory);
// Creates a control for a tag (built-in or registered), or null for an unknown tag.
CControlUI* CreateControlForTag(const std::string& tag);

// Lets a window create controls for tags the registry does not know (returns null to decline).
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(const std::string& className) = 0;
};

class CDialogBuilder {
 public:
  // Builds the layout file `name` (read through the resource provider). With a paint manager, a
  // Window root sets the window's attributes, fonts and defaults, and the tree is attached to
  // no window yet (the caller attaches it). Without one (a language file), Window-level items are
  // skipped. Returns the root control, or null when the file is missing or not a layout. The
  // caller owns the result unless it attaches it to a paint manager.
  CControlUI* Create(const std::string& name, IDialogBuilderCallback* callback = nullptr,
                     CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  // The same for a layout already in memory.
  CControlUI* CreateFromText(const std::string& xml, IDialogBuilderCallback* callback = nullptr,
                             CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  CControlUI* CreateFromNode(const LayoutNode& root, IDialogBuilderCallback* callback = nullptr,
                             CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  const std::string& GetLastError() const { return m_error; }

 private:
  CControlUI* BuildControl(const LayoutNode& node, CControlUI* parent);
  void ApplyWindow(const LayoutNode& node);
  void ApplyFont(const LayoutNode& node);
  void ApplyDefault(const LayoutNode& node);

  IDialogBuilderCallback* m_callback = nullptr;
  CPaintManagerUI* m_manager = nullptr;
  std::string m_error;
};

}  // namespace kv::ui
