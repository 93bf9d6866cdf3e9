// Small fixtures shared by the network tests: captured log lines and a private settings folder.
#pragma once

#include "platform/paths.h"
#include "util/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace kv::net::testing {

// Collects every message written to the "default" logger while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& line) const;
  void Clear();
};

// A fresh folder that stands in for the executable's folder (kv_settings.ini, kv_downloader.cfg).
class SettingsDir {
 public:
  SettingsDir();
  ~SettingsDir();
  const std::string& Path() const { return m_path; }
  void Write(const std::string& name, const std::string& text) const;
  void Remove(const std::string& name) const;

 private:
  std::string m_path;
};

}  // namespace kv::net::testing
