// Where this machine keeps the certificates it trusts. A libcurl or OpenSSL built elsewhere knows
// only the paths of the machine it was built on, so the installer looks for the store itself, in
// the usual places of the common distributions, for HTTPS and for package signatures alike.
#pragma once

#include <string>
#include <vector>

namespace kv::platform {

// The system trust store: a PEM bundle file and a folder of certificates (either may be empty
// when none was found).
struct SystemTrustStore {
  std::string bundleFile;
  std::string certDir;

  bool Empty() const { return bundleFile.empty() && certDir.empty(); }
};

// The bundle files, in the order tried: Debian/Ubuntu/Arch, Fedora/RHEL, openSUSE and older or
// smaller layouts. Absolute paths.
const std::vector<std::string>& TrustBundleCandidates();
// The certificate folders, in the order tried.
const std::vector<std::string>& TrustDirCandidates();

// The first candidate bundle that is a readable, non-empty regular file and the first candidate
// folder that exists, each looked up under `root` ("" for the machine itself, a folder to inspect
// another layout). For the machine itself the compiled-in defaults of the loaded OpenSSL are the
// last candidates. SSL_CERT_FILE and SSL_CERT_DIR are deliberately not read: a variable must not
// be able to add a trust anchor for package signatures.
SystemTrustStore FindSystemTrustStore(const std::string& root);

// The store of this machine.
SystemTrustStore FindSystemTrustStore();

// One line for logs: "bundle FILE, folder DIR", or "none found".
std::string DescribeTrustStore(const SystemTrustStore& store);

}  // namespace kv::platform
