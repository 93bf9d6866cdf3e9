// vendor-sim: a local stand-in for every service of the vendor, for tests and the demo.
//
//   vendor-sim --scenario FILE [--record FILE] [--ready FILE] [--tls-dir DIR | --no-https]
//              [--threads N]
//
// Listens on 127.0.0.1 (HTTP, and HTTPS unless --no-https) on ports the system picks, prints
// "PORT <http> <https>" on standard output (https 0 when off) and writes the same line to the
// ready file (atomically). Answers come from the scenario file, re-read whenever it changes;
// every request is appended to the record file as one JSON line. README.md has the format.
#include "pattern.h"
#include "test_tls.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kv::vendorsim::PatternFill;
using kv::vendorsim::PatternMd5;
using kv::vendorsim::PatternSeed;

// The default package is 3 MiB plus 12345 bytes. ProductReply advertises this as Filesize, and
// Builtin serves that many pattern bytes at kDefaultPackagePath.
constexpr std::int64_t kDefaultPackageSize = 3 * 1048576 + 12345;
constexpr const char* kDefaultPackagePath = "/download/vexel_editor.exe";

// A 1x1 transparent PNG, the built-in banner image.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

std::string Base64Decode(const std::string& in) {
  // The buffer is sized for the longest possible decode: 3 bytes per 4 input characters plus one
  // spare group, so 8 characters reserve 9 bytes.
  std::string out((in.size() / 4 + 1) * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  // EVP_DecodeBlock returns -1 on malformed input, and the body is then empty.
  if (n < 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding bytes as data.
  if (!in.empty() && in.back() == '=') --len;
  // Two trailing '=' remove two bytes: "QQ==" is reported as 3 bytes and ends with length 1.
  if (in.size() > 1 && in[in.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again.
  for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
    text.replace(p, from.size(), to);
  }
  return text;
}

std::string JsonQuote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Formats t in GMT in the HTTP date form used for the Last-Modified header.
std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Where the bytes of a reply come from.
struct Source {
  enum Kind { kText, kPattern, kFile } kind = kText;
  std::string text;          // kText
  std::uint64_t seed = 0;    // kPattern
  std::string filePath;      // kFile
  std::int64_t size = 0;

  // Copies n bytes of the body, starting at offset, into out; the caller keeps offset + n within
  // size. fd is read only for kFile.
  void Read(std::int64_t offset, char* out, std::size_t n, int fd) const {
    switch (kind) {
      case kText: std::memcpy(out, text.data() + offset, n); break;
      case kPattern: PatternFill(seed, offset, out, n); break;
      case kFile: {
        std::size_t done = 0;
        while (done < n) {
          const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
          // At end of file, or on a read error, the rest is filled with zeros so the reply still
          // carries exactly the length already announced.
          if (got <= 0) {
            std::memset(out + done, 0, n - done);
            break;
          }
          done += static_cast<std::size_t>(got);
        }
        break;
      }
    }
  }
};

// Faults that act while the body is sent.
struct BodyFaults {
  std::int64_t resetAfter = -1;   // close the connection after this many body bytes
  std::int64_t stallAfter = -1;   // pause after this many body bytes ...
  double stallSeconds = 0;        // ... for this long
  std::int64_t throttleBps = 0;   // bytes per second for this reply, 0 = unlimited
};

class Sim {
 public:
  // If the record file cannot be opened, m_recordFd stays -1 and Record writes nothing.
  Sim(std::string scenarioPath, const std::string& recordPath) : m_scenarioPath(std::move(scenarioPath)) {
    if (!recordPath.empty()) m_recordFd = open(recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }

  void SetPorts(int http, int https) {
    m_http = "http://127.0.0.1:" + std::to_string(http);
    // With HTTPS off, m_https stays empty and Expand substitutes the HTTP base for {{https}}.
    m_https = https > 0 ? "https://127.0.0.1:" + std::to_string(https) : "";
  }

  void Handle(const httplib::Request& req, httplib::Response& res, const char* scheme, int port) {
    // Byte ranges are answered here, with the faults, not by the library.
    const_cast<httplib::Request&>(req).ranges.clear();
    // seq is taken before the record line is written, so seq follows arrival order even where
    // lines of parallel requests land in the file in another order.
    const std::int64_t seq = m_seq.fetch_add(1);
    Record(req, scheme, port, seq);

    const Json::Value scenario = Scenario();
    // The count is taken per path before the lookup, so requests that end in 404 also advance it.
    // The HTTP and HTTPS servers share one Sim and therefore share these counts.
    const std::int64_t count = NextCount(req.path);
    Json::Value entry = Lookup(scenario, req);
    if (entry.isNull()) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    if (entry.isMember("responses") && entry["responses"].isArray() && !entry["responses"].empty()) {
      const Json::Value& list = entry["responses"];
      // "responses" gives one step per request, and once the list runs out its last step repeats.
      // With three steps, the fourth and later requests (count 3 and up) get index 2. The step's
      // members override those of the entry.
      const Json::Value step = list[static_cast<Json::ArrayIndex>(std::min<std::int64_t>(count, list.size() - 1))];
      entry.removeMember("responses");
      for (const auto& name : step.getMemberNames()) entry[name] = step[name];
    }
    // Without "fault_times", faults act on every request; with it, they act only on the first N
    // requests to this path. For example, fault_times 2 makes counts 0 and 1 faulty and count 2
    // clean.
    const bool faults = !entry.isMember("fault_times") || count < entry["fault_times"].asInt64();
    Serve(req, res, entry, faults);
  }

 private:
  std::string Expand(const std::string& text) const {
    return ReplaceAll(ReplaceAll(text, "{{http}}", m_http), "{{https}}", m_https.empty() ? m_http : m_https);
  }

  Json::Value Scenario() {
    std::lock_guard<std::mutex> lock(m_mutex);
    struct stat st{};
    // When the file cannot be stat'ed, the last scenario read keeps serving.
    if (stat(m_scenarioPath.c_str(), &st) != 0) return m_scenario;
    // A re-read is triggered by a change in inode, modification time or size, so a file replaced
    // by rename counts as changed even when its time and size match.
    const auto stamp = std::make_tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);
    if (stamp != m_stamp) {
      std::ifstream in(m_scenarioPath, std::ios::binary);
      Json::CharReaderBuilder builder;
      Json::Value value;
      std::string errors;
      // On a parse failure, or a document that is not an object, the old scenario stays and
      // m_stamp is unchanged, so the file is tried again on the next request.
      if (Json::parseFromStream(builder, in, &value, &errors) && value.isObject()) {
        m_scenario = value;
        m_stamp = stamp;
      } else {
        std::cerr << "vendor-sim: scenario not readable: " << errors << std::endl;
      }
    }
    return m_scenario;
  }

  std::int64_t NextCount(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts[path]++;
  }

  void Record(const httplib::Request& req, const char* scheme, int port, std::int64_t seq) {
    if (m_recordFd < 0) return;
    // The query is copied raw from the request target, with no decoding.
    const std::size_t q = req.target.find('?');
    const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    std::string line = "{\"seq\":" + std::to_string(seq) + ",\"time_ms\":" + std::to_string(now) +
                       ",\"scheme\":" + JsonQuote(scheme) + ",\"port\":" + std::to_string(port) +
                       ",\"method\":" + JsonQuote(req.method) + ",\"path\":" + JsonQuote(req.path) +
                       ",\"query\":" + JsonQuote(query) + ",\"headers\":{";
    bool first = true;
    for (const auto& [name, value] : req.headers) {
      // These four names hold connection addresses rather than request headers, so they are left
      // out of the headers object.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      line += (first ? "" : ",") + JsonQuote(name) + ":" + JsonQuote(value);
      first = false;
    }
    line += "},\"body\":" + JsonQuote(req.body) + "}\n";
    // The line is built outside the lock, so only the write itself is serialized.
    std::lock_guard<std::mutex> lock(m_recordMutex);
    // One write per line with O_APPEND: lines of parallel requests never interleave.
    const ssize_t written = write(m_recordFd, line.data(), line.size());
    (void)written;
  }

  // Exact "paths" entries win, then the longest matching key of "prefixes", then the built-in
  // answers unless "defaults" is false. A null result becomes a 404 in Handle.
  Json::Value Lookup(const Json::Value& scenario, const httplib::Request& req) const {
    const Json::Value& paths = scenario["paths"];
    if (paths.isObject() && paths.isMember(req.path)) return paths[req.path];
    const Json::Value& prefixes = scenario["prefixes"];
    if (prefixes.isObject()) {
      std::string best;
      for (const auto& prefix : prefixes.getMemberNames()) {
        // The longest prefix wins: with keys "/d/" and "/d/big/", a request for "/d/big/x" uses
        // "/d/big/".
        if (req.path.rfind(prefix, 0) == 0 && prefix.size() > best.size()) best = prefix;
      }
      if (!best.empty()) {
        Json::Value entry = prefixes[best];
        if (entry.isMember("folder")) {
          const std::string rest = req.path.substr(best.size());
          // Only plain names inside the folder: no way out of it.
          if (rest.empty() || rest.find("..") != std::string::npos || rest.find('/') != std::string::npos) {
            return Json::Value();
          }
          entry["file"] = entry["folder"].asString() + "/" + rest;
          entry.removeMember("folder");
        } else if (!entry.isMember("file") && entry.isMember("size") && !entry.isMember("seed")) {
          // A size-only prefix entry seeds its pattern with the request path, so each file under
          // the prefix gets its own bytes.
          entry["seed"] = req.path;
        }
        return entry;
      }
    }
    if (scenario.isMember("defaults") && !scenario["defaults"].asBool()) return Json::Value();
    return Builtin(scenario, req);
  }

  // Built-in answers use the same entry form as scenario entries, so Serve handles both alike.
  // Scenario keys such as "privacy", "banners", "kits", "geo", "log_base" and "query_user" replace
  // the default payloads.
  Json::Value Builtin(const Json::Value& scenario, const httplib::Request& req) const {
    const std::string& p = req.path;
    Json::Value e;
    auto json = [&](const Json::Value& v) {
      Json::StreamWriterBuilder w;
      w["indentation"] = "";
      e["body"] = Json::writeString(w, v);
      e["content_type"] = "application/json";
    };
    if (p == "/queryDownloaderV2") {
      e["body"] = ProductReply(scenario);
      e["content_type"] = "text/xml";
    } else if (p == "/api/exception/send") {
      Json::Value v;
      v["code"] = 200;
      v["msg"] = "ok";
      json(v);
    } else if (p == "/api/v1/user_privacy_info") {
      if (scenario.isMember("privacy")) {
        json(scenario["privacy"]);
      } else {
        Json::Value entry;
        entry["lang_code"] = "en";
        Json::Value privacy, terms;
        privacy["field"] = "p";
        privacy["url"] = "https://www.kestravian.com/privacy";
        terms["field"] = "tc";
        terms["url"] = "https://www.kestravian.com/terms";
        entry["urls"].append(privacy);
        entry["urls"].append(terms);
        Json::Value list;
        list.append(entry);
        json(list);
      }
    } else if (p == "/api/v1/banners") {
      if (scenario.isMember("banners")) {
        json(scenario["banners"]);
      } else {
        Json::Value banner;
        // The placeholder ends up inside the JSON body, and Serve expands it when it builds the
        // reply text.
        banner["banner_url"] = "{{http}}/banners/1.png";
        banner["jump_url"] = "https://www.kestravian.com/";
        banner["prompt"] = "Kestravian Vexel";
        banner["sort"] = 1;
        Json::Value list;
        list.append(banner);
        json(list);
      }
    } else if (p.rfind("/banners/", 0) == 0 && p.size() > 13 && p.substr(p.size() - 4) == ".png") {
      e["body_base64"] = kPngBase64;
      e["content_type"] = "image/png";
    } else if (p == "/kitDownloads") {
      if (scenario.isMember("kits")) {
        json(scenario["kits"]);
      } else {
        Json::Value v;
        v["status"] = 1;
        v["data"] = Json::Value(Json::arrayValue);
        json(v);
      }
    } else if (p == "/collect" || p == "/collector") {
      Json::Value v;
      v["code"] = 200;
      json(v);
    } else if (p == "/g/collect") {
      e["status"] = 204;
      e["body"] = "";
    } else if (p == "/downloads/service/softwarelog.txt") {
      e["body"] = scenario.isMember("log_base") ? scenario["log_base"].asString() : "{{http}}";
      e["content_type"] = "text/plain";
    } else if (p == "/QueryUser") {
      e["body"] = scenario.isMember("query_user") ? scenario["query_user"].asString() : "";
      e["content_type"] = "text/plain";
    } else if (p == "/AddUserLog") {
      e["body"] = "1";
      e["content_type"] = "text/plain";
    } else if (p == "/json/") {
      // Each geo field falls back to its own default, so a scenario can override only some of
      // them, such as just the country.
      const Json::Value& geo = scenario["geo"];
      Json::Value v;
      v["status"] = "success";
      v["country"] = geo.get("country", "United States").asString();
      v["countryCode"] = geo.get("countryCode", "US").asString();
      v["city"] = geo.get("city", "Mountain View").asString();
      v["query"] = geo.get("ip", "203.0.113.7").asString();
      json(v);
    } else if (p == "/csv") {
      const Json::Value& geo = scenario["geo"];
      e["body"] = "success," + geo.get("country", "United States").asString() + "," +
                  geo.get("countryCode", "US").asString() + ",CA,California," +
                  geo.get("city", "Mountain View").asString() + ",94043,37.4,-122.1,America/Los_Angeles,ISP,Org,AS0," +
                  geo.get("ip", "203.0.113.7").asString();
      e["content_type"] = "text/plain";
    } else if (p == "/jump" && req.has_param("back_url")) {
      // A "location" entry makes Serve redirect, with status 302 unless the entry sets another.
      e["location"] = req.get_param_value("back_url");
    } else if (p == kDefaultPackagePath) {
      // This uses the same seed and default version 1 as DefaultPackageMd5, so the served bytes
      // match the Md5 and Filesize that ProductReply advertises.
      e["size"] = static_cast<Json::Int64>(kDefaultPackageSize);
      e["seed"] = "vexel_editor.exe";
    } else {
      return Json::Value();
    }
    return e;
  }

  std::string ProductReply(const Json::Value& scenario) const {
    const std::string md5 = DefaultPackageMd5();
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Downloader_id", "8946"},
        {"Software_id", "8946"},
        {"Site_id", "1"},
        {"Software_name", "Kestravian Vexel"},
        {"Software_version", "5.2.0"},
        {"Process_name", "vexel.exe"},
        {"Install_url", "https://www.kestravian.com/install"},
        {"Download_url", std::string("{{http}}") + kDefaultPackagePath},
        {"Banner_url", ""},
        {"Licensefile_url", "https://www.kestravian.com/terms"},
        {"Md5", md5},
        {"Filesize", std::to_string(kDefaultPackageSize)},
        {"Extra_download_url", std::string("{{http}}") + kDefaultPackagePath},
        {"Cnet_download_url", ""},
        {"Md5_extra", md5},
        {"Downloader_type", "1"},
    };
    const Json::Value& product = scenario["product"];
    if (product.isObject()) {
      // Scenario "product" values replace defaults of the same name, and its other names are
      // appended after the default fields.
      for (auto& [name, value] : fields) {
        if (product.isMember(name)) value = product[name].asString();
      }
      for (const auto& name : product.getMemberNames()) {
        const bool known = std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        if (!known) fields.emplace_back(name, product[name].asString());
      }
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Downloader>\n";
    // The {{http}} in the URLs is expanded later by Serve, together with the rest of the body.
    for (const auto& [name, value] : fields) xml += "  <" + name + ">" + value + "</" + name + ">\n";
    return xml + "</Downloader>\n";
  }

  std::string DefaultPackageMd5() const {
    // Computed once, on the first call, over the whole default package; the function-local static
    // is initialized only once even with parallel callers.
    static const std::string md5 = PatternMd5(PatternSeed("vexel_editor.exe", 1), kDefaultPackageSize);
    return md5;
  }

  static void SleepSeconds(double seconds) {
    // Fractions below a millisecond are truncated, and zero or negative values mean no pause.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
  }

  // Checks run in this order: fault pre-delay, scenario headers, redirect_loop, fail_status,
  // location, then the body. The entry's headers are therefore sent with fault and redirect
  // replies too.
  void Serve(const httplib::Request& req, httplib::Response& res, const Json::Value& entry, bool faults) {
    BodyFaults bodyFaults;
    if (faults) {
      // stall_seconds without stall_after_bytes delays the whole reply before any header goes out.
      // With stall_after_bytes, the pause happens mid-body instead.
      if (entry.isMember("stall_seconds") && !entry.isMember("stall_after_bytes")) {
        SleepSeconds(entry["stall_seconds"].asDouble());
      }
      bodyFaults.resetAfter = entry.get("reset_after_bytes", -1).asInt64();
      bodyFaults.stallAfter = entry.get("stall_after_bytes", -1).asInt64();
      bodyFaults.stallSeconds = entry.get("stall_seconds", 0).asDouble();
      bodyFaults.throttleBps = entry.get("throttle_bps", 0).asInt64();
    }
    const Json::Value& headers = entry["headers"];
    if (headers.isObject()) {
      for (const auto& name : headers.getMemberNames()) res.set_header(name, Expand(headers[name].asString()));
    }
    if (faults && entry.get("redirect_loop", false).asBool()) {
      res.status = 302;
      // The redirect points back at the same target, so a client that follows redirects never
      // reaches a body.
      res.set_header("Location", req.target);
      return;
    }
    if (faults && entry.isMember("fail_status")) {
      res.status = entry["fail_status"].asInt();
      res.set_content("fault\n", "text/plain");
      return;
    }
    if (entry.isMember("location")) {
      res.status = entry.get("status", 302).asInt();
      res.set_header("Location", Expand(entry["location"].asString()));
      return;
    }

    Source source;
    std::string contentType = entry.get("content_type", "").asString();
    bool isFile = false;
    std::string etag, lastModified;
    if (faults && entry.get("garbage", false).asBool()) {
      // A fixed 92-byte body (28 plus 64 bytes) is sent in place of the real one.
      source.text = std::string("\x89\x00\xff<garbage>{[\"not\": json", 28) + std::string(64, '\x7f');
    } else if (entry.isMember("file")) {
      struct stat st{};
      const std::string path = entry["file"].asString();
      // Missing files and paths that are not regular files, such as directories, get 404.
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
      }
      source.kind = Source::kFile;
      source.filePath = path;
      source.size = st.st_size;
      isFile = true;
      // The ETag changes whenever the file's modification time or size changes.
      etag = "\"" + std::to_string(st.st_mtim.tv_sec) + "-" + std::to_string(st.st_mtim.tv_nsec) + "-" +
             std::to_string(st.st_size) + "\"";
      lastModified = HttpDate(st.st_mtim.tv_sec);
    } else if (entry.isMember("size")) {
      const std::int64_t version = entry.get("version", 1).asInt64();
      source.kind = Source::kPattern;
      // The seed comes from "seed" (by default the request path) and "version". Raising version
      // changes the bytes, the ETag and Last-Modified.
      source.seed = PatternSeed(entry.get("seed", req.path).asString(), version);
      source.size = entry["size"].asInt64();
      isFile = true;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(source.seed));
      etag = "\"" + std::string(buf) + "-" + std::to_string(source.size) + "\"";
      // Each version step moves Last-Modified one day (86400 seconds) later.
      lastModified = HttpDate(1700000000 + version * 86400);
    } else if (entry.isMember("body_base64")) {
      source.text = Base64Decode(entry["body_base64"].asString());
    } else {
      source.text = Expand(entry.get("body", "").asString());
    }
    if (source.kind == Source::kText) source.size = static_cast<std::int64_t>(source.text.size());
    // A server farm labels one file differently on each node: the scenario names the ETag sent.
    if (isFile && entry.isMember("etag")) etag = entry["etag"].asString();
    if (contentType.empty()) {
      // Text bodies get a type from their first byte: '{' or '[' means JSON, '<' means XML, and
      // anything else is plain text.
      if (isFile) contentType = "application/octet-stream";
      else if (!source.text.empty() && (source.text[0] == '{' || source.text[0] == '[')) contentType = "application/json";
      else if (!source.text.empty() && source.text[0] == '<') contentType = "text/xml";
      else contentType = "text/plain";
    }

    std::int64_t first = 0;
    // Without a Range header, the whole body is sent: first 0, last size - 1.
    std::int64_t last = source.size - 1;
    int status = entry.get("status", 200).asInt();
    if (isFile) {
      res.set_header("Accept-Ranges", "bytes");
      if (!etag.empty()) res.set_header("ETag", etag);
      if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);
      const std::string range = req.get_header_value("Range");
      // On a faulty request, ignore_range sends the full body with status 200 even though a range
      // was asked for.
      const bool ignoreRange = faults && entry.get("ignore_range", false).asBool();
      if (!range.empty() && !ignoreRange) {
        if (!ParseRange(range, source.size, first, last)) {
          // An unsatisfiable range gets 416, the total size, and no body.
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(source.size));
          return;
        }
        std::int64_t total = source.size;
        if (faults && entry.isMember("wrong_total")) {
          // wrong_total set to true reports size + 1000 as the total; set to a number, it reports
          // that number.
          total = entry["wrong_total"].isBool() ? source.size + 1000 : entry["wrong_total"].asInt64();
        }
        status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
      }
    }
    res.status = status;
    // 204 and 304 replies carry no body, whatever the source holds.
    if (status == 204 || status == 304) return;
    const std::int64_t length = last - first + 1;
    // A zero-size source gives last = -1, so length is 0 and the body is empty.
    if (length <= 0) {
      res.set_content("", contentType);
      return;
    }
    // The source and the descriptor are shared with the provider, which httplib calls after Serve
    // returns. The file is opened once per reply and closed by the release callback.
    auto shared = std::make_shared<Source>(std::move(source));
    auto fd = std::make_shared<int>(-1);
    if (shared->kind == Source::kFile) *fd = open(shared->filePath.c_str(), O_RDONLY | O_CLOEXEC);
    // Throttle timing counts from here, so time spent before the first chunk already counts toward
    // the schedule.
    const auto started = Clock::now();
    auto stalled = std::make_shared<bool>(false);
    res.set_content_provider(
        static_cast<std::size_t>(length), contentType,
        [shared, fd, first, bodyFaults, started, stalled](std::size_t offset, std::size_t remaining,
                                                          httplib::DataSink& sink) {
          const auto off = static_cast<std::int64_t>(offset);
          // offset counts body bytes of this reply, not positions in the source; first is added
          // only when reading. Each chunk is at most 64 KiB.
          std::int64_t chunk = std::min<std::int64_t>(static_cast<std::int64_t>(remaining), 65536);
          if (bodyFaults.resetAfter >= 0) {
            // Returning false aborts the connection, and the chunk before it is clipped to end
            // exactly at resetAfter. With resetAfter 100000, chunks of 65536 and 34464 bytes are
            // sent, then the third call stops.
            if (off >= bodyFaults.resetAfter) return false;
            chunk = std::min(chunk, bodyFaults.resetAfter - off);
          }
          if (bodyFaults.stallAfter >= 0 && !*stalled) {
            // The stall happens once per reply: chunks are clipped to end at stallAfter, and the
            // call at that offset sleeps and sets the shared flag.
            if (off >= bodyFaults.stallAfter) {
              *stalled = true;
              SleepSeconds(bodyFaults.stallSeconds);
            } else {
              chunk = std::min(chunk, bodyFaults.stallAfter - off);
            }
          }
          if (bodyFaults.throttleBps > 0) {
            // This gives about 20 chunks per second, never smaller than 1 KiB. At 100000 bytes per
            // second, chunks are 5000 bytes and the first is due 50 ms after started.
            chunk = std::min<std::int64_t>(chunk, std::max<std::int64_t>(1024, bodyFaults.throttleBps / 20));
            const auto due = started + std::chrono::microseconds((off + chunk) * 1000000 / bodyFaults.throttleBps);
            std::this_thread::sleep_until(due);
          }
          std::vector<char> buf(static_cast<std::size_t>(chunk));
          shared->Read(first + off, buf.data(), buf.size(), *fd);
          return sink.write(buf.data(), buf.size());
        },
        [fd](bool) {
          // Runs when httplib is done with the provider; the success flag is ignored.
          if (*fd >= 0) close(*fd);
          *fd = -1;
        });
  }

  // "bytes=a-b", "bytes=a-" or "bytes=-n", clamped to the size; false when unsatisfiable.
  static bool ParseRange(const std::string& header, std::int64_t size, std::int64_t& first, std::int64_t& last) {
    if (header.rfind("bytes=", 0) != 0) return false;
    // Only the first range of a list is used: "bytes=0-9,20-29" is read as "0-9".
    const std::string rangeText = header.substr(6, header.find(',') == std::string::npos ? std::string::npos
                                                                                     : header.find(',') - 6);
    const std::size_t dash = rangeText.find('-');
    if (dash == std::string::npos) return false;
    const std::string a = rangeText.substr(0, dash);
    const std::string b = rangeText.substr(dash + 1);
    try {
      if (a.empty()) {
        const std::int64_t n = std::stoll(b);
        // Suffix form: "bytes=-500" on a 1000-byte body gives 500 to 999, and a suffix longer than
        // the body starts at 0.
        first = std::max<std::int64_t>(0, size - n);
        last = size - 1;
      } else {
        first = std::stoll(a);
        // An end past the body is clamped: "bytes=200-5000" on 1000 bytes gives 200 to 999.
        last = b.empty() ? size - 1 : std::min<std::int64_t>(std::stoll(b), size - 1);
      }
    } catch (...) {
      // stoll throws on a non-numeric part, and that becomes a 416 reply.
      return false;
    }
    // A start at or past the end, or an end before the start, is unsatisfiable; "bytes=-0" gives
    // first = size and fails.
    return first >= 0 && first < size && first <= last;
  }

  std::string m_scenarioPath;
  // Guards m_scenario, m_stamp and m_counts; record writes take m_recordMutex instead.
  std::mutex m_mutex;
  Json::Value m_scenario{Json::objectValue};
  std::tuple<ino_t, time_t, long, off_t> m_stamp{};
  // Holds the number of requests seen per path since start-up; the counts are never reset.
  std::map<std::string, std::int64_t> m_counts;
  std::mutex m_recordMutex;
  int m_recordFd = -1;
  std::atomic<std::int64_t> m_seq{0};
  std::string m_http, m_https;
};

void Install(httplib::Server& server, Sim& sim, const char* scheme, int threads, const int* port) {
  // Each server gets its own pool of threads workers.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  server.set_keep_alive_timeout(5);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  // The port is read through the pointer at request time, because Install runs before
  // bind_to_any_port stores the port.
  auto handler = [&sim, scheme, port](const httplib::Request& req, httplib::Response& res) {
    sim.Handle(req, res, scheme, *port);
  };
  // Every path of these five methods reaches Sim::Handle.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
}

bool WriteReadyFile(const std::string& path, const std::string& line) {
  // The line is written to a temporary file and then renamed, so a reader polling the ready path
  // never sees a partial line.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << line;
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario, record, ready, tlsDir;
  bool https = true;
  int threads = 32;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option missing its value reads as empty, and the checks below then reject an empty
    // --scenario or --tls-dir.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--scenario") scenario = next();
    else if (a == "--record") record = next();
    else if (a == "--ready") ready = next();
    else if (a == "--tls-dir") tlsDir = next();
    else if (a == "--no-https") https = false;
    else if (a == "--threads") threads = std::max(4, std::atoi(next().c_str()));
    else {
      std::cerr << "usage: vendor-sim --scenario FILE [--record FILE] [--ready FILE] [--tls-dir DIR | --no-https]"
                   " [--threads N]\n";
      // Usage errors exit with 2, while bind and TLS failures exit with 1.
      return 2;
    }
  }
  if (scenario.empty()) {
    std::cerr << "vendor-sim: --scenario is required\n";
    return 2;
  }
  if (https && tlsDir.empty()) {
    std::cerr << "vendor-sim: --tls-dir is required for HTTPS (or give --no-https)\n";
    return 2;
  }

  Sim sim(scenario, record);
  httplib::Server plain;
  std::unique_ptr<httplib::SSLServer> secure;
  int httpPort = 0;
  int httpsPort = 0;
  Install(plain, sim, "http", threads, &httpPort);
  // The system picks a free port, and a result of 0 or less is treated as a failed bind.
  httpPort = plain.bind_to_any_port("127.0.0.1");
  if (httpPort <= 0) {
    std::cerr << "vendor-sim: cannot bind HTTP\n";
    return 1;
  }
  if (https) {
    std::string error;
    // On success, tlsDir is expected to hold server.pem and server.key, which SSLServer loads
    // next.
    if (!kv::vendorsim::EnsureTestTls(tlsDir, error)) {
      std::cerr << "vendor-sim: " << error << "\n";
      return 1;
    }
    secure = std::make_unique<httplib::SSLServer>((tlsDir + "/server.pem").c_str(), (tlsDir + "/server.key").c_str());
    if (!secure->is_valid()) {
      std::cerr << "vendor-sim: TLS set-up failed\n";
      return 1;
    }
    Install(*secure, sim, "https", threads, &httpsPort);
    httpsPort = secure->bind_to_any_port("127.0.0.1");
    if (httpsPort <= 0) {
      std::cerr << "vendor-sim: cannot bind HTTPS\n";
      return 1;
    }
  }
  // Ports reach Sim before any listener starts, so every {{http}} expansion carries the real
  // ports.
  sim.SetPorts(httpPort, httpsPort);

  std::thread secureThread;
  if (secure) secureThread = std::thread([&] { secure->listen_after_bind(); });
  std::thread plainThread([&] { plain.listen_after_bind(); });

  // Both sockets are bound before this line is printed, so the announced ports are already taken.
  const std::string line = "PORT " + std::to_string(httpPort) + " " + std::to_string(httpsPort) + "\n";
  std::cout << line << std::flush;
  if (!ready.empty() && !WriteReadyFile(ready, line)) {
    std::cerr << "vendor-sim: cannot write " << ready << "\n";
  }
  // main returns only after the HTTP listener ends.
  plainThread.join();
  if (secureThread.joinable()) secureThread.join();
  return 0;
}
