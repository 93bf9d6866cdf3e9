/*
 * Converts layout XML, read with tinyxml2, into a LayoutNode tree and expands each Include element
 * in place. The Include's source is loaded through the caller's loader and parsed recursively, at
 * depth plus one, against the same node budget. That budget starts at kMaxIncludedNodes for each
 * top-level parse and is shared by every include beneath it. A Window root in an included file
 * contributes its children rather than itself.
 */
#include "ui/layout_node.h"

#include <tinyxml2.h>

#include <algorithm>

#include "util/log.h"

namespace kv::ui {

const std::string& LayoutNode::Empty() {
  // A function-local static gives callers a reference to an empty string that outlives any call.
  static const std::string empty;
  return empty;
}

// Linear search for the first attribute with this name. The result refers into the node or to
// `fallback`, so a temporary fallback must not be kept past the statement.
const std::string& LayoutNode::Attr(const std::string& name, const std::string& fallback) const {
  for (const auto& [k, v] : attributes) {
    if (k == name) return v;
  }
  return fallback;
}

bool LayoutNode::HasAttr(const std::string& name) const {
  for (const auto& kv : attributes) {
    if (kv.first == name) return true;
  }
  return false;
}

namespace {

// Includes at this depth are skipped, which also ends a file that includes itself.
constexpr int kMaxIncludeDepth = 16;

bool ParseDocument(const std::string& text, const LayoutLoader& loader, int depth, long long& budget,
                   LayoutNode& root, std::string& error);

long long CountNodes(const LayoutNode& node) {
  long long n = 1;
  for (const LayoutNode& c : node.children) n += CountNodes(c);
  return n;
}

// `budget`: how many more nodes includes may still create in this layout (kMaxIncludedNodes).
void Convert(const tinyxml2::XMLElement* e, const LayoutLoader& loader, int depth, long long& budget,
             std::vector<LayoutNode>& out) {
  if (std::string(e->Name()) == "Include") {
    const char* source = e->Attribute("source");
    // A negative count means zero copies, yet the source is still loaded and costs one from the
    // budget.
    const long long count = std::max<long long>(0, e->Int64Attribute("count", 1));
    if (source == nullptr || depth >= kMaxIncludeDepth) {
      LOG(INFO) << " UI: Include skipped (no source or nested too deep) at line " << e->GetLineNum();
      return;
    }
    if (budget <= 0) {
      LOG(INFO) << " UI: Include of " << source << " at line " << e->GetLineNum() << " skipped (at most "
                << kMaxIncludedNodes << " included controls per layout)";
      return;
    }
    std::string text;
    LayoutNode included;
    std::string error;
    if (!loader || !loader(source, text) || !ParseDocument(text, loader, depth + 1, budget, included, error)) {
      LOG(INFO) << " UI: included layout " << source << " could not be loaded " << error;
      return;
    }
    // Counts multiply through nested includes; the copies stop where the layout's budget ends.
    const long long perCopy = included.tag == "Window" ? CountNodes(included) - 1 : CountNodes(included);
    // An include that yields no nodes is copied at most once.
    long long copies = perCopy > 0 ? count : std::min<long long>(count, 1);
    // Example: budget 1000, 30 nodes per copy and count 50. Since 50 > 1000 / 30 = 33, 33 copies
    // are made and 990 comes off the budget.
    if (perCopy > 0 && copies > budget / perCopy) {
      copies = budget / perCopy;
      LOG(INFO) << " UI: Include of " << source << " at line " << e->GetLineNum() << " cut to " << copies << " of "
                << count << " copies (at most " << kMaxIncludedNodes << " included controls per layout)";
    }
    // Every expansion costs at least one, so that includes of empty windows cannot fan out freely.
    budget -= std::max<long long>(1, copies * perCopy);
    for (long long i = 0; i < copies; ++i) {
      if (included.tag == "Window") {
        for (const LayoutNode& child : included.children) out.push_back(child);
      } else {
        out.push_back(included);
      }
    }
    return;
  }
  LayoutNode node;
  node.tag = e->Name();
  node.line = e->GetLineNum();
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
    node.attributes.emplace_back(a->Name(), a->Value());
  }
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    // Children share the depth and budget; a child Include adds the included nodes in its place,
    // or nothing when it is skipped.
    Convert(c, loader, depth, budget, node.children);
  }
  out.push_back(std::move(node));
}

bool ParseDocument(const std::string& text, const LayoutLoader& loader, int depth, long long& budget,
                   LayoutNode& root, std::string& error) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    error = doc.ErrorStr() ? doc.ErrorStr() : "XML error";
    return false;
  }
  const tinyxml2::XMLElement* e = doc.RootElement();
  if (e == nullptr) {
    error = "no root element";
    return false;
  }
  std::vector<LayoutNode> nodes;
  Convert(e, loader, depth, budget, nodes);
  // Empty only when the root is an Include that produced nothing; when it produced several nodes,
  // only the first becomes the root.
  if (nodes.empty()) {
    error = "root element is an Include that could not be loaded";
    return false;
  }
  root = std::move(nodes.front());
  return true;
}

}  // namespace

bool ParseLayout(const std::string& text, const LayoutLoader& loader, LayoutNode& root, std::string& error) {
  // Each top-level parse starts with a fresh budget.
  long long budget = kMaxIncludedNodes;
  return ParseDocument(text, loader, 0, budget, root, error);
}

bool ParseLayoutFile(const std::string& name, const LayoutLoader& loader, LayoutNode& root, std::string& error) {
  std::string text;
  // A loader that is empty counts as a file not found.
  if (!loader || !loader(name, text)) {
    error = "file not found: " + name;
    return false;
  }
  return ParseLayout(text, loader, root, error);
}

}  // namespace kv::ui
