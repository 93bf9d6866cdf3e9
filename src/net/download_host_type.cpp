// The download-host kind of a URL, for the install worker's telemetry.
#include "net/download_host.h"

namespace kv::net {

// Becomes CConfigure::GetDownloadHostType once the configuration object is in the tree.
int GetDownloadHostType(std::wstring url) { return ClassifyDownloadHost(url); }

}  // namespace kv::net
