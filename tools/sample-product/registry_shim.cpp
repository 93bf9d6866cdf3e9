/*
 * Wraps the platform registry calls with the root fixed to LocalMachine for the sample setup.
 * Subkey, name and value pass through unchanged and each call returns the platform call's success
 * flag. It also forwards UTF-8 and wide conversions to the text helpers.
 */
#include "registry_shim.h"

#include "platform/registry.h"
#include "util/text.h"

namespace kv::sample {

using kv::platform::RegRoot;

std::string ToUtf8(const std::wstring& w) { return FuntionImpl::WideToUtf8(w); }
std::wstring FromUtf8(const std::string& s) { return FuntionImpl::Utf8ToWide(s); }

bool RegWriteMachineString(const std::wstring& subkey, const std::wstring& name, const std::wstring& value) {
  return kv::platform::RegistryWriteString(RegRoot::LocalMachine, subkey, name, value);
}
bool RegWriteMachineDword(const std::wstring& subkey, const std::wstring& name, std::uint32_t value) {
  return kv::platform::RegistryWriteDword(RegRoot::LocalMachine, subkey, name, value);
}
bool RegReadMachineString(const std::wstring& subkey, const std::wstring& name, std::wstring& out) {
  return kv::platform::RegistryReadString(RegRoot::LocalMachine, subkey, name, out);
}
bool RegReadMachineDword(const std::wstring& subkey, const std::wstring& name, std::uint32_t& out) {
  return kv::platform::RegistryReadDword(RegRoot::LocalMachine, subkey, name, out);
}
// Deletes the given subkey under the machine root. The sample's uninstaller uses it to remove the
// uninstall entry.
bool RegDeleteMachineKey(const std::wstring& subkey) {
  return kv::platform::RegistryDeleteKey(RegRoot::LocalMachine, subkey);
}

}  // namespace kv::sample
