/*
 * Runs an nginx child for one test from a private temporary folder. The constructor makes the
 * folder. Start picks free loopback ports, fills the placeholders in the given http-block body,
 * writes nginx.conf with every log and temp path inside the folder, spawns nginx in the
 * foreground, and polls until each port accepts connections, retrying with new ports up to three
 * times. Stop sends TERM and escalates to KILL after 5 s; the destructor stops nginx and removes
 * the folder. WriteFile, Requests and MakeCertificate all work inside that same folder.
 */
#include "common/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Replaces every occurrence, left to right; the search resumes past the inserted text, so a
// replacement that itself contains `from` is not expanded again.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

bool Connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Runs `argv` and waits at most `seconds`; true when it exited with 0.
bool RunQuietly(std::vector<std::string> args, int seconds) {
  // stdout and stderr go to /dev/null, and posix_spawnp looks the program up on PATH.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // `args` is taken by value so data() yields writable char pointers that stay valid through the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // At the deadline the child is killed and reaped so no zombie remains; a kill, a signal or a
    // nonzero exit all give false.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

NginxServer::NginxServer(int ports, int startTimeoutMs) : m_portCount(ports), m_startTimeoutMs(startTimeoutMs) {
  std::string pattern = (fs::temp_directory_path() / "kv_nginx_XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; on failure m_dir stays empty, so Start returns false at
  // once and the destructor removes nothing.
  if (::mkdtemp(pattern.data()) != nullptr) {
    m_dir = pattern;
    // nginx's workers run as an unprivileged user when the tests run as root: they must be able
    // to read what the test puts here.
    ::chmod(m_dir.c_str(), 0755);
  } else {
    m_error = "cannot create a temporary folder";
  }
}

NginxServer::~NginxServer() {
  // Stopped before removal so nginx no longer writes into the folder being deleted.
  Stop();
  if (!m_dir.empty()) {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
}

bool NginxServer::PickPorts() {
  // Ports the kernel hands out now; held together so that they differ from each other.
  std::vector<int> fds;
  m_ports.clear();
  // Binding to port 0 lets the kernel choose a port, and getsockname reads back which one.
  for (int i = 0; i < m_portCount; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd >= 0) ::close(fd);
      break;
    }
    fds.push_back(fd);
    m_ports.push_back(ntohs(address.sin_port));
  }
  // The sockets are closed before nginx binds, so another process can take a port in between;
  // Start handles this by retrying with fresh ports.
  for (int fd : fds) ::close(fd);
  // A socket failure part way leaves fewer ports than asked for, which gives false.
  return static_cast<int>(m_ports.size()) == m_portCount;
}

// Every 20 ms: if nginx has already exited (bad config, port taken) it is reaped and m_pid
// cleared, so Stop will not signal a reused pid; otherwise true once all ports connect, false
// after m_startTimeoutMs.
bool NginxServer::WaitForPorts() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_startTimeoutMs);
  for (;;) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    bool all = true;
    for (int port : m_ports) all = all && Connects(port);
    if (all) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool NginxServer::Start(const std::string& httpBlockBody) {
  if (m_dir.empty()) return false;
  std::error_code ec;
  fs::create_directories(fs::path(m_dir) / "tmp", ec);
  // Each attempt starts with Stop, which ends the nginx of a failed earlier attempt, and then
  // picks new ports.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Stop();
    if (!PickPorts()) {
      m_error = "no free port";
      return false;
    }
    std::string body = Replace(httpBlockBody, "{{dir}}", m_dir);
    for (int i = 0; i < m_portCount; ++i) body = Replace(body, "{{port" + std::to_string(i) + "}}", std::to_string(m_ports[static_cast<std::size_t>(i)]));
    const std::string& d = m_dir;
    std::ofstream conf(d + "/nginx.conf", std::ios::trunc);
    // The kv log_format writes the five fields Requests parses, in that order; all temp paths
    // point into the folder so nginx needs no write access elsewhere.
    conf << "worker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
         << "events { worker_connections 128; }\n"
         << "http {\n  log_format kv '$request_method $http_range $status $uri $server_protocol';\n  access_log " << d
         << "/access.log kv;\n"
         << "  client_body_temp_path " << d << "/tmp; proxy_temp_path " << d << "/tmp; fastcgi_temp_path " << d
         << "/tmp;\n  uwsgi_temp_path " << d << "/tmp; scgi_temp_path " << d << "/tmp;\n"
         << "  types { application/octet-stream bin exe; }\n  default_type application/octet-stream;\n"
         << body << "\n}\n";
    conf.close();
    // -p makes the folder nginx's prefix; "daemon off;" keeps the master as the spawned child, so
    // m_pid is the process waitpid and kill act on.
    std::vector<std::string> args = {"nginx", "-p", d, "-c", d + "/nginx.conf", "-g", "daemon off;"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string stderrPath = d + "/stderr.txt";
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // stderr is kept in a file so a failed attempt's message can go into m_error.
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, "nginx", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      m_pid = -1;
      m_error = "cannot start nginx";
      return false;
    }
    if (WaitForPorts()) return true;
    std::ifstream err(stderrPath);
    std::stringstream text;
    text << err.rdbuf();
    // Only the last attempt's message survives in m_error.
    m_error = "nginx did not start: " + text.str();
  }
  Stop();
  return false;
}

void NginxServer::Stop() {
  // Without a running child this does nothing, so calling it repeatedly or before Start is
  // harmless.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(m_pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_pid = -1;
}

bool NginxServer::WriteFile(const std::string& relative, const std::string& bytes) const {
  const fs::path path = fs::path(m_dir) / relative;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Every folder below m_dir gets 0755 so workers running as another user can traverse to the
  // file.
  for (fs::path p = path.parent_path(); p.string().size() > m_dir.size(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  // Written beside and renamed over: a request sees the old file or the new one, never half.
  const std::string temp = path.string() + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // On a failed write the target is left untouched and the .part file stays behind.
    if (!out) return false;
  }
  ::chmod(temp.c_str(), 0644);
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

// Rereads access.log from the start on each call, so it returns every request since nginx started
// logging; a short line keeps the defaults (status 0) for missing fields.
std::vector<NginxRequest> NginxServer::Requests() const {
  std::vector<NginxRequest> out;
  std::ifstream in(m_dir + "/access.log");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    NginxRequest r;
    fields >> r.method >> r.range >> r.status >> r.uri >> r.protocol;
    // "bytes=0-99" has no blank; a missing Range is logged as "-".
    out.push_back(r);
  }
  return out;
}

bool NginxServer::MakeCertificate(std::string& certFile, std::string& keyFile) {
  certFile = m_dir + "/cert.pem";
  keyFile = m_dir + "/key.pem";
  const bool ok = RunQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                              "-keyout", keyFile, "-out", certFile, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"},
                             30);
  if (!ok) m_error = "openssl could not make a certificate";
  ::chmod(keyFile.c_str(), 0644);
  return ok;
}

}  // namespace kv::test
