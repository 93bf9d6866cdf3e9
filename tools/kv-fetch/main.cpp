// kv-fetch: one supervised segmented download from the command line.
//
//   kv-fetch [--md5 HEX] [--signature] [--check-readers 1|2] [--no-progress-ms N] [--cacert FILE] URL OUTPUT
//
// --cacert adds FILE (PEM certificates) to the trusted CAs, as "[Security] CaBundle" does for the
// installer.
//
// --signature also checks the embedded signature (trust anchor: [Security] SignatureAnchor of the
// kv_settings.ini beside kv-fetch); --check-readers sets the threads that check the file while it
// downloads (the default follows the processors).
//
// Exit status: 0 when the download succeeded (and the MD5 matched when --md5 was given, and the
// signature verified with --signature), the engine's result code for any other result (7 when the
// output's folder does not exist), 20 when the MD5 does not match, 21 when the signature does not
// verify, 2 for bad usage.
// Progress (at most twice a second) and the diagnostic log go to standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "download/download_impl.h"
#include "download/downloader.h"
#include "net/tls_settings.h"
#include "platform/positional_file.h"
#include "util/log.h"

namespace {

class StderrProgress : public IDownloadProgress {
 public:
  void OnDownloadProgress(std::int64_t done, std::int64_t total) override {
    auto now = std::chrono::steady_clock::now();
    if (done != total && now - m_last < std::chrono::milliseconds(500)) return;
    m_last = now;
    double percent = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0;
    std::fprintf(stderr, "kv-fetch: %s / %s (%.1f%%)\n", CDownloader::formatSize(done).c_str(),
                 CDownloader::formatSize(total).c_str(), percent);
  }

 private:
  std::chrono::steady_clock::time_point m_last{};
};

int Usage() {
  std::fprintf(stderr,
               "usage: kv-fetch [--md5 HEX] [--signature] [--check-readers 1|2] [--no-progress-ms N] [--cacert FILE] URL"
               " OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string md5, url, output, caBundle;
  long long noProgressMs = -1;
  int readers = 0;
  bool signature = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--md5" && i + 1 < argc) {
      md5 = argv[++i];
      std::transform(md5.begin(), md5.end(), md5.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    } else if (arg == "--no-progress-ms" && i + 1 < argc) {
      char* end = nullptr;
      noProgressMs = std::strtoll(argv[++i], &end, 10);
      if (*end != '\0' || noProgressMs <= 0) return Usage();
    } else if (arg == "--cacert" && i + 1 < argc) {
      caBundle = argv[++i];
      std::error_code ec;
      if (!std::filesystem::is_regular_file(caBundle, ec)) {
        std::fprintf(stderr, "kv-fetch: the CA file \"%s\" is not a readable file\n", caBundle.c_str());
        return 2;
      }
    } else if (arg == "--signature") {
      signature = true;
    } else if (arg == "--check-readers" && i + 1 < argc) {
      const std::string n = argv[++i];
      if (n != "1" && n != "2") return Usage();
      readers = n == "1" ? 1 : 2;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Usage();
    } else if (url.empty()) {
      url = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (url.empty() || output.empty()) return Usage();
  {
    // The engine would only fail later, when its data cannot be made durable; name the cause now.
    std::filesystem::path folder = std::filesystem::path(output).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      std::fprintf(stderr, std::filesystem::exists(folder, ec) ? "kv-fetch: the output folder \"%s\" is not a folder\n"
                                                               : "kv-fetch: the output folder \"%s\" does not exist\n",
                   folder.c_str());
      return ERROR_CODE_FILE_NOT_OPENED;
    }
  }

  // The log writes its lines to the console stream; here that stream is standard error, so that
  // standard output stays free for callers and every line is formatted once.
  std::cout.rdbuf(std::cerr.rdbuf());
  kv::util::ConfigureConsoleLogger();
  // A write beyond a file-size limit is then an ordinary write error the engine reports.
  kv::platform::IgnoreFileSizeSignal();

  if (!caBundle.empty()) kv::net::SetCaBundleForProcess(caBundle);

  StderrProgress progress;
  CDownLoadImpl impl;
  impl.m_pWnd = &progress;
  if (noProgressMs > 0) impl.m_settings.noProgressMs = noProgressMs;
  if (readers > 0) impl.m_streamSettings.readers = readers;
  std::string cdnSummary;
  int result = impl.SuperDownloadFile(kv::download::FromUtf8(url).c_str(), kv::download::FromUtf8(output).c_str(),
                                      cdnSummary, false, false);
  if (!cdnSummary.empty()) std::fprintf(stderr, "kv-fetch: CDN %s\n", cdnSummary.c_str());
  if (result != ERROR_CODE_SUCCESS) {
    std::fprintf(stderr, "kv-fetch: download failed with result %d\n", result);
    return result;
  }
  if (!md5.empty() &&
      impl.checkMD5(kv::download::FromUtf8(output), kv::download::FromUtf8(md5), L"", L"") != 1) {
    std::fprintf(stderr, "kv-fetch: MD5 mismatch\n");
    return 20;
  }
  if (signature && !impl.verifyEmbeddedSignature(kv::download::FromUtf8(output))) {
    std::fprintf(stderr, "kv-fetch: the signature does not verify\n");
    return 21;
  }
  return 0;
}
