// Helpers of the install tests: an event queue whose client records instead of sending, GA4 query
// decoding, and a scoped environment (settings folder, temporary folder, registry root).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/paths.h"
#include "telemetry/single_user_log.h"
#include "weblog/iweblog.h"

namespace kv::test {

struct Event {
  std::string category, action, label;
  bool operator==(const Event&) const = default;
};

inline std::string PercentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The value of `name` in a query text ("" when absent), decoded.
inline std::string QueryValue(const std::string& query, const std::string& name) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(pos, end - pos);
    if (part.rfind(name + "=", 0) == 0) return PercentDecode(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return std::string();
}

inline Event EventOfGa4Query(const std::string& query) {
  // The query is encoded twice (values, then the whole query); decode the outer layer first.
  const std::string q = PercentDecode(query);
  return {QueryValue(q, "ep.kv_category"), QueryValue(q, "ep.kv_action"), QueryValue(q, "ep.kv_label")};
}

// A reporting client that keeps every GA4 hit and funnel document.
class RecordingWebLog : public IWebLog {
 public:
  int SendUserLog(int, int, const char*, int, int, int, const char*, const char*, int, int) override { return 1; }
  int InitUserIdentity(const char** guid, const char** userId) override {
    *guid = "";
    *userId = "";
    return 0;
  }
  int SoftDataReport(const char* json) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_funnel.push_back(json ? json : "");
    return 0;
  }
  int SendGA4(const char* query) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(EventOfGa4Query(query ? query : ""));
    return 0;
  }
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<Event> m_events;
  std::vector<std::string> m_funnel;
};

inline CSingleUserLog::Options QuietOptions() {
  CSingleUserLog::Options o;
  o.isAutoRun = [] { return false; };
  o.ga4MeasurementId = [] { return std::string("G-TEST"); };
  o.today = [] { return kv::telemetry::LocalDate{2026, 12, 16}; };
  o.executablePath = "/opt/kv/kv_setup.exe";
  o.toolsVersion = "1.0.0.0";
  o.osName = "Linux";
  o.languageName = "English";
  o.useDefaults = false;
  o.exitBound = std::chrono::milliseconds(20000);
  return o;
}

// An event queue whose client is `web` (kept alive by the caller).
inline std::unique_ptr<CSingleUserLog> RecordingUserLog(RecordingWebLog& web) {
  CSingleUserLog::Options o = QuietOptions();
  o.createClient = [&web] { return static_cast<IWebLog*>(&web); };
  o.destroyClient = [](IWebLog*) {};
  return std::make_unique<CSingleUserLog>(o);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_had) {
      setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

// A private folder holding the settings beside a pretend executable, the temporary folder and the
// registry store; removed at the end.
class Sandbox {
 public:
  Sandbox() : m_dir("kvinstall") {
    std::filesystem::create_directories(m_dir.path() + "/exe");
    std::filesystem::create_directories(m_dir.path() + "/tmp");
    std::filesystem::create_directories(m_dir.path() + "/reg");
    kv::platform::SetExecutableDirForTesting(m_dir.path() + "/exe");
    m_tmp = std::make_unique<ScopedEnv>("TMPDIR", m_dir.path() + "/tmp");
    m_reg = std::make_unique<ScopedEnv>("KV_REGISTRY_ROOT", m_dir.path() + "/reg");
  }
  ~Sandbox() {
    kv::platform::SetExecutableDirForTesting("");
    m_tmp.reset();
    m_reg.reset();
    // m_dir removes the folder after this.
  }
  const std::string& Root() const { return m_dir.path(); }
  std::string ExeDir() const { return m_dir.path() + "/exe"; }
  std::string Tmp() const { return m_dir.path() + "/tmp/"; }
  void WriteDevFlags(const std::string& text) const { std::ofstream(ExeDir() + "/kv_downloader.cfg") << text; }

 private:
  TempDir m_dir;  // first, so that it is removed last
  std::unique_ptr<ScopedEnv> m_tmp, m_reg;
};

}  // namespace kv::test
