// Parse stage: layout XML to a plain tree of nodes. Knows nothing of controls.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv::ui {

struct LayoutNode {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::vector<LayoutNode> children;
  int line = 0;

  // The value of an attribute, or `fallback` when absent.
  const std::string& Attr(const std::string& name, const std::string& fallback = Empty()) const;
  bool HasAttr(const std::string& name) const;
  static const std::string& Empty();
};

// Loads the bytes of a layout file by name (normally from the resource provider).
using LayoutLoader = std::function<bool(const std::string& name, std::string& out)>;

// The skin's main window, every page included, has about 300 nodes: 10000 leaves room for any real
// layout while a self-include or a count of two billion stays a few megabytes.
inline constexpr long long kMaxIncludedNodes = 10000;

// Parses one document. Include elements (source="file", optional count="n") are replaced in place
// by the root of the named document, or by its children when that root is a Window (so a font
// table kept in its own file lands at window level). Includes nest up to 16 deep, which stops a
// file that includes itself. Includes create at most kMaxIncludedNodes nodes per layout in all
// (counts multiply through nesting); the copies past that are dropped with a log line. Returns false with `error` set when the document itself is not XML;
// a missing or broken included file is logged and skipped.
bool ParseLayout(const std::string& text, const LayoutLoader& loader, LayoutNode& root, std::string& error);
bool ParseLayoutFile(const std::string& name, const LayoutLoader& loader, LayoutNode& root, std::string& error);

}  // namespace kv::ui
