// WebLog: the maker's reporting client. It wraps funnel documents into the collector's "2.0"
// format and posts them, sends GA4 hits, establishes the user's identity with the log service,
// and sends lines of the legacy user log.
//
// Threading: SoftDataReport and SendGA4 may run on several threads at once (the session id and
// the uid are made once under a lock; the GA4 client keeps each thread's last status).
// InitUserIdentity and SendUserLog run on one thread per object.
#pragma once

#include "weblog/curl_http_client.h"
#include "weblog/iweblog.h"

#include <chrono>
#include <mutex>
#include <string>

namespace kv::weblog {

// Machine facts behind the uid and the GA4 client id. They are read below a root folder that
// tests move ("" is the real "/").
void SetHostRootForTesting(const std::string& root);
// The machine's stable id: /etc/machine-id (else /var/lib/dbus/machine-id), blanks trimmed.
std::string MachineId();
// The hardware address of the adapter that carries the default route (else the first physical
// adapter with a 6-byte address, "lo" and virtual adapters left out) as 12 upper-case hex digits;
// empty when there is none.
std::string AdapterMac();
// The GA4 client id: the first 32 bits of the machine id as "%X", then AdapterMac().
std::string Ga4ClientId();
// The collector uid: the MD5 of the machine id as 32 lower-case hex digits; empty without one.
std::string CollectorUid();
// A new random GUID in the given printf form (16 bytes: one 32-bit, two 16-bit, eight 8-bit parts).
std::string NewGuid(const char* format);
// The process-wide session id (made once).
std::string SessionId();

// The collector document for one funnel input (a JSON text); exposed for tests.
std::string CollectorDocument(const std::string& jsonStr, const std::string& uid, const std::string& sessionId,
                              const std::string& osVersion, long long timestamp);

}  // namespace kv::weblog

class WebLog : public IWebLog {
 public:
  WebLog();

  int SendUserLog(int op, int result, const char* resultData, int softwareId, int languageId, int siteId,
                  const char* curVersion, const char* regEmail, int activityId, int versionId) override;
  int InitUserIdentity(const char** guid, const char** userId) override;
  int SoftDataReport(const char* jsonStr) override;
  int SendGA4(const char* query) override;

  const std::string& LogServiceBase() const { return m_logServiceBase; }
  const std::string& Country() const { return m_country; }
  const std::string& City() const { return m_city; }
  const std::string& PublicIp() const { return m_publicIp; }

 private:
  std::string SwitchFile(const char* name) const;
  std::string ProxyFromFile() const;
  void LookupGeolocation();

  std::string m_workingFolder;  // with a trailing "/"
  std::chrono::steady_clock::time_point m_created;
  std::string m_logServiceBase;
  std::string m_userGuid;
  std::string m_userId;
  std::string m_publicIp;
  std::string m_country;
  std::string m_city;
  unsigned m_useTime = 0;
  std::mutex m_uidMutex;
  std::string m_uid;
  CurlHttpClient m_ga4Client;
};
