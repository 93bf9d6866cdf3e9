/*
 * Answers whether the machine looks connected. It checks the interface list first, and reads the
 * kernel's routing table only when that list finds nothing or cannot be read.
 */
#include "platform/network_state.h"

#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <sstream>
#include <string>

namespace kv::platform {

namespace {

bool HasDefaultRoute() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    // An all-zero destination marks the default route. Rows whose interface is lo are skipped, and
    // an unreadable file gives false.
    if (fields >> iface >> destination && destination == "00000000" && iface != "lo") return true;
  }
  return false;
}

}  // namespace

bool IsNetworkAlive() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    bool found = false;
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
      if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
      int family = it->ifa_addr->sa_family;
      // The first up, non-loopback interface with an IPv4 or IPv6 address ends the loop.
      found = family == AF_INET || family == AF_INET6;
    }
    ::freeifaddrs(list);
    if (found) return true;
  }
  return HasDefaultRoute();
}

}  // namespace kv::platform
