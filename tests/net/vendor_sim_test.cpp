// The simulator's own switches, as the other suites rely on them.
#include "common/vendor_sim.h"
#include "net/libcurl_tool.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using kv::test::VendorSim;

// GetHeader's result is ignored. strnlen bounds the copy to the 2000-byte buffer.
std::string HeaderBlock(CLibcurlTool& tool, const std::string& url, long& status) {
  char buffer[2000];
  tool.GetHeader(url.c_str(), buffer, status);
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

TEST(VendorSimTest, ContentVersionChangesBytesAndValidatorsButNotTheSize) {
  VendorSim sim(R"({"paths": {"/pkg.exe": {"size": 10000}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  long status = 0;
  const std::string url = sim.HttpBase() + "/pkg.exe";
  const std::string before = HeaderBlock(tool, url, status);
  std::string v1;
  ASSERT_EQ(CURLE_OK, tool.httpGet(url.c_str(), v1, false));
  EXPECT_EQ(VendorSim::PatternBytes("/pkg.exe", 1, 0, 10000), v1);

  // version 2 changes the bytes, ETag and Last-Modified while the length stays at 10000.
  sim.SetScenario(R"({"paths": {"/pkg.exe": {"size": 10000, "version": 2}}})");
  const std::string after = HeaderBlock(tool, url, status);
  std::string v2;
  ASSERT_EQ(CURLE_OK, tool.httpGet(url.c_str(), v2, false));
  EXPECT_EQ(10000u, v2.size());
  EXPECT_NE(v1, v2);
  auto header = [](const std::string& block, const std::string& name) {
    const std::size_t p = block.find(name + ": ");
    // Returns the whole "Name: value" line up to CRLF, or an empty string if the header is absent.
    return p == std::string::npos ? std::string() : block.substr(p, block.find("\r\n", p) - p);
  };
  EXPECT_NE(header(before, "ETag"), header(after, "ETag"));
  EXPECT_NE(header(before, "Last-Modified"), header(after, "Last-Modified"));
  EXPECT_EQ(header(before, "Content-Length"), header(after, "Content-Length"));
}

TEST(VendorSimTest, FaultsApplyToTheFirstRequestsAndSequencesAdvance) {
  // fault_times: 2 makes the first two requests answer fail_status. The responses list is served
  // in order, and its last entry repeats once the list is used up.
  VendorSim sim(R"({"paths": {
      "/flaky": {"body": "fine", "fail_status": 503, "fault_times": 2},
      "/seq": {"responses": [{"body": "one"}, {"status": 500, "body": "two"}, {"body": "three"}]}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  char buffer[16];
  long status = 0;
  const std::string flaky = sim.HttpBase() + "/flaky";
  std::vector<long> statuses;
  for (int i = 0; i < 3; ++i) {
    // Only the status is collected; the same 16-byte buffer is reused on each pass.
    tool.httpGet(flaky.c_str(), 0, 16, 0, buffer, status);
    statuses.push_back(status);
  }
  EXPECT_EQ((std::vector<long>{503, 503, 200}), statuses);
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    std::string body;
    tool.httpGet((sim.HttpBase() + "/seq").c_str(), body, false);
    bodies.push_back(body);
  }
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "three"}), bodies);
}

TEST(VendorSimTest, RedirectsLoopsAndBackUrl) {
  VendorSim sim(R"({"paths": {"/loop": {"redirect_loop": true}, "/pkg.exe": {"size": 100}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  long status = 0;
  char buffer[2000];
  // The redirect loop trips the tool's redirect limit instead of running forever.
  EXPECT_EQ(CURLE_TOO_MANY_REDIRECTS, tool.GetHeader((sim.HttpBase() + "/loop").c_str(), buffer, status));
  // back_url is passed unencoded. The simulator answers /jump with it as Location, the probe
  // follows it, and the probe ends at 200.
  const std::string jump = sim.HttpBase() + "/jump?back_url=" + sim.HttpBase() + "/pkg.exe";
  const std::string block = HeaderBlock(tool, jump, status);
  EXPECT_EQ(200, status);
  EXPECT_NE(std::string::npos, block.find("Location: " + sim.HttpBase() + "/pkg.exe\r\n"));
}

TEST(VendorSimTest, ServesFilesOfAFolderOnly) {
  VendorSim sim("{}", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  // The file is written after start, then the scenario maps /files/ onto the simulator's own
  // folder.
  std::ofstream(sim.Dir() + "/setup.exe", std::ios::binary) << "MZ-payload";
  sim.SetScenario(R"({"prefixes": {"/files/": {"folder": ")" + sim.Dir() + R"("}}})");
  CLibcurlTool tool;
  std::string body;
  ASSERT_EQ(CURLE_OK, tool.httpGet((sim.HttpBase() + "/files/setup.exe").c_str(), body, false));
  EXPECT_EQ("MZ-payload", body);
  char buffer[64];
  long status = 0;
  // An encoded "../" must not leave the mapped folder, so the answer is 404.
  tool.httpGet((sim.HttpBase() + "/files/..%2fscenario.json").c_str(), 0, 64, 0, buffer, status);
  EXPECT_EQ(404, status);
}

TEST(VendorSimTest, ThrottleHoldsTheRate) {
  VendorSim sim(R"({"paths": {"/pkg.exe": {"size": 60000, "throttle_bps": 200000}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(CURLE_OK, tool.httpGet((sim.HttpBase() + "/pkg.exe").c_str(), body, false));
  // 60000 bytes at 200000 B/s cannot arrive in less than 0.3 s (a lower bound only).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(60000u, body.size());
}

// A worker that gives up when the test says so.
class StoppableWorker : public kv::net::RangeReceiver {
 public:
  int RangeTaskId() const override { return 1; }
  std::int64_t RangeContentLength() const override { return 100000; }
  const std::string& RangeProbeCdnStatus() const override { return m_empty; }
  std::string& RangeCdnStatus() override { return m_status; }
  // Discards the data but reports every byte as consumed.
  std::size_t ReceiveRangeBlock(const char*, std::size_t count) override { return count; }
  // stop must point at the shared flag before the download starts.
  bool RangeTransferCancelled() const override { return stop->load(); }
  std::atomic<bool>* stop = nullptr;

 private:
  std::string m_empty, m_status;
};

TEST(VendorSimTest, ServesEightRangeConnectionsAtOnce) {
  // Every request stalls long before its reply; all eight are seen by the server while the
  // others still wait, which a server handling them one by one could not do.
  VendorSim sim(R"({"paths": {"/pkg.exe": {"size": 100000, "stall_seconds": 30}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::vector<CURLcode> results(8, CURLE_OK);
  for (int i = 0; i < 8; ++i) {
    // Each thread asks for its own 1000-byte slice, from i*1000 to i*1000+999.
    threads.emplace_back([&, i] {
      CLibcurlTool tool;
      StoppableWorker worker;
      worker.stop = &stop;
      results[i] = tool.httpDownloadContent((sim.HttpBase() + "/pkg.exe").c_str(), i * 1000, i * 1000 + 999, 100000,
                                            &worker);
    });
  }
  std::size_t seen = 0;
  for (int i = 0; i < 500 && seen < 8; ++i) {  // bounded: 10 s at most
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = sim.RequestsTo("/pkg.exe").size();
  }
  // Raising the flag lets each stalled transfer poll and abort, so the joins do not wait out the
  // 30 s stall.
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(8u, seen);
  // Every thread ended by cancellation, not by a reply.
  for (CURLcode rc : results) EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, rc);
}

}  // namespace
