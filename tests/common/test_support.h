// Fixtures shared by the test suites of several subsystems: captured log lines and a private
// folder that stands in for the executable's folder.
#pragma once

#include "common/temp_dir.h"

#include <string>
#include <vector>

namespace kv::test {

// Collects every message written to the "default" logger while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& line) const;
  // Lines that start with `prefix`.
  std::vector<std::string> StartingWith(const std::string& prefix) const;
  // True when some line contains `text` anywhere.
  bool Mentions(const std::string& text) const;
  void Clear();
};

// A fresh temporary folder that also stands in for the executable's folder (kv_settings.ini,
// kv_downloader.cfg) while it exists. Removed with everything in it.
class SettingsDir {
 public:
  explicit SettingsDir(const std::string& prefix = "kv-test");
  ~SettingsDir();
  SettingsDir(const SettingsDir&) = delete;
  SettingsDir& operator=(const SettingsDir&) = delete;
  const std::string& Path() const { return m_dir.path(); }
  void Write(const std::string& name, const std::string& text) const;
  void Remove(const std::string& name) const;

 private:
  TempDir m_dir;
};

// A TCP socket listening on 127.0.0.1 (port chosen by the system) that never accepts: a client
// that must not reach some service is pointed at it, and Contacted tells whether a connection
// arrived anyway (it waits in the backlog).
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return m_port; }
  bool Contacted() const;

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace kv::test
