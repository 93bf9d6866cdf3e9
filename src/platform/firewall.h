// The installer's firewall exception. This system has no per-application firewall (packet
// filters such as nftables work on ports and addresses, not programs), so the stand-in only says
// so on standard output and remembers, in the registry store, that the executable was registered;
// a later run then reports it as already enabled and adds nothing.
#pragma once

#include <string>

namespace FuntionImpl {

// The name the executable is registered under.
inline constexpr const char* kFirewallRuleName = "Kestravian_steup1.0.0.1";

// Registers `exePath` as an enabled authorised application. Returns 0 (the stand-in can always be
// queried); what happened is printed to standard output.
int AddFirewallException(const std::wstring& exePath);

}  // namespace FuntionImpl
