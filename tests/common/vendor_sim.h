// Starts tools/vendor-sim as a child process for one test, and reads what it recorded.
//
//   kv::test::VendorSim sim(R"({"paths": {"/pkg.exe": {"size": 5000000}}})");
//   ASSERT_TRUE(sim.Started()) << sim.StartError();
//   ... sim.HttpBase() + "/pkg.exe" ...
//   auto ranges = sim.RequestsTo("/pkg.exe");   // what the client sent
//
// The server runs until the object is destroyed (it is killed then). Its scenario may be
// replaced at any time with SetScenario; the next request sees the new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::test {

// One request as vendor-sim received it.
struct RecordedRequest {
  std::int64_t seq = 0;
  std::string scheme;   // "http" or "https"
  int port = 0;
  std::string method;   // "GET", "HEAD", "POST", ...
  std::string path;     // without the query
  std::string query;    // raw, without "?"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value, "" when absent (name compared case-insensitively).
  std::string Header(const std::string& name) const;
};

class VendorSim {
 public:
  // Starts vendor-sim with `scenarioJson` (see tools/vendor-sim/README.md). With `https` false only
  // the HTTP port is opened. Waits at most `startTimeoutMs` for the ports.
  explicit VendorSim(const std::string& scenarioJson = "{}", bool https = true, int startTimeoutMs = 10000);
  ~VendorSim();
  VendorSim(const VendorSim&) = delete;
  VendorSim& operator=(const VendorSim&) = delete;

  bool Started() const { return m_httpPort > 0; }
  const std::string& StartError() const { return m_error; }

  int HttpPort() const { return m_httpPort; }
  int HttpsPort() const { return m_httpsPort; }
  std::string HttpBase() const;   // "http://127.0.0.1:<port>"
  std::string HttpsBase() const;  // "https://127.0.0.1:<port>" (certificate valid for 127.0.0.1 and localhost)
  // The test CA's certificate (PEM) that signed the HTTPS certificate; empty without HTTPS.
  std::string CaFile() const;
  // The private temporary folder of this instance (removed by the destructor); tests may put
  // their own files there.
  const std::string& Dir() const { return m_dir; }

  // Replaces the scenario (written atomically; vendor-sim re-reads it at the next request).
  void SetScenario(const std::string& scenarioJson);

  // Every request received so far, in arrival order; RequestsTo filters by path.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();

  // The text of a kv_settings.ini that points every endpoint at this server ([Endpoints], HTTPS
  // bases when `https`, else HTTP; "UpdateHostPlain" always HTTP) and trusts its CA ([Security]
  // CaBundle). WriteSettingsFile writes it as `dir`/kv_settings.ini followed by `extra` (more
  // INI text, for example other sections).
  std::string SettingsIni(bool https = true) const;
  bool WriteSettingsFile(const std::string& dir, bool https = true, const std::string& extra = "") const;

  // The generated content of a "size" file of the scenario: bytes of the file whose seed is
  // `seed` (the scenario's "seed", else its path) at content version `version` (default 1).
  static std::string PatternBytes(const std::string& seed, std::int64_t version, std::int64_t offset, std::size_t n);
  // Its MD5 as 32 lower-case hexadecimal digits.
  static std::string PatternMd5(const std::string& seed, std::int64_t version, std::int64_t size);

 private:
  std::string m_dir;
  std::string m_error;
  pid_t m_pid = -1;
  int m_httpPort = 0;
  int m_httpsPort = 0;
};

}  // namespace kv::test
