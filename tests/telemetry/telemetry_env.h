// One test's surroundings for the event queue and the reporting client: vendor-sim as every
// service, the settings file beside a fake executable folder, a private registry, a fake machine
// (machine id, one network adapter), and a working folder for the switch files.
#pragma once

#include "common/vendor_sim.h"
#include "platform/paths.h"
#include "common/temp_dir.h"
#include "platform/os_locale.h"
#include "util/log.h"
#include "util/text.h"
#include "weblog/curl_http_client.h"
#include "weblog/web_log.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kv::test {

// Missing parent folders are created first. The temporary stream is flushed and closed at the end
// of the statement, so the file is complete when the call returns.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A parse failure is a non-fatal test failure that prints the parser's errors and the text;
// whatever was parsed is still returned, so later checks see null members.
inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
  return value;
}

class TelemetryEnv {
 public:
  // Content of the fake /etc/machine-id. Tests derive the expected collector uid and GA4 client id
  // from it.
  static constexpr const char* kMachineId = "0123abcd89ef45670123abcd89ef4567";
  // MAC of the fake wlan0 adapter as tests expect it: capitals, no separators.
  static constexpr const char* kMac = "020000AABBCC";

  // The folders exist before the executable folder is redirected and the settings file is written
  // there. The settings file is only written when vendor-sim started, so a failed start is
  // reported by each test through StartError.
  explicit TelemetryEnv(const std::string& scenario = "{}", bool https = false) : m_sim(scenario, https) {
    namespace fs = std::filesystem;
    fs::create_directories(ExeDir());
    fs::create_directories(WorkDir());
    fs::create_directories(DataDir());
    kv::platform::SetExecutableDirForTesting(ExeDir());
    if (m_sim.Started()) m_sim.WriteSettingsFile(ExeDir(), https);
    // Points registry reads and writes at a folder inside this test's temporary root, so identity
    // values start empty and never leak between tests.
    setenv("KV_REGISTRY_ROOT", (m_root.path() + "/registry").c_str(), 1);
    const std::string host = m_root.path() + "/host";
    // Written with a trailing newline like a real machine-id file; the expected collector uid is
    // the MD5 of the id without it.
    WriteFile(host + "/etc/machine-id", std::string(kMachineId) + "\n");
    // The all-zero destination gives wlan0 the default route, so it is the adapter the client id
    // is taken from.
    WriteFile(host + "/proc/net/route",
              "Iface\tDestination\tGateway\tFlags\nwlan0\t00000000\t0102A8C0\t0003\n");
    WriteFile(host + "/sys/class/net/wlan0/address", "02:00:00:aa:bb:cc\n");
    kv::weblog::SetHostRootForTesting(host);
    kv::weblog::SetPlainGetTimeoutMsForTesting(3000);
    kv::weblog::SetPostTimeoutsForTesting({3, 10});
    kv::platform::SetOsFactsForTesting(
        kv::platform::OsFacts{"en_GB.UTF-8", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"", ""});
    m_oldCwd = fs::current_path();
    // Switch files such as test and proxy.txt are looked up relative to the current folder, so the
    // test works in WorkDir.
    fs::current_path(WorkDir());
    kv::util::ConfigureDefaultLogger(LogFile());
  }

  // Undoes every global the constructor set. The path is restored with an error code so that a
  // failure cannot throw from a destructor.
  ~TelemetryEnv() {
    kv::util::ConfigureConsoleLogger();
    std::error_code ec;
    std::filesystem::current_path(m_oldCwd, ec);
    kv::platform::SetOsFactsForTesting(std::nullopt);
    kv::weblog::SetPostTimeoutsForTesting({});
    kv::weblog::SetPlainGetTimeoutMsForTesting(6000);
    kv::weblog::SetHostRootForTesting("");
    unsetenv("KV_REGISTRY_ROOT");
    kv::platform::SetExecutableDirForTesting("");
  }

  kv::test::VendorSim& Sim() { return m_sim; }
  std::string ExeDir() const { return m_root.path() + "/bin"; }
  std::string WorkDir() const { return m_root.path() + "/work"; }
  std::string DataDir() const { return m_root.path() + "/data"; }
  std::string LogFile() const { return m_root.path() + "/run.log"; }
  std::string Log() const { return ReadFile(LogFile()); }

  // Waits (at most `boundMs`) until `path` has received `count` requests; returns them.
  std::vector<kv::test::RecordedRequest> WaitFor(const std::string& path, std::size_t count, int boundMs = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
      auto requests = m_sim.RequestsTo(path);
      // Once the deadline has passed, whatever has arrived is returned, so callers must check the
      // count themselves.
      if (requests.size() >= count || std::chrono::steady_clock::now() > deadline) return requests;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  // Declared before m_sim, so the folder is constructed first and destroyed only after vendor-sim.
  TempDir m_root;
  kv::test::VendorSim m_sim;
  std::filesystem::path m_oldCwd;
};

}  // namespace kv::test
