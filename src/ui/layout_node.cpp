#include "ui/layout_node.h"

#include <tinyxml2.h>

#include "util/log.h"

namespace kv::ui {

const std::string& LayoutNode::Empty() {
  static const std::string empty;
  return empty;
}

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

constexpr int kMaxIncludeDepth = 16;

bool ParseDocument(const std::string& text, const LayoutLoader& loader, int depth, LayoutNode& root,
                   std::string& error);

void Convert(const tinyxml2::XMLElement* e, const LayoutLoader& loader, int depth,
             std::vector<LayoutNode>& out) {
  if (std::string(e->Name()) == "Include") {
    const char* source = e->Attribute("source");
    int count = e->IntAttribute("count", 1);
    if (source == nullptr || depth >= kMaxIncludeDepth) {
      LOG(INFO) << " UI: Include skipped (no source or nested too deep) at line " << e->GetLineNum();
      return;
    }
    std::string text;
    LayoutNode included;
    std::string error;
    if (!loader || !loader(source, text) || !ParseDocument(text, loader, depth + 1, included, error)) {
      LOG(INFO) << " UI: included layout " << source << " could not be loaded " << error;
      return;
    }
    for (int i = 0; i < count; ++i) {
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
    Convert(c, loader, depth, node.children);
  }
  out.push_back(std::move(node));
}

bool ParseDocument(const std::string& text, const LayoutLoader& loader, int depth, LayoutNode& root,
                   std::string& error) {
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
  Convert(e, loader, depth, nodes);
  if (nodes.empty()) {
    error = "root element is an Include that could not be loaded";
    return false;
  }
  root = std::move(nodes.front());
  return true;
}

}  // namespace

bool ParseLayout(const std::string& text, const LayoutLoader& loader, LayoutNode& root, std::string& error) {
  return ParseDocument(text, loader, 0, root, error);
}

bool ParseLayoutFile(const std::string& name, const LayoutLoader& loader, LayoutNode& root, std::string& error) {
  std::string text;
  if (!loader || !loader(name, text)) {
    error = "file not found: " + name;
    return false;
  }
  return ParseLayout(text, loader, root, error);
}

}  // namespace kv::ui
