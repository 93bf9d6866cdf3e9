// The download engine against vendor-sim: every fault the engine must survive, each with the
// result it must give and what must (and must not) be on disk afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "common/test_support.h"
#include "common/vendor_sim.h"
#include "download_test_support.h"
#include "download/download_impl.h"
#include "download/task_manager.h"
#include "net/libcurl_tool.h"

namespace {

namespace fs = std::filesystem;
using kv::test::PackageDirTest;
using kv::test::ReadFile;
using kv::test::SavedTasks;
using kv::test::VendorSim;
using kv::test::LogCapture;
using kv::test::SilentListener;

struct Progress : IDownloadProgress {
  void OnDownloadProgress(std::int64_t done, std::int64_t total) override {
    last = {done, total};
    ++calls;
  }
  std::pair<std::int64_t, std::int64_t> last{-1, -1};
  int calls = 0;
};

struct Events : kv::download::DownloadEventSink {
  void AddUserLog(const std::string& c, const std::string& a, const std::string& l) override {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(c + "|" + a + "|" + l);
  }
  void AddUserLog_funnelKV(const std::string& c, const std::string& a, const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(c + "|" + a);
  }
  bool Has(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m);
    for (auto& s : seen)
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::mutex m;
  std::vector<std::string> seen;
};

class EngineTest : public PackageDirTest {
 protected:
  EngineTest() : PackageDirTest("kv_engine_") {}
  void SetUp() override {
    PackageDirTest::SetUp();
    m_impl.m_settings.noProgressMs = 1000;
    m_impl.m_settings.driverWaitMs = 20000;
    m_impl.m_settings.workerWaitMs = 10000;
    m_impl.m_settings.probeRetryDelayMs = 10;
    m_impl.m_settings.retryDelayMs = 20;
    m_impl.m_settings.isNetworkAlive = [this] { return m_networkUp.load(); };
    m_impl.m_pWnd = &m_progress;
    kv::download::SetEventSink(&m_events);
  }
  void TearDown() override {
    kv::download::SetEventSink(nullptr);
    PackageDirTest::TearDown();
  }

  void Start(const std::string& scenario) {
    m_sim = std::make_unique<VendorSim>(scenario, false);
    ASSERT_TRUE(m_sim->Started()) << m_sim->StartError();
  }
  int Download(const std::string& url, bool checkMinSize = false) {
    return m_impl.SuperDownloadFile(kv::download::FromUtf8(url).c_str(), kv::download::FromUtf8(m_out).c_str(),
                                    m_summary, false, checkMinSize);
  }
  // True when the output holds exactly the bytes of version `version` of the pattern file.
  ::testing::AssertionResult OutputIs(const std::string& seed, std::int64_t version, std::int64_t size) {
    std::string got = ReadFile(m_out);
    if (static_cast<std::int64_t>(got.size()) != size)
      return ::testing::AssertionFailure() << "size " << got.size() << " != " << size;
    std::string want = VendorSim::PatternBytes(seed, version, 0, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i] != want[i]) return ::testing::AssertionFailure() << "first wrong byte at " << i;
    return ::testing::AssertionSuccess();
  }
  // Start offsets of the range requests received for `path`, in arrival order.
  std::vector<std::int64_t> RangeStarts(const std::string& path) {
    std::vector<std::int64_t> starts;
    for (const auto& r : m_sim->RequestsTo(path)) {
      std::string range = r.Header("Range");
      if (r.method == "GET" && range.rfind("bytes=", 0) == 0) starts.push_back(std::stoll(range.substr(6)));
    }
    return starts;
  }
  // The saved positions claim only bytes that are in the file, equal to the pattern's.
  void ExpectSavedPositionsTrue(const std::string& seed, std::int64_t version) {
    std::string got = ReadFile(m_out);
    for (const auto& t : SavedTasks(m_out + ".xml")) {
      ASSERT_LE(t.pos, static_cast<std::int64_t>(got.size()));
      std::string want = VendorSim::PatternBytes(seed, version, t.start, static_cast<std::size_t>(t.pos - t.start));
      EXPECT_EQ(got.compare(static_cast<std::size_t>(t.start), want.size(), want), 0) << "task at " << t.start;
    }
  }

  CDownLoadImpl m_impl;
  Progress m_progress;
  Events m_events;
  std::atomic<bool> m_networkUp{true};
  std::unique_ptr<VendorSim> m_sim;
  std::string m_summary;
};

constexpr std::int64_t kMiB = 1048576;

TEST_F(EngineTest, DownloadsByteExactAndResumesACompleteFileWithoutFetching) {
  const std::int64_t size = 3 * kMiB + 12345;
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": )" + std::to_string(size) + "}}}");
  const std::string url = m_sim->HttpBase() + "/pkg.exe";
  ASSERT_EQ(Download(url), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(OutputIs("/pkg.exe", 1, size));
  std::vector<std::int64_t> starts = RangeStarts("/pkg.exe");
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<std::int64_t>{0, kMiB, 2 * kMiB}));
  EXPECT_TRUE(m_events.Has("DownloadSpeed|Server|"));

  // A second run finds the finished file and its task-info file: nothing is fetched again.
  m_sim->ClearRequests();
  m_events.seen.clear();
  ASSERT_EQ(Download(url), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(RangeStarts("/pkg.exe").empty());
  EXPECT_EQ(m_progress.last, std::make_pair(size, size));
  EXPECT_FALSE(m_events.Has("DownloadSpeed"));
  EXPECT_TRUE(OutputIs("/pkg.exe", 1, size));
}

TEST_F(EngineTest, ConnectionResetsMidRangeStillGiveAByteExactFile) {
  const std::int64_t size = 4 * kMiB + 777;
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": )" + std::to_string(size) +
        R"(, "reset_after_bytes": 300000, "fault_times": 9}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(OutputIs("/pkg.exe", 1, size));
  // A cut range continues where it stopped: no byte is asked for twice.
  std::vector<std::int64_t> starts = RangeStarts("/pkg.exe");
  EXPECT_GT(starts.size(), 4u);
  std::set<std::int64_t> unique(starts.begin(), starts.end());
  EXPECT_EQ(unique.size(), starts.size());
}

TEST_F(EngineTest, StalledServerEndsWithNoProgress) {
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 5000000, "responses": [{}, {"stall_after_bytes": 1000, "stall_seconds": 60}]}}})");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_NO_PROGRESS);
  // The stop cuts the stalled transfers instead of waiting for their own time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
  ExpectSavedPositionsTrue("/pkg.exe", 1);
}

TEST_F(EngineTest, FailingCdnHostIsGivenUpButAnOriginHostIsNot) {
  // The probe is answered, every range request fails. No growing back-off here: the rule counts
  // failed requests, and the test's no-progress limit is short.
  m_impl.m_settings.retryDelayCapMs = m_impl.m_settings.retryDelayMs;
  const std::string scenario =
      R"({"defaults": false, "paths": {"/pkg.exe": {"size": 6291456, "responses": [{}, {"fail_status": 503}]}}})";
  Start(scenario);
  EXPECT_EQ(Download("http://dl.localhost:" + std::to_string(m_sim->HttpPort()) + "/pkg.exe"), ERROR_CODE_CDN_FAILING);
  EXPECT_GE(RangeStarts("/pkg.exe").size(), 19u);  // more than 3 failures per task (6 tasks)

  fs::remove(m_out);
  fs::remove(m_out + ".xml");
  m_sim = nullptr;
  Start(scenario);
  EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_NO_PROGRESS);
  EXPECT_GT(RangeStarts("/pkg.exe").size(), 19u);
}

TEST_F(EngineTest, RepliesThatDoNotAnswerTheRangeNeverReachTheFile) {
  struct Case {
    const char* name;
    const char* fault;
    int result;
  } cases[] = {
      // The probe twice more finds the size the tasks describe: the run ends, nothing written.
      {"wrong Content-Range total", R"("wrong_total": true)", ERROR_CODE_INCOMPLETE},
      // A server that does not serve ranges: the file comes in one stream from byte 0.
      {"200 with the whole body", R"("ignore_range": true)", ERROR_CODE_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_out);
    fs::remove(m_out + ".xml");
    m_sim = nullptr;
    Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 2500000, "responses": [{}, {)" + std::string(c.fault) +
          "}]}}}");
    EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), c.result);
    // Bounded: no request flood while the replies are refused.
    EXPECT_LE(m_sim->RequestsTo("/pkg.exe").size(), 16u);
    if (c.result == ERROR_CODE_SUCCESS) {
      EXPECT_TRUE(OutputIs("/pkg.exe", 1, 2500000));
      continue;
    }
    // Reserved, never written, and released at the end since it holds no downloaded byte.
    EXPECT_FALSE(fs::exists(m_out));
    for (const auto& t : SavedTasks(m_out + ".xml")) EXPECT_EQ(t.pos, t.start);
  }
}

TEST_F(EngineTest, FileReplacedBySameSizeBetweenRunsIsNotMixed) {
  const std::int64_t size = 8 * kMiB;
  // Run 1: the probe and four ranges succeed, then the server stalls.
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 8388608, "responses": [{}, {}, {}, {}, {}, {"stall_after_bytes": 0, "stall_seconds": 60}]}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_NO_PROGRESS);
  int finished = 0;
  for (const auto& t : SavedTasks(m_out + ".xml")) finished += t.status == 1;
  ASSERT_GE(finished, 1);
  // Run 2: a new file of the same size.
  m_sim->SetScenario(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 8388608, "version": 2}}})");
  m_sim->ClearRequests();
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(OutputIs("/pkg.exe", 2, size));
  EXPECT_EQ(RangeStarts("/pkg.exe").size(), 8u);
}

TEST_F(EngineTest, SizeNotFoundAndRedirectLoop) {
  struct Case {
    const char* entry;
    int result;
  } cases[] = {
      {R"({"size": 3000000, "fail_status": 404})", ERROR_CODE_SIZE_NOT_FOUND},
      {R"({"size": 3000000, "fail_status": 500})", ERROR_CODE_SIZE_NOT_FOUND},
      {R"({"size": 3000000, "redirect_loop": true})", ERROR_CODE_TOO_MANY_REDIRECTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    m_sim = nullptr;
    Start(R"({"defaults": false, "paths": {"/pkg.exe": )" + std::string(c.entry) + "}}");
    EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), c.result);
    EXPECT_TRUE(RangeStarts("/pkg.exe").empty());
  }
}

TEST_F(EngineTest, DamagedOrInconsistentTaskInfoIsRegenerated) {
  const std::int64_t size = 3 * kMiB + 5;
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 3145733}}})");
  const std::string good = [&] {
    std::string text =
        "<TaskInfo><TasksCount>3</TasksCount><ContentLength>3145733</ContentLength><DownloadTime>0</DownloadTime>";
    const std::int64_t starts[] = {0, kMiB, 2 * kMiB}, ends[] = {kMiB - 1, 2 * kMiB - 1, size};
    for (int k = 0; k < 3; ++k)
      text += "<Task><StartPos>" + std::to_string(starts[k]) + "</StartPos><EndPos>" + std::to_string(ends[k]) +
              "</EndPos><DownloadedPos>" + std::to_string(starts[k] + 10) +
              "</DownloadedPos><TaskStatus>2</TaskStatus><TaskId>" + std::to_string(k + 1) + "</TaskId></Task>";
    return text + "</TaskInfo>";
  }();
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
  };
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"not XML", "\x01\x02 garbage <<"},
      {"cut off", good.substr(0, good.size() / 2)},
      {"gap between tasks", replace(good, "<StartPos>1048576</StartPos>", "<StartPos>1048577</StartPos>")},
      {"position beyond its range", replace(good, "<DownloadedPos>10</DownloadedPos>", "<DownloadedPos>2000000</DownloadedPos>")},
      {"finished without its bytes", replace(good, "<TaskStatus>2</TaskStatus><TaskId>1", "<TaskStatus>1</TaskStatus><TaskId>1")},
      {"other size", replace(good, "<ContentLength>3145733", "<ContentLength>3145734")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of the remote size with wrong bytes: only a regeneration fetches every byte.
    std::ofstream(m_out, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'X');
    std::ofstream(m_out + ".xml", std::ios::binary) << c.xml;
    m_sim->ClearRequests();
    ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_SUCCESS);
    EXPECT_TRUE(OutputIs("/pkg.exe", 1, size));
    EXPECT_EQ(RangeStarts("/pkg.exe").size(), 3u);
  }
}

TEST_F(EngineTest, NetworkDownEndsWithNineAndKeepsTheBytes) {
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 4194304, "throttle_bps": 1000000}}})");
  std::thread down([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    m_networkUp = false;
  });
  EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_NETWORK_DOWN);
  down.join();
  ExpectSavedPositionsTrue("/pkg.exe", 1);
  std::int64_t saved = 0;
  for (const auto& t : SavedTasks(m_out + ".xml")) saved += t.pos - t.start;
  EXPECT_GT(saved, 0);
}

TEST_F(EngineTest, SmallFileWithMinimumSizeIsFifteen) {
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 600000}}})");
  EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe", true), ERROR_CODE_FILE_TOO_SMALL);
  fs::remove(m_out);
  fs::remove(m_out + ".xml");
  EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe", false), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(OutputIs("/pkg.exe", 1, 600000));
}

TEST_F(EngineTest, StaleLocalCopyOfAnotherSizeIsRemoved) {
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 5000000}}})");
  std::ofstream(m_out, std::ios::binary) << "0123456789";
  std::ofstream(m_out + ".xml") << "<TaskInfo/>";
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(OutputIs("/pkg.exe", 1, 5000000));
}

TEST_F(EngineTest, RedirectWithBackUrlDownloadsFromTheNamedUrl) {
  Start(R"({"defaults": false, "paths": {
      "/pkg.exe": {"location": "/gate?back_url={{http}}/real.exe"},
      "/gate": {"body": "gate"},
      "/real.exe": {"size": 2000000}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_SUCCESS);
  EXPECT_TRUE(OutputIs("/real.exe", 1, 2000000));
  EXPECT_EQ(RangeStarts("/real.exe").size(), 1u);
  EXPECT_TRUE(RangeStarts("/pkg.exe").empty());
}

TEST_F(EngineTest, CdnSummaryNamesRangesThatCameFromAnotherEdge) {
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 3145728, "responses": [
      {"headers": {"CF-RAY": "8a1-FRA", "CF-Cache-Status": "HIT"}},
      {"headers": {"CF-RAY": "8a2-AMS", "CF-Cache-Status": "MISS"}}]}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_SUCCESS);
  EXPECT_EQ(m_summary, "T(FRA/HIT);C(AMS/MISS;AMS/MISS;AMS/MISS;)");
  EXPECT_TRUE(m_events.Has("Download|3.CDNStatus|FRA/HIT"));

  // Ranges through the probe's own edge and cache state are not worth a summary.
  fs::remove(m_out);
  fs::remove(m_out + ".xml");
  m_sim->SetScenario(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 3145728,
      "headers": {"CF-RAY": "8a1-FRA", "CF-Cache-Status": "HIT"}}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_SUCCESS);
  EXPECT_EQ(m_summary, "");
}

TEST_F(EngineTest, RedirectsToOtherSchemesReachNothingAndSpoilNoWorker) {
  SilentListener listener;
  ASSERT_GT(listener.Port(), 0);
  const std::string port = std::to_string(listener.Port());
  LogCapture log;
  // The size probe is sent to another protocol: refused with a log line, nothing connects.
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"location": "gopher://127.0.0.1:)" + port + R"(/_x"}}})");
  EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), 6);
  EXPECT_TRUE(log.Contains(" [Error]: redirect to gopher://127.0.0.1:" + port + "/_x refused: only http and https are fetched"));
  // A few ranges are sent elsewhere, then the server behaves: every worker goes on and the file is exact.
  const std::int64_t size = 5 * kMiB + 3;
  m_sim = nullptr;
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": )" + std::to_string(size) + R"(, "responses": [{},
      {"location": "gopher://127.0.0.1:)" + port + R"(/_x"}, {"location": "dict://127.0.0.1:)" + port + R"(/x"},
      {"location": "file:///etc/passwd"}, {"location": "gopher://127.0.0.1:)" + port + R"(/_y"}, {}]}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), 1);
  EXPECT_TRUE(OutputIs("/pkg.exe", 1, size));
  EXPECT_EQ(m_sim->RequestsTo("/pkg.exe").size(), 1u + 4u + 5u);  // probe, 4 refused redirects, 5 ranges
  EXPECT_FALSE(listener.Contacted());
}

TEST_F(EngineTest, FailedCheckProbeKeepsTheSavedProgressForALaterRun) {
  const std::int64_t size = 8 * kMiB;
  const std::string file = R"("/pkg.exe": {"size": 8388608)";
  // Run 1: the probe and four ranges succeed, then the server stalls.
  Start(R"({"defaults": false, "paths": {)" + file + R"(, "responses": [{}, {}, {}, {}, {}, {"stall_after_bytes": 0, "stall_seconds": 60}]}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), 10);
  const std::string saved = ReadFile(m_out + ".xml");
  std::vector<kv::test::SavedTask> tasks = SavedTasks(m_out + ".xml");
  int finished = 0;
  for (const auto& t : tasks) finished += t.status == 1;
  ASSERT_GE(finished, 1);
  // Run 2: the size probe fails every time: nothing replaces the task-info file.
  m_sim = nullptr;
  Start(R"({"defaults": false, "paths": {)" + file + R"(, "fail_status": 500}}})");
  EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), 6);
  EXPECT_EQ(ReadFile(m_out + ".xml"), saved);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(m_out)), size);
  // Run 3: the first four probes fail (the stale-copy probe and three checks), the check's retries
  // reach the server, and only the missing ranges are fetched.
  m_sim = nullptr;
  Start(R"({"defaults": false, "paths": {)" + file + R"(, "fail_status": 500, "fault_times": 4}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), 1);
  EXPECT_TRUE(OutputIs("/pkg.exe", 1, size));
  for (std::int64_t start : RangeStarts("/pkg.exe")) {
    for (const auto& t : tasks) {
      if (start < t.start || start >= t.end) continue;
      EXPECT_NE(t.status, 1) << "finished range at " << t.start << " fetched again";
      EXPECT_GE(start, t.pos) << "bytes before " << t.pos << " fetched again";
    }
  }
}

TEST_F(EngineTest, ReservationKeepsAMarginFreeAndIsReleasedWhenNothingArrived) {
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 3145728, "responses": [{}, {"fail_status": 503}]}}})");
  // A size that would leave less than the margin free is refused before anything is reserved.
  // The disk is shared with the tests beside this one: its free space is given, not read.
  const std::int64_t available = 64 * kMiB;
  m_impl.m_settings.availableBytes = [&](const std::string&, std::int64_t& bytes) {
    bytes = available;
    return true;
  };
  m_impl.m_settings.freeSpaceMarginBytes = available - 3 * kMiB + 1;
  LogCapture log;
  EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), 7);
  EXPECT_TRUE(log.Mentions("kept free)"));
  EXPECT_FALSE(fs::exists(m_out));
  // Within the margin the file is reserved; every range fails, so the reservation is given back.
  m_sim = nullptr;
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 3145728, "responses": [{}, {"fail_status": 503}]}}})");
  EXPECT_GT(kv::download::EngineSettings{}.freeSpaceMarginBytes, 0);
  m_impl.m_settings.freeSpaceMarginBytes = available - 3 * kMiB;  // exactly what is left: enough
  EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), 10);
  EXPECT_GT(RangeStarts("/pkg.exe").size(), 0u);
  EXPECT_FALSE(fs::exists(m_out));
  EXPECT_FALSE(fs::exists(m_out + ".xml"));
}

TEST_F(EngineTest, DriverGivenUpOnLeavesNoWriterBehind) {
  // The wait for the driver runs out while its stalled transfers are being cut.
  m_impl.m_settings.driverWaitMs = 1;
  const std::int64_t size = 6 * kMiB;
  Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 6291456, "responses": [{}, {"stall_after_bytes": 200000, "stall_seconds": 60}]}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), 10);
  const std::string xml = ReadFile(m_out + ".xml");
  const std::string data = ReadFile(m_out);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ReadFile(m_out + ".xml"), xml) << "the task-info file was written after the download returned";
  EXPECT_EQ(ReadFile(m_out), data) << "the output was written after the download returned";
  ExpectSavedPositionsTrue("/pkg.exe", 1);
  // The next attempt on the same paths is the only writer and completes the file.
  m_impl.m_settings.driverWaitMs = 20000;
  m_sim->SetScenario(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 6291456}}})");
  ASSERT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), 1);
  EXPECT_TRUE(OutputIs("/pkg.exe", 1, size));
}

TEST_F(EngineTest, ServerFarmValidatorsDoNotFailForeverButAChangeIsNeverMixed) {
  const std::int64_t size = 3 * kMiB;
  struct Case {
    const char* name;
    std::string responses;
    std::int64_t version;  // of the bytes in the finished file
  } cases[] = {
      {"a strong ETag per node", R"([{"etag": "\"node-a\""}, {"etag": "\"node-b\""}])", 1},
      {"weak ETags", R"([{"etag": "\"node-a\""}, {"etag": "W/\"node-b\""}])", 1},
      // The remote file changes after the probe: probed again, started over on the new version.
      {"a new version of the same size", R"([{}, {"version": 2}])", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_out);
    fs::remove(m_out + ".xml");
    m_sim = nullptr;
    Start(R"({"defaults": false, "paths": {"/pkg.exe": {"size": 3145728, "responses": )" + c.responses + "}}}");
    EXPECT_EQ(Download(m_sim->HttpBase() + "/pkg.exe"), ERROR_CODE_SUCCESS);
    EXPECT_TRUE(OutputIs("/pkg.exe", c.version, size));
    EXPECT_LE(m_sim->RequestsTo("/pkg.exe").size(), 2u + 2u * 3u + 4u);
  }
}

}  // namespace
