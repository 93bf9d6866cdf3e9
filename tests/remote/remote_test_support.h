// Fixtures of the remote-content tests: captured log lines, a private settings folder and a
// headless window that records what the threads hand it.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/test_support.h"
#include "remote/remote_window.h"

namespace kv::remote::testing {

using LogCapture = kv::test::LogCapture;

// A fresh temporary folder that also stands in for the executable's folder (kv_settings.ini,
// kv_downloader.cfg). Removed with everything in it.
class TempDir : public kv::test::SettingsDir {
 public:
  TempDir() : kv::test::SettingsDir("kv-remote-test") {}
};

using Event = std::tuple<std::string, std::string, std::string>;

class FakeWindow : public IRemoteWindow {
 public:
  explicit FakeWindow(std::wstring downloadFolder) : m_folder(std::move(downloadFolder)) {}

  void PostMessage(unsigned message, std::uintptr_t wParam) override {
    std::lock_guard<std::mutex> lock(m_lock);
    posted.emplace_back(message, wParam);
  }
  CConfigure& Configure() override { return config; }
  int AddUserLog(const std::string& category, const std::string& action, const std::string& label) override {
    std::lock_guard<std::mutex> lock(m_lock);
    events.emplace_back(category, action, label);
    return 0;
  }
  EnumLanguage UiLanguage() const override { return language; }
  bool IsToolkit() const override { return toolkit; }
  std::wstring DownloadFolder() const override { return m_folder; }
  std::string ExecutableFileName() const override { return exeName; }
  void AppendSubPrograms(const std::vector<SubProgramEntry>& entries) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++appendCalls;
    subPrograms.insert(subPrograms.end(), entries.begin(), entries.end());
  }
  CountryCodeStore& CountryCode() override { return country; }

  CConfigure config;
  EnumLanguage language = Lang_English;
  bool toolkit = true;
  std::string exeName = "vexel_setup.exe";
  CountryCodeStore country;

  std::vector<std::pair<unsigned, std::uintptr_t>> posted;
  std::vector<Event> events;
  std::vector<SubProgramEntry> subPrograms;
  int appendCalls = 0;

 private:
  std::mutex m_lock;
  std::wstring m_folder;
};

// MD5 of `text` as lower-case hex, computed with OpenSSL's EVP interface (independently of the
// code under test).
std::string Md5Of(const std::string& text);

// A 1x1 PNG, as bytes.
std::string TinyPng();
// Standard Base64 of `bytes`.
std::string Base64Of(const std::string& bytes);

}  // namespace kv::remote::testing
