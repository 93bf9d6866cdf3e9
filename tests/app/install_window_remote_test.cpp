/*
 * Runs the remote-content thread functions synchronously against vendor-sim, on an
 * InstallWindowRemote that wraps a FakeWindow, and reads back what they publish: the sub-program
 * lists in the run state, events in the recording log, and messages in the fake window's posted
 * queue. The fixture members are built in declaration order, so the recording log exists before
 * the fake window that takes it, and the window exists before the remote that wraps it. SetUp
 * shortens the process-wide transfer timeouts and remote timings, and TearDown puts them back so
 * that later suites see the defaults.
 */
#include "app/install_window_remote.h"

#include <gtest/gtest.h>

#include "common/vendor_sim.h"
#include "install/fake_window.h"
#include "install/test_support.h"
#include "net/libcurl_tool.h"
#include "remote/cbs_content.h"
#include "remote/sub_program_info.h"
#include "common/test_support.h"

namespace {

using kv::test::VendorSim;

// The remote-content threads on the install flow's window: what they publish is what the install
// worker reads.
class InstallWindowRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::net::TransferTimeouts t;
    t.stringTotalMs = 2000;
    kv::net::SetTransferTimeoutsForTesting(t);
    // These timeouts are process-wide, which is why TearDown resets them.
    kv::remote::SetRemoteTimingsForTesting({std::chrono::milliseconds(0)});
    ASSERT_TRUE(sim.Started()) << sim.StartError();
    ASSERT_TRUE(sim.WriteSettingsFile(dir.Path(), false));
    window.m_labels.labels = {{"Extra_download_url", L"https://h/download/vexel_editor.exe"},
                              {"Software_name", L"Kestravian Vexel"}};
    // The labels are loaded into the configuration, so the remote code sees the download URL and
    // the software name.
    window.Configure().LoadStartupSettings(window.m_labels);
    window.Configure().m_nMainPid = 8946;
    window.State().toolkit = true;
  }
  void TearDown() override {
    kv::net::ResetTransferTimeouts();
    kv::remote::ResetRemoteTimings();
  }

  kv::test::SettingsDir dir{"kv-app-remote-test"};
  VendorSim sim{"{}", false};
  kv::test::RecordingWebLog web;
  std::unique_ptr<CSingleUserLog> userLog = kv::test::RecordingUserLog(web);
  kv::test::FakeWindow window{*userLog};
  kv::app::InstallWindowRemote remote{window};
};

TEST_F(InstallWindowRemoteTest, SubProgramsReachTheRunStateListsTogether) {
  sim.SetScenario(R"({"kits": {"status": 1, "data": [
      {"pid": 31, "download": "https://h/k/kit.exe", "file_size": "10", "file_md5": "m", "launch_name": "kit.exe",
       "install_dir": "Kit", "version": "2.0"}]}})");
  // Only ExecutableFileName is overridden; the constructor is inherited and wraps the same fake
  // window.
  struct ExeName : kv::app::InstallWindowRemote {
    using InstallWindowRemote::InstallWindowRemote;
    std::string ExecutableFileName() const override { return "setup_2ABCDEFGHIJKLMNOPQRSpdf.exe"; }
  } named{window};
  kv::remote::GetSubProgramInfoThreadFunc(named);
  // Each run appends the kit again, so every list holds two entries and all four lists stay the
  // same length.
  kv::remote::GetSubProgramInfoThreadFunc(named);  // a second run appends
  const kv::install::SubProgramLists lists = window.State().SubPrograms();
  ASSERT_EQ(2u, lists.urls.size());
  ASSERT_EQ(2u, lists.paths.size());
  ASSERT_EQ(2u, lists.folders.size());
  ASSERT_EQ(2u, lists.records.size());
  EXPECT_EQ(L"https://h/k/kit.exe", lists.urls[0]);
  EXPECT_EQ(L"Kit", lists.folders[0]);
  EXPECT_EQ(31, lists.records[0].id);
  EXPECT_FALSE(lists.records[0].downloaded);
  EXPECT_EQ(L"10", lists.records[0].sizeText);
  EXPECT_EQ(L"m", lists.records[0].md5Text);
  EXPECT_EQ(L"kit.exe", lists.records[0].exeName);
  // Before the install flow has chosen its folder, the same folder is derived from the configuration.
  const std::wstring suffix = L"/vexel_editor/kit_2.0.exe";
  ASSERT_GT(lists.paths[0].size(), suffix.size());
  EXPECT_EQ(suffix, lists.paths[0].substr(lists.paths[0].size() - suffix.size()));
  // Once a folder is chosen in the run state, DownloadFolder returns it instead of the derived
  // one.
  window.State().SetDownloadFolder(L"/chosen", L"Kestravian Vexel");
  EXPECT_EQ(L"/chosen", remote.DownloadFolder());
}

TEST_F(InstallWindowRemoteTest, PrivacyEventsGoToTheEventQueueAndTheLanguageComesFromTheRunState) {
  // The privacy reply carries an entry with an empty URL.
  sim.SetScenario(R"({"privacy": [{"lang_code": "ko", "urls": [{"field": "tc", "url": ""}]}]})");
  kv::remote::GetCbsPrivacy(remote);
  // Waits until the log's sender thread has delivered the queued events to the recording web log.
  userLog->WaitThreadForExit();
  bool found = false;
  for (const auto& e : web.Events()) found = found || (e.category == "Other" && e.action == "FlowError" && e.label == "DL005");
  EXPECT_TRUE(found);

  window.State().uiLanguage = 11;
  // UI language 11 reads back as Lang_Korean through the remote.
  EXPECT_EQ(Lang_Korean, remote.UiLanguage());
  EXPECT_TRUE(remote.IsToolkit());
  // PostMessage reaches the fake window's posted queue, and the last entry carries the message id.
  remote.PostMessage(kv::remote::UM_BANNERS_READY, 0);
  EXPECT_EQ(kv::remote::UM_BANNERS_READY, window.Posted().back().first);
}

}  // namespace
