// The one place where the sample setup touches the registry stand-in (HKEY_LOCAL_MACHINE).
//
// It uses the project's registry store when it is part of the build; until then it keeps the
// values in a small INI file under $KV_REGISTRY_ROOT, so the setup and its tests can run already.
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
