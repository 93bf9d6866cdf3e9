#include "install/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_window.h"
#include "install/checks.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "test_support.h"
#include "util/text.h"

using kv::platform::RegRoot;

TEST(Launch, NetFrameworkVersionComparison) {
  struct Case {
    const wchar_t* installed;
    const wchar_t* needed;
    bool older;
  } cases[] = {
      {L"4.7.03062", L"4.8", true}, {L"4.8.04084", L"4.8", false}, {L"4.8", L"4.8", false},
      {L"4.8", L"4.8.1.0.5", true}, {L"4.8.1.0", L"4.8.1.0.5", false}, {L"", L"4.8", true},
      {L"5.0", L"4.8", false},      {L"4.x", L"4.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FuntionImpl::WideToUtf8(std::wstring(c.installed) + L" vs " + c.needed));
    EXPECT_EQ(FuntionImpl::IsOlderVersion(c.installed, c.needed), c.older);
  }
}

TEST(Launch, NetFrameCheckFile) {
  kv::test::Sandbox box;
  const std::string dir = box.Root();
  const auto write = [&](const std::string& text) { std::ofstream(dir + "/NetFrameCheck.db") << text; };
  EXPECT_FALSE(FuntionImpl::WillShowNetFrameCheck(FuntionImpl::Utf8ToWide(dir)));  // no file
  ASSERT_TRUE(kv::platform::RegistryWriteString(RegRoot::LocalMachine,
                                                L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client",
                                                L"Version", L"4.7.03062"));
  const std::pair<std::string, bool> cases[] = {
      {"[Settings]\nNetFrameworkVersion=4.8\n", true},
      {"[Settings]\r\nNetFrameworkVersion=4.8\r\n", true},
      {"NetFrameworkVersion=4.8\n[Settings]\n", false},              // before the section
      {"[Settings]\nNetFrameworkVersion = 4.8\n", false},            // spaces around "="
      {"[Settings]\n[Other]\nNetFrameworkVersion=4.8\n", true},      // another header does not end it
      {"[Settings]\n[Text]\nNetFrameworkVersion=4.8\n", false},      // "[Text]" ends the reading
      {"[Settings]\nNetFrameworkVersion=4.7\n", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_EQ(FuntionImpl::WillShowNetFrameCheck(FuntionImpl::Utf8ToWide(dir)), expected);
  }
}

TEST(Launch, StartTargetMainExe) {
  kv::test::Sandbox box;
  kv::test::RecordingWebLog web;
  auto log = kv::test::RecordingUserLog(web);
  const std::string marker = box.Root() + "/started";
  const std::string program = box.Root() + "/app dir/Vexel PDF Editor.exe";
  std::filesystem::create_directories(box.Root() + "/app dir");
  std::ofstream(program) << "#!/bin/sh\npwd > \"" << marker << "\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  for (int admin : {0, 1}) {
    std::filesystem::remove(marker);
    EXPECT_EQ(FuntionImpl::StartTargetMainExe(L"\"" + FuntionImpl::Utf8ToWide(program) + L"\"", admin, L"\"\"",
                                              log.get(), 0),
              0);
    // The program runs on its own; give it a bounded moment to leave its mark.
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(marker);
    std::string cwd;
    std::getline(in, cwd);
    EXPECT_EQ(cwd, box.Root() + "/app dir") << admin;
  }
  EXPECT_EQ(FuntionImpl::StartTargetMainExe(L"\"\"", 0, L"", log.get(), 0), -1);
  EXPECT_EQ(FuntionImpl::StartTargetMainExe(L"\"/nonexistent/x\"", 1, L"", log.get(), 0), -1);
  log->WaitThreadForExit();
  const auto events = web.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (kv::test::Event{"Other", "StartWindowError", "2"}));
  EXPECT_EQ(events[1], (kv::test::Event{"Other", "StartWindowError", "2"}));  // ENOENT
}

TEST(Launch, GetMainExeAndTheServiceRule) {
  kv::test::Sandbox box;
  kv::test::RecordingWebLog web;
  auto log = kv::test::RecordingUserLog(web);
  kv::test::FakeWindow window(*log);
  window.Configure().m_strSoftwareName = L"Kestravian Vexel";
  window.Configure().m_strProcessName = L"Vexel PDF Editor.exe";
  window.SetInstallPathText(FuntionImpl::Utf8ToWide(" " + box.Root() + "/opt/Kestravian "));
  const std::string dir = box.Root() + "/opt/Kestravian /Kestravian Vexel";
  std::filesystem::create_directories(dir + "/bin");
  std::filesystem::create_directories(dir + "/Tool");
  std::ofstream(dir + "/bin/Vexel PDF Editor.exe") << "x";
  std::ofstream(dir + "/Tool/tool.exe") << "x";
  std::wstring sub;
  int subId = 0;
  EXPECT_EQ(kv::install::GetMainExe(window, sub, subId), L"");  // nothing loaded yet
  window.Configure().m_nLoadState = CConfigure::kLoaded;
  window.Configure().m_nStartSubProgram = 1;
  window.State().toolkit = true;
  kv::install::SubProgramLists lists;
  lists.folders = {L"Tool"};
  lists.records = {{42, true, L"1", L"", L"tool.exe"}};
  window.State().SetSubPrograms(lists);
  const std::wstring main = kv::install::GetMainExe(window, sub, subId);
  EXPECT_NE(main.find(L"Vexel PDF Editor.exe"), std::wstring::npos);
  EXPECT_NE(sub.find(L"Tool/tool.exe"), std::wstring::npos);
  EXPECT_EQ(subId, 42);

  // No service for this product; the two that have one need the service manager.
  window.Configure().m_nSoftwareId = 8946;
  EXPECT_EQ(kv::install::StopProductService(window), 0);
  if (!kv::platform::ServiceManagerAvailable()) {
    window.Configure().m_nSoftwareId = 6;
    EXPECT_EQ(kv::install::StopProductService(window), 1);
  }
}
