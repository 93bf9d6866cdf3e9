/*
 * Reports and records a firewall exception without touching any packet filter. A value named by
 * the executable path, under one fixed registry-store key, holds the rule name, and only that
 * exact name counts as enabled.
 */
#include "platform/firewall.h"

#include "platform/registry.h"
#include "util/text.h"

#include <cstdio>

namespace FuntionImpl {
namespace {
// Where the stand-in remembers its registrations: one value per executable path.
const std::wstring kAuthorizedApplicationsKey = L"SOFTWARE\\Kestravian\\FirewallStandIn\\AuthorizedApplications";
}  // namespace

int AddFirewallException(const std::wstring& exePath) {
  using kv::platform::RegRoot;
  const std::string path = FuntionImpl::WideToUtf8(exePath);
  const std::wstring rule = FuntionImpl::Utf8ToWide(kFirewallRuleName);
  std::wstring registered;
  // A value that holds some other rule name counts as not registered and is overwritten with the
  // current name.
  if (kv::platform::RegistryReadString(RegRoot::LocalMachine, kAuthorizedApplicationsKey, exePath, registered) &&
      registered == rule) {
    std::printf("Authorized application %s is enabled in the firewall.\n", path.c_str());
  } else {
    std::printf(
        "Authorized application %s is disabled in the firewall.\n"
        "This system has no per-application firewall, so nothing is changed; the rule would be \"%s\", "
        "enabled for all addresses.\n",
        path.c_str(), kFirewallRuleName);
    if (kv::platform::RegistryWriteString(RegRoot::LocalMachine, kAuthorizedApplicationsKey, exePath, rule)) {
      std::printf("Authorized application %s is now enabled in the firewall (recorded by the stand-in only).\n",
                  path.c_str());
    } else {
      std::printf("Add failed: the stand-in could not record %s\n", path.c_str());
    }
  }
  std::fflush(stdout);
  // Returns 0 whether or not the record was written, so callers learn the outcome only from
  // standard output.
  return 0;
}

}  // namespace FuntionImpl
