/*
 * Runs the vendor-sim tool as a child process and exchanges all data with it through files in a
 * private temporary folder. The constructor writes scenario.json, spawns the binary with stdout
 * and stderr redirected into that folder, and polls for a ready file that carries the two ports. A
 * test can then replace the scenario by atomic rename, read requests.jsonl (one JSON object per
 * line) back as RecordedRequest values, and build kv_settings.ini text from the ports. The
 * destructor kills and reaps the child, then deletes the folder unless KV_KEEP_VENDOR_SIM is set.
 * The pattern helpers call the tool's own pattern code, so tests compute the same bytes and MD5
 * the server serves.
 */
#include "common/vendor_sim.h"

#include "../../tools/vendor-sim/pattern.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kv::test {
namespace {

// Casting to unsigned char first keeps tolower defined for bytes above 0x7F.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lookup order: KV_VENDOR_SIM if it is set and non-empty, then a vendor-sim beside the running
// test binary (found through /proc/self/exe), then a path relative to the working folder.
std::string VendorSimBinary() {
  if (const char* env = std::getenv("KV_VENDOR_SIM"); env != nullptr && *env != '\0') return env;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto candidate = self.parent_path() / "vendor-sim";
    if (std::filesystem::exists(candidate)) return candidate.string();
  }
  return "build/bin/vendor-sim";
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
  // The text goes to a side file that is then renamed over the target, so a reader sees either the
  // old file or the whole new one.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // Checked after the flush, so a failed write stops before the rename; the stream closes at the
    // end of this block, before the rename.
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
  // A missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  // Requests lowered every key when reading, so lowering the query here makes "Content-Length" and
  // "content-length" find the same entry.
  const auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

VendorSim::VendorSim(const std::string& scenarioJson, bool https, int startTimeoutMs) {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used when it is set and non-empty; otherwise /tmp.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kv-vendor-sim-XXXXXX";
  // On failure m_dir stays empty, so SetScenario and the destructor's cleanup do nothing, and
  // Started() is false.
  if (mkdtemp(pattern.data()) == nullptr) {
    m_error = "cannot create a temporary folder";
    return;
  }
  m_dir = pattern;
  // The scenario file must exist before the child starts, because its path is passed on the
  // command line.
  SetScenario(scenarioJson);

  const std::string binary = VendorSimBinary();
  std::vector<std::string> args = {binary,       "--scenario", m_dir + "/scenario.json",
                                   "--record",   m_dir + "/requests.jsonl",
                                   "--ready",    m_dir + "/ready"};
  // With HTTPS the tool is given the folder for its TLS files; CaFile later names ca.pem in that
  // folder.
  if (https) {
    args.insert(args.end(), {"--tls-dir", m_dir});
  } else {
    args.emplace_back("--no-https");
  }
  std::vector<char*> argv;
  // The argv entries point into the strings in args, which must outlive the posix_spawn call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stderr.txt is read back into the error text if the child exits before reporting its ports.
  posix_spawn_file_actions_addopen(&actions, 1, (m_dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (m_dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // environ passes this process's environment unchanged, so variables set by the test reach the
  // tool.
  const int rc = posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    m_pid = -1;
    m_error = "cannot start " + binary;
    return;
  }

  // The ready file appears (renamed into place, so complete) once both ports listen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream ready(m_dir + "/ready");
    std::string word;
    int http = 0, secure = 0;
    // The file reads "PORT <http> <https>". For example, "PORT 40123 40124" sets both ports, and
    // an HTTPS value of 0 means no HTTPS. A missing file fails the extraction, and the loop tries
    // again.
    if (ready >> word >> http >> secure && word == "PORT" && http > 0) {
      m_httpPort = http;
      m_httpsPort = secure;
      return;
    }
    int status = 0;
    // WNOHANG checks without blocking; a reaped child is marked -1, so the destructor neither
    // kills nor waits on that pid again.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      m_error = "vendor-sim exited: " + ReadFile(m_dir + "/stderr.txt");
      return;
    }
    // The ready file is polled every 10 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // m_pid is kept on timeout, so the destructor still kills the child.
  m_error = "vendor-sim did not report its ports within " + std::to_string(startTimeoutMs) + " ms";
}

VendorSim::~VendorSim() {
  // SIGKILL followed by a blocking waitpid reaps the child, so no zombie is left.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  // Any value of KV_KEEP_VENDOR_SIM keeps the folder, with its recorded requests and output files,
  // after the test.
  if (!m_dir.empty() && std::getenv("KV_KEEP_VENDOR_SIM") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

std::string VendorSim::HttpBase() const { return "http://127.0.0.1:" + std::to_string(m_httpPort); }
std::string VendorSim::HttpsBase() const { return "https://127.0.0.1:" + std::to_string(m_httpsPort); }
// Empty when there is no HTTPS port, since the tool is not given a TLS folder then.
std::string VendorSim::CaFile() const { return m_httpsPort > 0 ? m_dir + "/ca.pem" : std::string(); }

void VendorSim::SetScenario(const std::string& scenarioJson) {
  // Does nothing when the folder could not be made.
  if (!m_dir.empty()) WriteFileAtomically(m_dir + "/scenario.json", scenarioJson);
}

std::vector<RecordedRequest> VendorSim::Requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream in(m_dir + "/requests.jsonl", std::ios::binary);
  std::string line;
  Json::CharReaderBuilder builder;
  // One reader is reused for every line.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    // Blank or unparsable lines are skipped instead of failing the whole read.
    if (line.empty() || !reader->parse(line.data(), line.data() + line.size(), &v, &errors)) continue;
    RecordedRequest r;
    r.seq = v["seq"].asInt64();
    r.scheme = v["scheme"].asString();
    r.port = v["port"].asInt();
    r.method = v["method"].asString();
    r.path = v["path"].asString();
    r.query = v["query"].asString();
    r.body = v["body"].asString();
    // Names are lowered here; if two names differ only in case, the one that comes later in
    // getMemberNames order wins.
    for (const auto& name : v["headers"].getMemberNames()) r.headers[Lower(name)] = v["headers"][name].asString();
    out.push_back(std::move(r));
  }
  // Sorting on the recorded seq gives arrival order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
  return out;
}

std::vector<RecordedRequest> VendorSim::RequestsTo(const std::string& path) const {
  std::vector<RecordedRequest> all = Requests();
  // Only the path is compared; the query is stored separately, so a request for "/a?x=1" matches
  // "/a".
  all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& r) { return r.path != path; }), all.end());
  return all;
}

void VendorSim::ClearRequests() {
  // vendor-sim appends with O_APPEND, so truncating in place is safe.
  std::ofstream(m_dir + "/requests.jsonl", std::ios::binary | std::ios::trunc);
}

std::string VendorSim::SettingsIni(bool https) const {
  // Falls back to HTTP bases when HTTPS is asked for but no HTTPS port was reported.
  const std::string base = https && m_httpsPort > 0 ? HttpsBase() : HttpBase();
  std::string ini = "[Endpoints]\n";
  for (const char* key : {"UpdateHost", "AlertHost", "DataService", "DataServiceTest", "KitService",
                          "KitServiceAffiliate", "Collector", "CollectorTest", "LogLocator", "LogServiceBase", "Ga4",
                          "GeoJson", "GeoCsv"}) {
    ini += std::string(key) + "=" + base + "\n";
  }
  ini += "UpdateHostPlain=" + HttpBase() + "\n";
  // With "PORT 40123 0" there is no [Security] section, only the endpoints and UpdateHostPlain.
  if (m_httpsPort > 0) ini += "\n[Security]\nCaBundle=" + CaFile() + "\n";
  return ini;
}

bool VendorSim::WriteSettingsFile(const std::string& dir, bool https, const std::string& extra) const {
  // The blank line lets `extra` start a new section cleanly.
  return WriteFileAtomically(dir + "/kv_settings.ini", SettingsIni(https) + "\n" + extra);
}

std::string VendorSim::PatternBytes(const std::string& seed, std::int64_t version, std::int64_t offset,
                                    std::size_t n) {
  std::string out(n, '\0');
  // The seed is derived from both seed and version, and the fill begins at offset, so a slice made
  // here matches the same byte range of the generated file.
  kv::vendorsim::PatternFill(kv::vendorsim::PatternSeed(seed, version), offset, out.data(), n);
  return out;
}

std::string VendorSim::PatternMd5(const std::string& seed, std::int64_t version, std::int64_t size) {
  return kv::vendorsim::PatternMd5(kv::vendorsim::PatternSeed(seed, version), size);
}

}  // namespace kv::test
