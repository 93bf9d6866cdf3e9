// The reporting client's interface, and the three C functions the reporting library exports.
//
// A program that loads the library (dlopen, or by linking it) needs no knowledge of the client's
// class: CreateExportObj hands out an IWebLog*, DestroyExportObj takes it back, and NSISLog sends
// one line of the legacy user log on a thread of its own.
#pragma once

#ifdef __cplusplus

// The operations of the reporting client that the installer uses, in the order of the interface.
// Texts are UTF-8, NUL-terminated; a null pointer counts as an empty text.
class IWebLog {
 public:
  // One line of the legacy user log: 1 when the log service answered with a non-empty body, 0 when
  // it answered with an empty one or the request failed, -1 when the call was rejected (op 0,
  // software id 0, or no user identity yet).
  virtual int SendUserLog(int op, int result, const char* resultData, int softwareId, int languageId, int siteId,
                          const char* curVersion, const char* regEmail, int activityId, int versionId) = 0;
  // Establishes the user's identity with the log service; returns 0 and points both out-parameters
  // at the object's user GUID and user id (valid while the object lives; either may be empty).
  virtual int InitUserIdentity(const char** guid, const char** userId) = 0;
  // Posts one funnel document to the analytics collector: 0 on HTTP 200, a libcurl code when the
  // request failed, else the HTTP status minus 200.
  virtual int SoftDataReport(const char* jsonStr) = 0;
  // Sends one GA4 hit whose query the caller prepared: 0 on HTTP 204, -1 for another status, -3
  // when the request failed, -2 for an empty query.
  virtual int SendGA4(const char* query) = 0;

  virtual ~IWebLog() = default;
};

extern "C" {
#else
typedef struct IWebLog IWebLog;
#endif

#if defined(__GNUC__)
#define KV_WEBLOG_EXPORT __attribute__((visibility("default")))
#else
#define KV_WEBLOG_EXPORT
#endif

// A new reporting client (its working folder is the current directory at this moment), or null.
KV_WEBLOG_EXPORT IWebLog* CreateExportObj(void);
// Destroys a client made by CreateExportObj; null does nothing.
KV_WEBLOG_EXPORT void DestroyExportObj(IWebLog* obj);
// Returns 0 at once; a detached thread establishes the identity and sends one user-log line.
KV_WEBLOG_EXPORT int NSISLog(int opId, int softwareId, int languageId, int siteId);

#ifdef __cplusplus
}
#endif
