// The one place where the sample setup touches the registry stand-in (HKEY_LOCAL_MACHINE);
// $KV_REGISTRY_ROOT moves the store, as everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace kv::sample {

bool RegWriteMachineString(const std::wstring& subkey, const std::wstring& name, const std::wstring& value);
bool RegWriteMachineDword(const std::wstring& subkey, const std::wstring& name, std::uint32_t value);
bool RegReadMachineString(const std::wstring& subkey, const std::wstring& name, std::wstring& out);
bool RegReadMachineDword(const std::wstring& subkey, const std::wstring& name, std::uint32_t& out);
bool RegDeleteMachineKey(const std::wstring& subkey);

std::string ToUtf8(const std::wstring& w);
std::wstring FromUtf8(const std::string& s);

}  // namespace kv::sample
