// Runs Debian's nginx for one test: a foreground child process with its own prefix, config and
// logs in a private temporary folder, listening on free ports of 127.0.0.1 only.
//
//   kv::test::NginxServer nginx(2);                      // two ports
//   nginx.WriteFile("www/pkg.exe", bytes);
//   ASSERT_TRUE(nginx.Start("server { listen 127.0.0.1:{{port0}}; root {{dir}}/www; }"))
//       << nginx.Error();
//   ... "http://127.0.0.1:" + std::to_string(nginx.Port(0)) + "/pkg.exe" ...
//   nginx.Requests();                                    // the access log, one entry per request
//
// The text given to Start is the body of the config's http block; "{{dir}}" stands for the
// folder, "{{portN}}" for the N-th port. Every request is logged as "METHOD RANGE STATUS URI PROTOCOL"
// (RANGE "-" when none). The server is stopped (TERM, then KILL after a bound) by the destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::test {

// One request as nginx logged it.
struct NginxRequest {
  std::string method;
  std::string range;  // the Range header, "-" when absent
  int status = 0;
  std::string uri;
  std::string protocol;  // "HTTP/1.1", "HTTP/2.0"
};

class NginxServer {
 public:
  explicit NginxServer(int ports = 1, int startTimeoutMs = 10000);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Writes the config and starts nginx; true once every port accepts connections. A port taken
  // by someone else meanwhile is replaced and the start tried again (a few times).
  bool Start(const std::string& httpBlockBody);
  void Stop();
  const std::string& Error() const { return m_error; }

  int Port(int index = 0) const { return m_ports.at(static_cast<std::size_t>(index)); }
  const std::string& Dir() const { return m_dir; }
  // Writes `bytes` to Dir()/relative (folders created), readable by nginx's workers.
  bool WriteFile(const std::string& relative, const std::string& bytes) const;
  std::vector<NginxRequest> Requests() const;

  // A self-signed certificate for 127.0.0.1 (made with the openssl tool): paths of the
  // certificate and its key in Dir(); the certificate is also the CA file for clients.
  bool MakeCertificate(std::string& certFile, std::string& keyFile);

 private:
  bool PickPorts();
  bool WaitForPorts();

  int m_portCount;
  int m_startTimeoutMs;
  std::string m_dir;
  std::string m_error;
  std::vector<int> m_ports;
  pid_t m_pid = -1;
};

}  // namespace kv::test
