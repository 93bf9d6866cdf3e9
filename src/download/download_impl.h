// The download engine's entry points for the install flow: one supervised download of one URL
// into one local file, and the MD5 check of the result.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "download/engine_settings.h"
#include "download/stream_check.h"

class CDownLoadImpl {
 public:
  CDownLoadImpl();

  // Downloads `url` into `localPath` (resuming from "<localPath>.xml" when it still matches the
  // remote file) and watches it: an EnumErrorCode, 1 on success. `cdnSummary` receives the CDN
  // summary of the ranges on every return; `report` sends the probe summary event; `checkMinSize`
  // makes a finished file below 1 MiB a failure (15). Blocks until the download has ended.
  int SuperDownloadFile(const wchar_t* url, const wchar_t* localPath, std::string& cdnSummary, bool report,
                        bool checkMinSize);

  // 1 when the file's MD5 equals `md5` or `md5Extra`, else 0. With a non-empty `cacheKey` it also
  // writes "<filePath>.db" = key + "###" + the file's MD5.
  int checkMD5(std::wstring filePath, std::wstring md5, std::wstring md5Extra, std::wstring cacheKey);

  // The MD5 of a file (32 lower-case hexadecimal digits; a file that cannot be opened hashes as
  // empty input), taken while this object downloaded it when the file is unchanged since.
  std::string fileMd5Hex(const std::wstring& filePath);

  // The embedded-signature check of a file this object downloaded (FuntionImpl::
  // VerifyEmbeddedSignature, with its log lines): true only for a valid signature.
  bool verifyEmbeddedSignature(const std::wstring& filePath);

  // The number of download workers for this machine: processors × 8 / 5, at least 4.
  static int workerCount(unsigned processors);

  // Receives progress; null reports nothing. Not owned.
  IDownloadProgress* m_pWnd = nullptr;
  // Limits, clock and network check; tests shorten them.
  kv::download::EngineSettings m_settings;
  // The checks done while downloading; tests inject faults.
  kv::download::StreamSettings m_streamSettings;

 private:
  // What was hashed while each file downloaded (by local path), for checkMD5 and the signature
  // check; both read the file again when there is nothing usable here.
  std::map<std::string, std::shared_ptr<kv::download::StreamedChecks>> m_streamed;
};

namespace kv::download {

// MD5 of a file as 32 lower-case hexadecimal digits, read in 1 MiB blocks; a file that cannot be
// opened hashes as empty input.
std::string FileMd5Hex(const std::string& path);

// UTF-8 <-> wide text.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace kv::download
