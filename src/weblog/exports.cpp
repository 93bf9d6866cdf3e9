// The three C functions of the reporting library.
#include "weblog/iweblog.h"
#include "weblog/web_log.h"

#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

std::mutex g_nsisMutex;
// The client of the latest NSISLog call. Each call's client lives as long as its thread needs it
// and then, like this one, until the process ends; never freed at exit, so a line still being sent
// during exit cannot lose its object.
std::shared_ptr<WebLog>* g_latestNsisClient = new std::shared_ptr<WebLog>();

}  // namespace

extern "C" {

IWebLog* CreateExportObj(void) { return new (std::nothrow) WebLog(); }

void DestroyExportObj(IWebLog* obj) { delete obj; }

int NSISLog(int opId, int softwareId, int languageId, int siteId) {
  std::shared_ptr<WebLog> client(new (std::nothrow) WebLog());
  if (!client) return 0;
  {
    std::lock_guard<std::mutex> lock(g_nsisMutex);
    *g_latestNsisClient = client;
  }
  try {
    std::thread([client, opId, softwareId, languageId, siteId] {
      bool identified = false;
      for (int attempt = 0; attempt < 3 && !identified; ++attempt) {
        const char* guid = nullptr;
        const char* userId = nullptr;
        identified = client->InitUserIdentity(&guid, &userId) == 0;
      }
      if (!identified) return;
      client->SendUserLog(opId, 1, "", softwareId, languageId, siteId, "", "", 0, 0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the line is not sent, as with any other failure of this call.
  }
  return 0;
}

}  // extern "C"
