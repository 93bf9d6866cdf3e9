#include "registry_shim.h"

#if __has_include("platform/registry.h")
#include "platform/registry.h"
#define KV_SAMPLE_HAVE_REGISTRY 1
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#endif

namespace kv::sample {

std::string ToUtf8(const std::wstring& w) {
  std::string out;
  for (wchar_t wc : w) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring FromUtf8(const std::string& s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    std::uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

#ifdef KV_SAMPLE_HAVE_REGISTRY
using kv::platform::RegRoot;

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
bool RegDeleteMachineKey(const std::wstring& subkey) {
  return kv::platform::RegistryDeleteKey(RegRoot::LocalMachine, subkey);
}
#else
// Interim store: "[subkey]" sections with "name=s:value" or "name=d:number" lines in
// $KV_REGISTRY_ROOT/HKLM.interim.ini, rewritten whole under an flock, via a temporary file.
namespace {
using Store = std::map<std::string, std::map<std::string, std::string>>;

std::string StorePath() {
  const char* root = std::getenv("KV_REGISTRY_ROOT");
  std::string dir = root && *root ? root : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.local/share/kv-registry";
  ::mkdir(dir.c_str(), 0755);
  return dir + "/HKLM.interim.ini";
}

Store Load(const std::string& path) {
  Store s;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const auto eq = line.find('='); eq != std::string::npos && !section.empty()) {
      s[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return s;
}

bool Save(const std::string& path, const Store& s) {
  std::ostringstream os;
  for (const auto& [section, values] : s) {
    os << '[' << section << "]\n";
    for (const auto& [k, v] : values) os << k << '=' << v << '\n';
  }
  const std::string text = os.str();
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

template <typename F>
bool Locked(F f) {
  const std::string path = StorePath();
  const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return false;
  ::flock(lock, LOCK_EX);
  const bool ok = f(path);
  ::close(lock);
  return ok;
}

bool Put(const std::wstring& subkey, const std::wstring& name, const std::string& encoded) {
  return Locked([&](const std::string& path) {
    Store s = Load(path);
    s[ToUtf8(subkey)][ToUtf8(name)] = encoded;
    return Save(path, s);
  });
}

bool Get(const std::wstring& subkey, const std::wstring& name, std::string& encoded) {
  return Locked([&](const std::string& path) {
    const Store s = Load(path);
    const auto sec = s.find(ToUtf8(subkey));
    if (sec == s.end()) return false;
    const auto it = sec->second.find(ToUtf8(name));
    if (it == sec->second.end()) return false;
    encoded = it->second;
    return true;
  });
}
}  // namespace

bool RegWriteMachineString(const std::wstring& subkey, const std::wstring& name, const std::wstring& value) {
  return Put(subkey, name, "s:" + ToUtf8(value));
}
bool RegWriteMachineDword(const std::wstring& subkey, const std::wstring& name, std::uint32_t value) {
  return Put(subkey, name, "d:" + std::to_string(value));
}
bool RegReadMachineString(const std::wstring& subkey, const std::wstring& name, std::wstring& out) {
  std::string v;
  if (!Get(subkey, name, v) || v.rfind("s:", 0) != 0) return false;
  out = FromUtf8(v.substr(2));
  return true;
}
bool RegReadMachineDword(const std::wstring& subkey, const std::wstring& name, std::uint32_t& out) {
  std::string v;
  if (!Get(subkey, name, v) || v.rfind("d:", 0) != 0) return false;
  out = static_cast<std::uint32_t>(std::stoul(v.substr(2)));
  return true;
}
bool RegDeleteMachineKey(const std::wstring& subkey) {
  return Locked([&](const std::string& path) {
    Store s = Load(path);
    s.erase(ToUtf8(subkey));
    return Save(path, s);
  });
}
#endif

}  // namespace kv::sample
