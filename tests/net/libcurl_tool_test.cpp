/*
 * Exercises CLibcurlTool against a local VendorSim server whose behaviour is set by a JSON
 * scenario per path. The tests cover header probes through redirects, fixed-size buffer copies,
 * ranged downloads into a RangeReceiver, CDN status joining, error-code logging, time-outs,
 * cancellation, POST, certificate trust and the scheme allow-list. Each test starts its own
 * simulator and checks both what the tool returns and what the server saw through Requests().
 * RecordingWorker stands in for a download task: it keeps the delivered bytes and parsed
 * responses, and lets a test refuse the response or cancel. The fixture restores the default
 * transfer timeouts after each test, so an injected limit never reaches the next one.
 */
#include "net/libcurl_tool.h"

#include "common/test_support.h"
#include "common/vendor_sim.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kv::net::testing::LogCapture;
using kv::net::testing::SettingsDir;
using kv::test::VendorSim;

// A worker that keeps what the client hands it.
class RecordingWorker : public kv::net::RangeReceiver {
 public:
  // contentLength is what the tool compares with a Content-Range total, and 0 switches that check
  // off (see ZeroContentLengthSwitchesTheHeaderChecksOff). probeStatus is the CDN status a new one
  // is compared against.
  explicit RecordingWorker(std::int64_t contentLength, std::string probeStatus = "")
      : m_length(contentLength), m_probe(std::move(probeStatus)) {}

  // This fixed id shows up in the tool's request log line, as "(7, 99)" in the Content-Range
  // mismatch test.
  int RangeTaskId() const override { return 7; }
  std::int64_t RangeContentLength() const override { return m_length; }
  const std::string& RangeProbeCdnStatus() const override { return m_probe; }
  std::string& RangeCdnStatus() override { return rangeCdnStatus; }
  // Appends every block and reports all count bytes as consumed, so the tool never sees a short
  // write from this worker.
  std::size_t ReceiveRangeBlock(const char* data, std::size_t count) override {
    received.append(data, count);
    return count;
  }
  // Records each parsed response before any body byte arrives. Returning accept=false makes the
  // tool abort with CURLE_WRITE_ERROR and deliver nothing.
  bool AcceptRangeResponse(const kv::net::RangeResponse& r) override {
    responses.push_back(r);
    return accept;
  }
  // The tool polls this during a transfer; true ends it with CURLE_ABORTED_BY_CALLBACK.
  bool RangeTransferCancelled() const override { return cancel; }

  std::string received;
  // The tool writes the joined location/cache status here. A test may preset it to check that a
  // later header extends it.
  std::string rangeCdnStatus;
  std::vector<kv::net::RangeResponse> responses;
  bool accept = true;
  bool cancel = false;

 private:
  std::int64_t m_length;
  std::string m_probe;
};

// Overlapping matches are counted too, because each search restarts one past the previous match.
// For example, "aaa" holds "aa" twice: at 0, then at 1, then npos.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class LibcurlToolTest : public ::testing::Test {
 protected:
  // Runs even when a test stopped early on a failed ASSERT, so an injected timeout cannot leak
  // into the next test.
  void TearDown() override { kv::net::ResetTransferTimeouts(); }
  SettingsDir settings;  // no CA bundle configured unless a test writes one
};

TEST_F(LibcurlToolTest, HeaderProbeThroughTwoRedirectsKeepsEveryBlockAndTheLastStatus) {
  // /r1 answers 301 to /r2. /r2 answers with the simulator's default redirect status, which the
  // later search expects to be 302, to an absolute URL built from the {{http}} placeholder.
  VendorSim sim(R"({"paths": {
      "/r1": {"location": "/r2", "status": 301},
      "/r2": {"location": "{{http}}/pkg.exe"},
      "/pkg.exe": {"size": 5000}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  char buffer[2000];
  long status = 0;
  ASSERT_EQ(CURLE_OK, tool.GetHeader((sim.HttpBase() + "/r1").c_str(), buffer, status));
  EXPECT_EQ(200, status);
  // strnlen bounds the read to the 2000-byte buffer even if the tool did not terminate it.
  const std::string text(buffer, strnlen(buffer, sizeof buffer));
  // Every hop's header block is kept, one status line each: 301, 302 and 200.
  EXPECT_EQ(3, CountOf(text, "HTTP/1.1 "));
  const std::size_t first = text.find("HTTP/1.1 301");
  const std::size_t second = text.find("HTTP/1.1 302");
  const std::size_t third = text.find("HTTP/1.1 200");
  ASSERT_NE(std::string::npos, third);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // Searching from the 200 line ties the length to the final response, not to a redirect.
  EXPECT_NE(std::string::npos, text.find("Content-Length: 5000", third));
  // A header probe sends HEAD requests and never asks for a range.
  for (const auto& r : sim.Requests()) {
    EXPECT_EQ("HEAD", r.method);
    EXPECT_EQ("", r.Header("Range"));
  }
}

TEST_F(LibcurlToolTest, BufferCopyCutsAtTheLimitAndPadsWithNuls) {
  VendorSim sim(R"({"paths": {
      "/text": {"body": "0123456789abcdefghij"},
      "/nul": {"body_base64": "YWJjAGRlZg=="}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  long status = 0;

  // Longer than the limit: exactly `limit` bytes, no terminator, nothing written past them.
  std::vector<char> cut(16, '#');
  // The copy limit works out as the third argument minus the second: 110-100 = 10 bytes here, 40-0
  // = 40 and 10-0 = 10 below. Copying starts at the first byte of the reply in each case.
  ASSERT_EQ(CURLE_OK, tool.httpGet((sim.HttpBase() + "/text").c_str(), 100, 110, 0, cut.data(), status));
  EXPECT_EQ("0123456789", std::string(cut.data(), 10));
  EXPECT_EQ(std::string(6, '#'), std::string(cut.data() + 10, 6));

  // Shorter than the limit: the rest up to the limit is NUL.
  std::vector<char> padded(64, '#');
  ASSERT_EQ(CURLE_OK, tool.httpGet((sim.HttpBase() + "/text").c_str(), 0, 40, 0, padded.data(), status));
  EXPECT_EQ("0123456789abcdefghij", std::string(padded.data()));
  // 20 reply bytes, then NULs at 20..39; bytes from 40 on are never touched.
  EXPECT_EQ(std::string(20, '\0'), std::string(padded.data() + 20, 20));
  EXPECT_EQ(std::string(24, '#'), std::string(padded.data() + 40, 24));

  // Copying stops at the first NUL of the reply.
  std::vector<char> nul(12, '#');
  ASSERT_EQ(CURLE_OK, tool.httpGet((sim.HttpBase() + "/nul").c_str(), 0, 10, 0, nul.data(), status));
  // After the first NUL the buffer is NUL up to the limit of 10, and the two bytes past the limit
  // stay '#'.
  EXPECT_EQ(std::string("abc\0\0\0\0\0\0\0##", 12), std::string(nul.data(), 12));
}

TEST_F(LibcurlToolTest, RangedDownloadDeliversExactlyTheRequestedBytes) {
  VendorSim sim(R"({"paths": {"/pkg.exe": {"size": 300000}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  RecordingWorker worker(300000);
  // The last byte is inclusive, so 199999 - 100000 + 1 = 100000 bytes are delivered, sent as the
  // header bytes=100000-199999.
  ASSERT_EQ(CURLE_OK, tool.httpDownloadContent((sim.HttpBase() + "/pkg.exe").c_str(), 100000, 199999, 300000, &worker));
  EXPECT_EQ(VendorSim::PatternBytes("/pkg.exe", 1, 100000, 100000), worker.received);
  const auto requests = sim.RequestsTo("/pkg.exe");
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("bytes=100000-199999", requests[0].Header("Range"));
  // Ranged requests carry a fixed browser-style User-Agent string.
  EXPECT_EQ("Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/62.0.3202.75 "
            "Safari/537.36",
            requests[0].Header("User-Agent"));
  // There is one parsed response per request: Content-Range is split into first, last and total,
  // and the ETag is kept.
  ASSERT_EQ(1u, worker.responses.size());
  EXPECT_EQ(206, worker.responses[0].status);
  EXPECT_EQ(100000, worker.responses[0].rangeFirst);
  EXPECT_EQ(199999, worker.responses[0].rangeLast);
  EXPECT_EQ(300000, worker.responses[0].rangeTotal);
  EXPECT_FALSE(worker.responses[0].etag.empty());
}

TEST_F(LibcurlToolTest, ContentRangeTotalMismatchAbortsBeforeAnyByteIsWritten) {
  // wrong_total makes the Content-Range total 6000 while the worker expects 5000. The header
  // callback rejects this before the body, so ReceiveRangeBlock is never called.
  VendorSim sim(R"({"paths": {"/pkg.exe": {"size": 5000, "wrong_total": 6000}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  LogCapture log;
  CLibcurlTool tool;
  RecordingWorker worker(5000);
  EXPECT_EQ(CURLE_WRITE_ERROR, tool.httpDownloadContent((sim.HttpBase() + "/pkg.exe").c_str(), 0, 99, 5000, &worker));
  EXPECT_TRUE(worker.received.empty());
  // The request line is logged before sending and carries the worker's task id 7.
  EXPECT_TRUE(log.Contains(" Request Range: (7, 99) 0-99"));
  EXPECT_TRUE(log.Contains(" HeaderCallback error1: 5000 != Content-Range: bytes 0-99/6000"));
  // This is the same text figureError gives CURLE_WRITE_ERROR (23) in the table below.
  EXPECT_TRUE(log.Contains(" 接收数据错误"));
}

TEST_F(LibcurlToolTest, ReplyWithoutContentRangeIsAcceptedUnlessTheWorkerRefusesIt) {
  // ignore_range makes the server answer 200 with the whole 3000-byte body, without a
  // Content-Range header.
  VendorSim sim(R"({"paths": {"/pkg.exe": {"size": 3000, "ignore_range": true}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  const std::string url = sim.HttpBase() + "/pkg.exe";

  RecordingWorker accepting(3000);
  EXPECT_EQ(CURLE_OK, tool.httpDownloadContent(url.c_str(), 1000, 1999, 3000, &accepting));
  EXPECT_EQ(3000u, accepting.received.size());  // the whole file: the header check only runs on Content-Range
  ASSERT_EQ(1u, accepting.responses.size());
  EXPECT_EQ(200, accepting.responses[0].status);
  EXPECT_FALSE(accepting.responses[0].hasContentRange);

  // The engine's hook sees the 200 before the body and can refuse it: nothing is delivered.
  RecordingWorker refusing(3000);
  refusing.accept = false;
  // The refusal surfaces as CURLE_WRITE_ERROR, the same code a failed total check gives.
  EXPECT_EQ(CURLE_WRITE_ERROR, tool.httpDownloadContent(url.c_str(), 1000, 1999, 3000, &refusing));
  EXPECT_TRUE(refusing.received.empty());
}

TEST_F(LibcurlToolTest, ZeroContentLengthSwitchesTheHeaderChecksOff) {
  VendorSim sim(R"({"paths": {"/pkg.exe": {"size": 5000, "wrong_total": 6000,
      "headers": {"CF-RAY": "8a1b2c-FRA", "CF-Cache-Status": "HIT"}}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  // A length of 0 skips both the Content-Range total check (6000 against 5000 would otherwise
  // fail) and the CDN capture, so the CDN headers leave rangeCdnStatus empty.
  RecordingWorker worker(0);
  EXPECT_EQ(CURLE_OK, tool.httpDownloadContent((sim.HttpBase() + "/pkg.exe").c_str(), 0, 99, 0, &worker));
  EXPECT_EQ(100u, worker.received.size());
  EXPECT_EQ("", worker.rangeCdnStatus);
}

// One CDN scenario: headers split between a redirect and the final response, the probe status, a
// preset value, and the status expected afterwards.
struct CdnCase {
  const char* name;
  const char* redirectHeaders;  // headers of a first (redirect) response, JSON object
  const char* finalHeaders;     // headers of the response with the body
  const char* probeStatus;      // the task's CdnStatus
  const char* before;           // RangeCdnStatus before the request
  const char* expected;
};

class CdnStatusTest : public LibcurlToolTest, public ::testing::WithParamInterface<CdnCase> {};

TEST_P(CdnStatusTest, JoinsRayLocationAndCacheStatus) {
  const CdnCase& c = GetParam();
  // /go redirects to /pkg.exe, so the header blocks of both responses reach the tool and the
  // status is built across them.
  VendorSim sim(std::string(R"({"paths": {"/go": {"location": "/pkg.exe", "headers": )") + c.redirectHeaders +
                    R"(}, "/pkg.exe": {"size": 4000, "headers": )" + c.finalHeaders + "}}}",
                false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  RecordingWorker worker(4000, c.probeStatus);
  worker.rangeCdnStatus = c.before;
  ASSERT_EQ(CURLE_OK, tool.httpDownloadContent((sim.HttpBase() + "/go").c_str(), 0, 999, 4000, &worker));
  // The ray's part after '-' becomes the location and the cache status follows it as
  // location/status. A result equal to the probe's status is cleared, a different one is kept, and
  // a preset cache status is completed by a later ray.
  EXPECT_EQ(c.expected, worker.rangeCdnStatus);
}

// Each case is named by its name field, so a failure reports the combination that broke.
INSTANTIATE_TEST_SUITE_P(
    Combinations, CdnStatusTest,
    ::testing::Values(
        CdnCase{"RayThenCache", R"({"CF-RAY": "8a1b2c3d4e5f-FRA"})", R"({"CF-Cache-Status": "HIT"})", "", "", "FRA/HIT"},
        CdnCase{"CacheThenRay", R"({"CF-Cache-Status": "HIT"})", R"({"CF-RAY": "8a1b2c3d4e5f-FRA"})", "", "", "FRA/HIT"},
        CdnCase{"BothInOneBlock", "{}", R"({"CF-RAY": "8a1b2c3d4e5f-FRA", "CF-Cache-Status": "HIT"})", "", "",
                "FRA/HIT"},
        CdnCase{"SameAsProbeIsCleared", R"({"CF-RAY": "8a1b2c3d4e5f-FRA"})", R"({"CF-Cache-Status": "HIT"})",
                "FRA/HIT", "", ""},
        CdnCase{"SameAsProbeOtherOrderIsCleared", R"({"CF-Cache-Status": "HIT"})", R"({"CF-RAY": "8a1b2c3d4e5f-FRA"})",
                "FRA/HIT", "", ""},
        CdnCase{"DifferentEdgeIsKept", R"({"CF-RAY": "8a1b2c3d4e5f-AMS"})", R"({"CF-Cache-Status": "MISS"})",
                "FRA/HIT", "", "AMS/MISS"},
        CdnCase{"RayAloneIsTheLocation", "{}", R"({"CF-RAY": "8a1b2c3d4e5f-FRA"})", "", "", "FRA"},
        CdnCase{"CacheAloneIsTheStatus", "{}", R"({"CF-Cache-Status": "EXPIRED"})", "", "", "EXPIRED"},
        CdnCase{"NoCdnHeadersLeaveItAlone", "{}", R"({"X-Cache": "Hit from cloudfront"})", "", "", ""},
        CdnCase{"EarlierStatusIsExtended", "{}", R"({"CF-RAY": "8a1b2c3d4e5f-FRA"})", "", "HIT", "FRA/HIT"}),
    [](const ::testing::TestParamInfo<CdnCase>& info) { return std::string(info.param.name); });

// figureError returns 1 for every code and logs exactly one line per call. Codes 13 and 14 share
// one text, and codes without their own text (0, 19, 47) fall back to a generic line carrying the
// number.
TEST(FigureErrorTest, LogsTheTextOfEveryCode) {
  const std::vector<std::pair<int, std::string>> table = {
      {1, " ProtoControl Unsupport!"},
      {2, " Init Failed!"},
      {3, " Curl RemotePath Error"},
      {4, " libcurl InitFailed，Please Try again!"},
      {5, " Cannt resovlve proxy!"},
      {6, " cannt resovlve server!"},
      {7, " Curl Connect Server Error"},
      {8, " FTP服务器非法回复"},
      {9, " Acess Denied!"},
      {10, " FTP连接失败"},
      {11, " FTP服务器未知回复"},
      {12, " FTP连接超时"},
      {13, " Curl unknow error!"},
      {14, " Curl unknow error!"},
      {15, " 内部故障"},
      {16, " HTTP2错误"},
      {17, " FTP获取传输类型失败"},
      {18, " 服务器返回文件大小非法"},
      {19, " Curl Else Error: 19"},
      {22, " HTTP请求错误"},
      {23, " 接收数据错误"},
      {25, " 上传数据错误"},
      {26, " 本地文件读取错误"},
      {27, " 内存不足"},
      {28, " Curl Time out"},
      {30, " FTP端口失败"},
      {33, " 请求的数据范围错误"},
      {0, " Curl Else Error: 0"},
      {47, " Curl Else Error: 47"},
  };
  CLibcurlTool tool;
  for (const auto& [code, text] : table) {
    // A fresh capture per code makes each check see only that call's line.
    LogCapture log;
    EXPECT_EQ(1, tool.figureError(code));
    EXPECT_EQ(std::vector<std::string>{text}, log.Lines()) << "code " << code;
  }
  // A certificate failure is said in words, with the trust store that was used.
  LogCapture log;
  // CURLE_PEER_FAILED_VERIFICATION is 60 in libcurl's codes, which matches the "Error 60" prefix.
  EXPECT_EQ(1, tool.figureError(CURLE_PEER_FAILED_VERIFICATION));
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_EQ(0u, log.Lines()[0].find(" Curl TLS Error 60: the server's certificate is not trusted")) << log.Lines()[0];
  EXPECT_NE(std::string::npos, log.Lines()[0].find("system trust store: ")) << log.Lines()[0];
}

TEST_F(LibcurlToolTest, StringGetHandsBackPartialTextAndLogsOnlyWhenAsked) {
  // reset_after_bytes: 8 closes the connection after 8 of the 20 body bytes.
  VendorSim sim(R"({"paths": {"/cut": {"body": "0123456789abcdefghij", "reset_after_bytes": 8}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  const std::string url = sim.HttpBase() + "/cut";
  {
    LogCapture log;
    std::string body = "old";
    // The string is replaced, not appended to: "old" becomes the 8 bytes that arrived.
    EXPECT_EQ(CURLE_PARTIAL_FILE, tool.httpGet(url.c_str(), body, false));
    EXPECT_EQ("01234567", body);
    EXPECT_TRUE(log.Lines().empty());
  }
  {
    LogCapture log;
    std::string body;
    EXPECT_EQ(CURLE_PARTIAL_FILE, tool.httpGet(url.c_str(), body, true));
    // With logging on, CURLE_PARTIAL_FILE (18) is reported with the same text figureError gives
    // code 18.
    EXPECT_EQ(std::vector<std::string>{" 服务器返回文件大小非法"}, log.Lines());
  }
}

TEST_F(LibcurlToolTest, TimeOutsAreInjectable) {
  VendorSim sim(R"({"paths": {"/slow": {"body": "late", "stall_seconds": 5},
                             "/pkg.exe": {"size": 400000, "stall_after_bytes": 1000, "stall_seconds": 5}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  // Only the two total limits are cut to 300 ms. Both routes stall for 5 s, so each call must time
  // out long before the server resumes.
  kv::net::TransferTimeouts t;
  t.stringTotalMs = 300;
  t.rangeTotalMs = 300;
  kv::net::SetTransferTimeoutsForTesting(t);
  CLibcurlTool tool;
  std::string body;
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, tool.httpGet((sim.HttpBase() + "/slow").c_str(), body, false));
  // The bytes that arrived before the time-out stay delivered.
  RecordingWorker worker(400000);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT,
            tool.httpDownloadContent((sim.HttpBase() + "/pkg.exe").c_str(), 0, 399999, 400000, &worker));
  // Exactly the 1000 bytes sent before the stall are kept.
  EXPECT_EQ(VendorSim::PatternBytes("/pkg.exe", 1, 0, 1000), worker.received);
}

TEST_F(LibcurlToolTest, CancelledWorkerEndsTheTransferAtOnce) {
  VendorSim sim(R"({"paths": {"/pkg.exe": {"size": 400000, "throttle_bps": 20000}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  RecordingWorker worker(400000);
  // cancel is set before the start, so the first poll stops the transfer. The 20000 B/s throttle
  // would need 400000 / 20000 = 20 s to finish, so the body cannot complete first.
  worker.cancel = true;
  EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK,
            tool.httpDownloadContent((sim.HttpBase() + "/pkg.exe").c_str(), 0, 399999, 400000, &worker));
  EXPECT_LT(worker.received.size(), 400000u);
}

TEST_F(LibcurlToolTest, PostSendsTheBodyAndAppendsTheReply) {
  VendorSim sim(R"({"paths": {"/api/exception/send": {"body": "{\"code\":200}"}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  CLibcurlTool tool;
  std::string response = "prefix:";
  const std::string body = "pid=8946&type=2&exception_code=MD5_Check_Fail_Cfg1&other=a,b";
  // HttpPost returns 0 on success and appends the reply to response. nullptr passes no CA path of
  // the caller.
  EXPECT_EQ(0, tool.HttpPost(sim.HttpBase() + "/api/exception/send", body, response, nullptr));
  EXPECT_EQ("prefix:{\"code\":200}", response);
  const auto requests = sim.RequestsTo("/api/exception/send");
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ(body, requests[0].body);
}

TEST_F(LibcurlToolTest, HttpsIsRefusedForAnUntrustedCertificateAndAcceptedWithTheConfiguredCa) {
  VendorSim sim(R"({"paths": {"/hello": {"body": "hello"}}})");
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  const std::string url = sim.HttpsBase() + "/hello";
  CLibcurlTool tool;
  std::string body;
  std::string response;

  // No CA bundle is configured yet, so both GET and POST fail certificate verification.
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, tool.httpGet(url.c_str(), body, false));
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, tool.HttpPost(url, "x=1", response, nullptr));
  // An explicit CA path of the caller trusts the test CA for that request only.
  EXPECT_EQ(0, tool.HttpPost(url, "x=1", response, sim.CaFile().c_str()));
  EXPECT_EQ("hello", response);

  // A CaBundle under [Security] in kv_settings.ini makes every kind of transfer trust the test CA:
  // GET, header probe and ranged download.
  settings.Write("kv_settings.ini", "[Security]\nCaBundle=" + sim.CaFile() + "\n");
  body.clear();
  EXPECT_EQ(CURLE_OK, tool.httpGet(url.c_str(), body, false));
  EXPECT_EQ("hello", body);
  char buffer[2000];
  long status = 0;
  EXPECT_EQ(CURLE_OK, tool.GetHeader(url.c_str(), buffer, status));
  EXPECT_EQ(200, status);
  RecordingWorker worker(0);
  // A length of 0 keeps the range checks off; the range 0-4 is the five bytes of "hello".
  EXPECT_EQ(CURLE_OK, tool.httpDownloadContent(url.c_str(), 0, 4, 0, &worker));
  EXPECT_EQ("hello", worker.received);

  // The setting is read at every transfer: removing it removes the trust.
  settings.Remove("kv_settings.ini");
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, tool.httpGet(url.c_str(), body, false));
}

TEST_F(LibcurlToolTest, OnlyHttpAndHttpsAreFetchedRedirectsIncluded) {
  // Every non-http target points at this listener, so Contacted() staying false shows that no
  // connection was even tried.
  kv::test::SilentListener listener;
  ASSERT_GT(listener.Port(), 0);
  const std::string port = std::to_string(listener.Port());
  VendorSim sim(R"({"paths": {
      "/to-gopher": {"location": "gopher://127.0.0.1:)" + port + R"(/_x"},
      "/to-dict": {"location": "dict://127.0.0.1:)" + port + R"(/d:x"},
      "/to-file": {"location": "file:///etc/passwd"}}})", false);
  ASSERT_TRUE(sim.Started()) << sim.StartError();
  // Three http URLs redirect to other schemes and two URLs use other schemes directly. Each must
  // be refused before any byte is fetched, including the redirect to a local file.
  const std::string urls[] = {sim.HttpBase() + "/to-gopher", sim.HttpBase() + "/to-dict", sim.HttpBase() + "/to-file",
                              "gopher://127.0.0.1:" + port + "/_x", "telnet://127.0.0.1:" + port};
  CLibcurlTool tool;
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    std::string body;
    EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, tool.httpGet(url.c_str(), body, false));
    // No content of the redirect target's file may appear in the body.
    EXPECT_EQ(std::string::npos, body.find("root:"));
    char buffer[2000];
    long status = 0;
    EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, tool.GetHeader(url.c_str(), buffer, status));
    RecordingWorker worker(0);
    EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, tool.httpDownloadContent(url.c_str(), 0, 99, 0, &worker));
    EXPECT_EQ(std::string::npos, worker.received.find("root:"));
  }
  std::string reply;
  EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, tool.HttpPost("gopher://127.0.0.1:" + port + "/_x", "a=1", reply, nullptr));
  // The same object still fetches over http afterwards.
  std::string body;
  // /json/ is not in the scenario and only CURLE_OK is checked, which shows the refused schemes
  // left the object usable.
  EXPECT_EQ(CURLE_OK, tool.httpGet((sim.HttpBase() + "/json/").c_str(), body, false));
  EXPECT_FALSE(listener.Contacted());
}

}  // namespace
