// The download-host kind of a URL, for the install worker's telemetry.
#include "config/configure.h"
#include "net/download_host.h"

int CConfigure::GetDownloadHostType(std::wstring url) const { return kv::net::ClassifyDownloadHost(url); }
