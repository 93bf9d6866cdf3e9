// The install worker and the asynchronous product query: the threads that do the installer's job
// once the window is up. Both reach the window only through IInstallWindow.
#pragma once

#include <cstdint>
#include <string>

#include "install/install_window.h"

namespace kv::install {

// The install worker (InstallUIMainWnd::InstallThreadFunc): makes sure a product description is
// loaded, downloads the package (four attempts at most) and the sub-programs of a toolkit build,
// verifies the package by MD5 and embedded signature, runs the product installer with its wait
// limit, hands the language over and finishes. Every effect on the window is a posted message.
// Returns 1 on the success ends, -1 on every other end. Runs on its own thread; one at a time.
int InstallThreadFunc(IInstallWindow& window);

// The asynchronous product query (InstallUIMainWnd::AsyncGetCbsInfoThreadFunc): queries, then
// parses unless the install has started by then (" GetDownloaderInfo(Async) abandon"). Returns 0.
int AsyncGetCbsInfoThreadFunc(IInstallWindow& window);

// The window's download progress operation: the bar share of the package being downloaded, the
// first total as the package size ("PackageSize" event), and UM_PROGRESS with the percentage.
void OnDownloadProgress(IInstallWindow& window, std::int64_t done, std::int64_t total);

// The duration bucket of a download: "0s", else "[a~bs]" by tens of seconds (7 and 10 give
// "[1~10s]", 11 gives "[11~20s]").
std::string DurationBucket(std::int64_t seconds);

// The exception report's kinds and its form body. Every value of the form is percent-encoded, so a
// URL carrying "&" or "=" cannot add or change a field.
enum class ExceptionKind { TooManyRedirects, Md5AndHash, Md5, Hash };
std::string ExceptionReportBody(ExceptionKind kind, int pid, int loadSource, const std::string& queryUrl,
                                const std::string& usedUrl);
// POSTs the body to the exception-report endpoint; the libcurl result (0 = sent).
int SendExceptionReport(const std::string& body, std::string& response);

}  // namespace kv::install
