// A small file-backed registry: two hives (local machine, current user), keys addressed by
// "\"-separated paths, named values of three types (string, 32-bit number, list of strings).
//
// Where the hives live:
//   - KV_REGISTRY_ROOT, when set and not empty, holds both hives (tests always set it);
//   - otherwise CurrentUser lives in $XDG_CONFIG_HOME/kestravian-registry (~/.config/... when unset),
//     and LocalMachine in /var/lib/kestravian-registry when the process runs as root, else in the
//     user's folder beside CurrentUser (an unprivileged user has no machine-wide store to write).
// Each hive is one JSON file ("HKEY_LOCAL_MACHINE.json", "HKEY_CURRENT_USER.json") with a lock file
// beside it ("<file>.lock"). The folder is made 0700, except the system folder, which is 0755 like
// the machine hive it stands for (readable by all, writable by root).
//
// Like the Windows registry, key paths and value names compare case-insensitively (Unicode simple
// case folding) and keep the case they were first written with. Repeated or surrounding "\" in a
// key path are ignored; an empty path is the hive's root. Writing a value creates its key and,
// implicitly, every parent key.
//
// Durability and concurrency: every change is a read-modify-write of the whole hive under an
// exclusive advisory lock (flock on the lock file), written to a temporary file, flushed to disk,
// renamed over the hive and the folder flushed. Writers in several threads or processes therefore
// lose nothing, and a process killed at any moment leaves either the old or the new hive. Readers
// take no lock: a rename is atomic, so they see one complete hive or the other.
// A hive that cannot be parsed is renamed to "<file>.damaged-<time>-<pid>" with a log line and the
// store starts afresh; the damaged bytes are never overwritten.
//
// All functions are thread-safe, return false on failure and never throw. Outputs are left
// unchanged on failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::platform {

enum class RegRoot { LocalMachine, CurrentUser };

// The file that holds the hive (for diagnostics and tests).
std::string RegistryHiveFile(RegRoot root);

// A string value (REG_SZ). False when the key or value is missing or the value is of another type.
bool RegistryReadString(RegRoot root, const std::wstring& subkey, const std::wstring& name, std::wstring& out);
bool RegistryWriteString(RegRoot root, const std::wstring& subkey, const std::wstring& name, const std::wstring& value);

// A 32-bit number (REG_DWORD).
bool RegistryReadDword(RegRoot root, const std::wstring& subkey, const std::wstring& name, std::uint32_t& out);
bool RegistryWriteDword(RegRoot root, const std::wstring& subkey, const std::wstring& name, std::uint32_t value);

// A list of strings (REG_MULTI_SZ), in order. A stored list holds no empty strings: on Windows an
// empty string ends the list, so writing one fails rather than silently cutting the list short.
bool RegistryReadMultiString(RegRoot root, const std::wstring& subkey, const std::wstring& name,
                             std::vector<std::wstring>& out);
bool RegistryWriteMultiString(RegRoot root, const std::wstring& subkey, const std::wstring& name,
                              const std::vector<std::wstring>& values);

// Removes one value. False when it did not exist or the hive could not be written.
bool RegistryDeleteValue(RegRoot root, const std::wstring& subkey, const std::wstring& name);

// Removes a key with all its values and subkeys. False when nothing was there, for the hive's root,
// or when the hive could not be written.
bool RegistryDeleteKey(RegRoot root, const std::wstring& subkey);

// True when the key exists (it was created, holds values, or has subkeys). The root always exists,
// and so do the keys every machine has, with their parents, even in an empty store:
// LocalMachine "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall" and
// "SYSTEM\CurrentControlSet\Control\Session Manager"; CurrentUser "SOFTWARE".
bool RegistryKeyExists(RegRoot root, const std::wstring& subkey);

// Creates the key (and implicitly its parents) when missing. True when it exists afterwards.
bool RegistryCreateKey(RegRoot root, const std::wstring& subkey);

}  // namespace kv::platform

namespace FuntionImpl {

// Reads a string value the way the installer always did: through a 260-byte buffer of UTF-16 text
// with its terminating null. A value that does not fit (more than 129 UTF-16 units), a missing key
// or value, or a value of another type gives the empty text. The text ends at an embedded null.
std::wstring RegReadString(kv::platform::RegRoot root, const std::wstring& subkey, const std::wstring& valueName);

// Creates or opens the key and writes the data as a string value. True on success.
bool RegWriteString(kv::platform::RegRoot root, const std::wstring& subkey, const std::wstring& valueName,
                    const std::wstring& data);

}  // namespace FuntionImpl
