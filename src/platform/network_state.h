// Whether the machine has a network connection at all (the stand-in for the system's
// "network alive" query).
#pragma once

namespace kv::platform {

// True when a non-loopback interface is up and has an address, or a default route exists.
bool IsNetworkAlive();

}  // namespace kv::platform
