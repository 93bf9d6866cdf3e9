// A window for the install flow's tests: records what is posted and shown, holds the run state,
// the configuration, the configuration-file labels and the install-path text.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/configure.h"
#include "install/install_window.h"
#include "telemetry/single_user_log.h"

namespace kv::test {

class MapLabels : public kv::config::ISettingsSource {
 public:
  // A missing name returns false and leaves text unchanged, so callers see the same miss as for an
  // absent label.
  bool FindLabel(const std::string& name, std::wstring& text) const override {
    const auto it = labels.find(name);
    if (it == labels.end()) return false;
    text = it->second;
    return true;
  }
  // Public so a test fills labels directly before the configuration loads them.
  std::map<std::string, std::wstring> labels;
};

// Every call the worker makes is recorded under one mutex, so the test thread can read the records
// while or after the worker runs; State, Configure and the labels are handed out by reference
// without that lock.
class FakeWindow : public kv::install::IInstallWindow {
 public:
  // The log is held by reference only and must outlive the window.
  explicit FakeWindow(CSingleUserLog& log) : m_log(log) {}

  void PostMessage(unsigned message, std::uintptr_t wParam) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_posted.emplace_back(message, wParam);
  }
  // The interval is ignored; only "start <id>" is recorded, so tests check order and ids, not
  // timing.
  void StartTimer(unsigned id, unsigned) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_timers.push_back("start " + std::to_string(id));
  }
  void StopTimer(unsigned id) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_timers.push_back("stop " + std::to_string(id));
  }
  kv::install::RunState& State() override { return m_state; }
  CConfigure& Configure() override { return m_config; }
  const kv::config::ISettingsSource& ConfigureLabels() const override { return m_labels; }
  CSingleUserLog& UserLog() override { return m_log; }
  std::wstring InstallPathText() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_installPath;
  }
  void SetInstallPathText(const std::wstring& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_installPath = text;
  }
  void ShowBlockingNotice(const std::wstring& title, const std::wstring& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_notices.push_back(title + L"|" + text);
  }
  void ShowMessageBox(int kind) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_boxes.push_back(kind);
  }
  // Both are no-ops, so the worker's shutdown calls leave the recorded state intact.
  void ReleaseInstanceMutex() override {}
  void CloseWindow() override {}

  // Posted messages without the progress messages, in order.
  std::vector<std::pair<unsigned, std::uintptr_t>> Posted(bool withProgress = false) const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::pair<unsigned, std::uintptr_t>> out;
    for (const auto& p : m_posted) {
      if (withProgress || p.first != kv::install::UM_PROGRESS) out.push_back(p);
    }
    return out;
  }
  // Built from the filtered list, so progress ids never appear here.
  std::vector<unsigned> PostedIds() const {
    std::vector<unsigned> ids;
    for (const auto& p : Posted()) ids.push_back(p.first);
    return ids;
  }
  std::vector<int> Boxes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_boxes;
  }
  std::vector<std::string> Timers() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_timers;
  }

  MapLabels m_labels;

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex m_lock;
  CSingleUserLog& m_log;
  kv::install::RunState m_state;
  CConfigure m_config;
  std::wstring m_installPath;
  std::vector<std::pair<unsigned, std::uintptr_t>> m_posted;
  std::vector<std::string> m_timers;
  std::vector<std::wstring> m_notices;
  std::vector<int> m_boxes;
};

}  // namespace kv::test
