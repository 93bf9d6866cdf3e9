#include "ui/resource.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ui/ui_types.h"

namespace kv::ui {

bool ZipResourceProvider::Read(const std::string& name, std::string& out) const {
  return m_zip.Read(name, out);
}

FolderResourceProvider::FolderResourceProvider(std::string root) : m_root(std::move(root)) {
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
}

namespace {

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

// Finds `component` in `dir` regardless of case; exact matches win.
bool FindEntry(const std::string& dir, const std::string& component, std::string& found) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(dir) / component, ec)) {
    found = component;
    return true;
  }
  const std::string wanted = ToLower(component);
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (ToLower(n) == wanted) {
      found = n;
      return true;
    }
  }
  return false;
}

}  // namespace

bool FolderResourceProvider::Read(const std::string& name, std::string& out) const {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (parts.empty()) return false;
  std::string path = m_root;
  for (const std::string& p : parts) {
    if (p == "." ) continue;
    if (p == "..") return false;
    std::string entry;
    if (!FindEntry(path, p, entry)) return false;
    path += "/" + entry;
  }
  return ReadFile(path, out);
}

namespace {
std::shared_ptr<ResourceProvider>& Provider() {
  static std::shared_ptr<ResourceProvider> provider;
  return provider;
}
}  // namespace

void SetResourceProvider(std::shared_ptr<ResourceProvider> provider) { Provider() = std::move(provider); }
ResourceProvider* GetResourceProvider() { return Provider().get(); }

bool ReadResource(const std::string& name, std::string& out) {
  ResourceProvider* p = GetResourceProvider();
  return p != nullptr && p->Read(name, out);
}

}  // namespace kv::ui
