#include "platform/trust_store.h"

#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

const std::vector<std::string>& TrustBundleCandidates() {
  static const std::vector<std::string> kBundles = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL (the extracted source)
      "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
      "/var/lib/ca-certificates/ca-bundle.pem",             // openSUSE (the generated source)
      "/etc/ca-certificates/extracted/tls-ca-bundle.pem",   // Arch (the extracted source)
      "/etc/pki/tls/cacert.pem",                            // OpenELEC
      "/etc/ssl/cert.pem",                                  // Alpine, Void, macOS-like layouts
  };
  return kBundles;
}

const std::vector<std::string>& TrustDirCandidates() {
  // Fedora's /etc/ssl/certs is a link to its folder without hash names, so the hashed folder
  // of Fedora comes first.
  static const std::vector<std::string> kDirs = {
      "/etc/pki/ca-trust/extracted/pem/directory-hash",  // Fedora, RHEL (hashed)
      "/etc/ssl/certs",                                  // Debian, Ubuntu, Arch, openSUSE (hashed)
      "/etc/pki/tls/certs",                              // Fedora, RHEL
      "/var/lib/ca-certificates/openssl",                // openSUSE
  };
  return kDirs;
}

namespace {

bool IsUsableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && access(path.c_str(), R_OK) == 0;
}

bool IsUsableDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), R_OK | X_OK) == 0;
}

}  // namespace

SystemTrustStore FindSystemTrustStore(const std::string& root) {
  std::vector<std::string> bundles;
  std::vector<std::string> dirs;
  for (const std::string& path : TrustBundleCandidates()) bundles.push_back(root + path);
  for (const std::string& path : TrustDirCandidates()) dirs.push_back(root + path);
  // The loaded OpenSSL's own defaults come last: right for the distribution's OpenSSL, though
  // not for one built elsewhere.
  if (root.empty()) {
    bundles.push_back(X509_get_default_cert_file());
    dirs.push_back(X509_get_default_cert_dir());
  }

  SystemTrustStore store;
  for (const std::string& path : bundles) {
    if (IsUsableFile(path)) {
      store.bundleFile = path;
      break;
    }
  }
  for (const std::string& path : dirs) {
    if (IsUsableDir(path)) {
      store.certDir = path;
      break;
    }
  }
  return store;
}

SystemTrustStore FindSystemTrustStore() { return FindSystemTrustStore(""); }

std::string DescribeTrustStore(const SystemTrustStore& store) {
  if (store.Empty()) return "none found";
  std::string text;
  if (!store.bundleFile.empty()) text = "bundle " + store.bundleFile;
  if (!store.certDir.empty()) text += (text.empty() ? "folder " : ", folder ") + store.certDir;
  return text;
}

}  // namespace kv::platform
