/*
 * Captures log messages for tests through a named log dispatch callback, and gives each test a
 * temporary folder registered as the executable's directory. Captured lines live in globals
 * guarded by one mutex, and only messages dispatched while a LogCapture is alive are kept.
 * Constructing a capture clears earlier lines; destroying one stops capture and clears them.
 */
#include "net_test_support.h"

#include <cstdlib>

namespace kv::net::testing {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
// A single flag serves all captures, so two live LogCapture objects share the same lines and the
// first one destroyed stops both.
bool g_active = false;

class Dispatch : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_active) g_lines.push_back(data->logMessage()->message());
  }
};

}  // namespace

LogCapture::LogCapture() {
  el::Helpers::installLogDispatchCallback<Dispatch>("KvNetTestCapture");
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
  g_active = true;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_active = false;
  g_lines.clear();
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Returns a copy, so callers iterate without holding the lock.
  return g_lines;
}

bool LogCapture::Contains(const std::string& line) const {
  for (const auto& l : Lines()) {
    if (l == line) return true;
  }
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

SettingsDir::SettingsDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kv-net-test-XXXXXX").string();
  // If mkdtemp fails, m_path stays empty and the destructor removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  kv::platform::SetExecutableDirForTesting(m_path);
}

SettingsDir::~SettingsDir() {
  kv::platform::SetExecutableDirForTesting("");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

void SettingsDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(m_path + "/" + name, std::ios::binary | std::ios::trunc) << text;
}

void SettingsDir::Remove(const std::string& name) const {
  std::error_code ec;
  std::filesystem::remove(m_path + "/" + name, ec);
}

}  // namespace kv::net::testing
