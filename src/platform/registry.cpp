#include "platform/registry.h"

#include "platform/file_lock.h"
#include "platform/utf8_text.h"
#include "util/log.h"

#include <json/json.h>

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace kv::platform {
namespace {

constexpr const char* kFormatName = "kestravian-registry";
constexpr int kFormatVersion = 1;
// A hive is a few kilobytes; anything far larger is not ours.
constexpr off_t kMaxHiveBytes = 64 * 1024 * 1024;

enum class ValueType { String, Dword, MultiString };

struct Value {
  std::wstring name;  // as first written
  ValueType type = ValueType::String;
  std::wstring text;
  std::uint32_t number = 0;
  std::vector<std::wstring> list;
};

struct Key {
  std::wstring path;                    // as first written, normalised
  std::map<std::wstring, Value> values;  // folded name -> value
};

using Hive = std::map<std::wstring, Key>;  // folded path -> key

// ---- names -------------------------------------------------------------------------------------

locale_t FoldLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

std::wstring Fold(const std::wstring& text) {
  std::wstring out(text);
  const locale_t loc = FoldLocale();
  for (wchar_t& c : out) {
    if (loc != static_cast<locale_t>(nullptr)) {
      c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc));
    } else if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - L'a' + L'A');
    }
  }
  return out;
}

// "\A\\B\" -> "A\B": empty components carry no meaning.
std::wstring NormaliseKeyPath(const std::wstring& subkey) {
  std::wstring out;
  std::size_t i = 0;
  while (i < subkey.size()) {
    const std::size_t next = subkey.find(L'\\', i);
    const std::size_t end = next == std::wstring::npos ? subkey.size() : next;
    if (end > i) {
      if (!out.empty()) out.push_back(L'\\');
      out.append(subkey, i, end - i);
    }
    i = end + 1;
  }
  return out;
}

// ---- where the hives live ----------------------------------------------------------------------

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string UserConfigDir() {
  std::string base = EnvOrEmpty("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') {
    std::string home = EnvOrEmpty("HOME");
    if (home.empty()) {
      if (const passwd* pw = getpwuid(geteuid())) home = pw->pw_dir ? pw->pw_dir : "";
    }
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/kestravian-registry";
}

struct HiveLocation {
  std::string dir;
  std::string file;
  bool systemWide = false;  // the root-owned machine store: world-readable
};

HiveLocation Locate(RegRoot root) {
  HiveLocation loc;
  const std::string override = EnvOrEmpty("KV_REGISTRY_ROOT");
  if (!override.empty()) {
    loc.dir = override;
  } else if (root == RegRoot::LocalMachine && geteuid() == 0) {
    loc.dir = "/var/lib/kestravian-registry";
    loc.systemWide = true;
  } else {
    loc.dir = UserConfigDir();
  }
  while (loc.dir.size() > 1 && loc.dir.back() == '/') loc.dir.pop_back();
  if (loc.dir.empty()) return loc;
  loc.file = loc.dir + (root == RegRoot::LocalMachine ? "/HKEY_LOCAL_MACHINE.json" : "/HKEY_CURRENT_USER.json");
  return loc;
}

bool MakeDirs(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash), mode)) return false;
  return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

// ---- the file format ---------------------------------------------------------------------------
//
// {"format": "kestravian-registry", "version": 1,
//  "keys": [{"path": "SOFTWARE\\Kestravian", "values": [{"name": "GA_PC", "type": "REG_SZ", "data": "1"}]}]}
// Arrays rather than objects keep names with any character (embedded nulls included) intact.

Json::Value JsonText(const std::wstring& text) {
  const std::string utf8 = ToUtf8(text);
  return Json::Value(utf8.data(), utf8.data() + utf8.size());
}

std::string Serialise(const Hive& hive) {
  Json::Value doc(Json::objectValue);
  doc["format"] = kFormatName;
  doc["version"] = kFormatVersion;
  Json::Value& keys = doc["keys"] = Json::Value(Json::arrayValue);
  for (const auto& [folded, key] : hive) {
    Json::Value k(Json::objectValue);
    k["path"] = JsonText(key.path);
    Json::Value& values = k["values"] = Json::Value(Json::arrayValue);
    for (const auto& [vf, value] : key.values) {
      Json::Value v(Json::objectValue);
      v["name"] = JsonText(value.name);
      switch (value.type) {
        case ValueType::String:
          v["type"] = "REG_SZ";
          v["data"] = JsonText(value.text);
          break;
        case ValueType::Dword:
          v["type"] = "REG_DWORD";
          v["data"] = Json::UInt(value.number);
          break;
        case ValueType::MultiString: {
          v["type"] = "REG_MULTI_SZ";
          Json::Value& list = v["data"] = Json::Value(Json::arrayValue);
          for (const std::wstring& s : value.list) list.append(JsonText(s));
          break;
        }
      }
      values.append(v);
    }
    keys.append(k);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = " ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, doc) + "\n";
}

bool ReadJsonText(const Json::Value& v, std::wstring& out) {
  if (!v.isString()) return false;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!v.getString(&begin, &end)) {
    out.clear();
    return true;
  }
  out = FromUtf8(std::string(begin, end));
  return true;
}

// Fills `hive` from the file's text. False (with a reason) when the text is not a whole hive.
bool Parse(const std::string& text, Hive& hive, std::string& reason) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value doc;
  std::string errors;
  bool parsed = false;
  try {
    // The reader throws instead of failing on some inputs (nesting beyond its depth limit).
    parsed = reader->parse(text.data(), text.data() + text.size(), &doc, &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) {
    reason = "not JSON";
    return false;
  }
  if (!doc.isObject() || !doc["format"].isString() || doc["format"].asString() != kFormatName || !doc["version"].isInt() ||
      doc["version"].asInt() != kFormatVersion || !doc["keys"].isArray()) {
    reason = "not a registry hive";
    return false;
  }
  for (const Json::Value& k : doc["keys"]) {
    Key key;
    if (!k.isObject() || !ReadJsonText(k["path"], key.path) || !k["values"].isArray()) {
      reason = "malformed key";
      return false;
    }
    key.path = NormaliseKeyPath(key.path);
    for (const Json::Value& v : k["values"]) {
      Value value;
      if (!v.isObject() || !ReadJsonText(v["name"], value.name) || !v["type"].isString()) {
        reason = "malformed value";
        return false;
      }
      const std::string type = v["type"].asString();
      const Json::Value& data = v["data"];
      bool ok = false;
      if (type == "REG_SZ") {
        value.type = ValueType::String;
        ok = ReadJsonText(data, value.text);
      } else if (type == "REG_DWORD") {
        value.type = ValueType::Dword;
        ok = data.isUInt();
        if (ok) value.number = data.asUInt();
      } else if (type == "REG_MULTI_SZ") {
        value.type = ValueType::MultiString;
        ok = data.isArray();
        for (Json::ArrayIndex i = 0; ok && i < data.size(); ++i) {
          std::wstring s;
          ok = ReadJsonText(data[i], s);
          value.list.push_back(std::move(s));
        }
      }
      if (!ok) {
        reason = "malformed value";
        return false;
      }
      key.values[Fold(value.name)] = std::move(value);
    }
    Key& slot = hive[Fold(key.path)];
    if (slot.path.empty()) slot.path = key.path;
    for (auto& [f, value] : key.values) slot.values[f] = std::move(value);
  }
  return true;
}

// ---- file access -------------------------------------------------------------------------------

enum class LoadResult { Loaded, Missing, Damaged, Failed };

// Reads the whole file. Missing is not an error: an empty hive.
LoadResult LoadHive(const std::string& file, Hive& hive, std::string& reason) {
  hive.clear();
  // O_NONBLOCK: a FIFO in the hive's place must not block us (and every writer behind our lock);
  // the fstat below refuses it like any other file that is not a regular one.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return LoadResult::Missing;
    reason = std::strerror(errno);
    return LoadResult::Failed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxHiveBytes) {
    close(fd);
    reason = "not a regular file of a plausible size";
    return LoadResult::Damaged;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      close(fd);
      return LoadResult::Failed;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (static_cast<off_t>(text.size()) > kMaxHiveBytes) break;
  }
  close(fd);
  if (!Parse(text, hive, reason)) {
    hive.clear();
    return LoadResult::Damaged;
  }
  return LoadResult::Loaded;
}

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
  return buf;
}

// Moves a damaged hive out of the way under a name no other file has. Caller holds the lock.
bool SetAside(const std::string& file, const std::string& reason) {
  static std::atomic<unsigned> counter{0};
  std::string aside;
  for (int attempt = 0; attempt < 100; ++attempt) {
    aside = file + ".damaged-" + Timestamp() + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // link() refuses an existing name where rename() would replace it; filesystems without hard
    // links fall back to rename() of a name checked to be free (we hold the lock).
    bool moved = link(file.c_str(), aside.c_str()) == 0;
    if (moved) {
      unlink(file.c_str());
    } else if (errno != EEXIST && access(aside.c_str(), F_OK) != 0 && errno == ENOENT) {
      moved = rename(file.c_str(), aside.c_str()) == 0;
    }
    if (moved) {
      LOG(INFO) << " Registry store \"" << file << "\" is damaged (" << reason << "); kept as \"" << aside
                << "\", starting afresh";
      return true;
    }
    if (errno != EEXIST) break;
  }
  LOG(INFO) << " Registry store \"" << file << "\" is damaged (" << reason << ") and could not be set aside: "
            << std::strerror(errno);
  return false;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces the hive file crash-safely. Caller holds the lock, so the temporary name is ours alone;
// a temporary file left by a writer that was killed is simply replaced.
bool StoreHive(const HiveLocation& loc, const Hive& hive) {
  const std::string tmp = loc.file + ".tmp";
  const mode_t mode = loc.systemWide ? 0644 : 0600;
  // Whatever is left under the temporary name (a file of a killed writer, or a FIFO that would
  // block the open) is removed, and the file made afresh.
  unlink(tmp.c_str());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    LOG(INFO) << " Registry store \"" << loc.file << "\" not written: " << std::strerror(errno);
    return false;
  }
  const bool written = WriteAll(fd, Serialise(hive)) && fsync(fd) == 0;
  const int savedErrno = errno;
  close(fd);
  if (!written || rename(tmp.c_str(), loc.file.c_str()) != 0) {
    LOG(INFO) << " Registry store \"" << loc.file << "\" not written: " << std::strerror(written ? errno : savedErrno);
    unlink(tmp.c_str());
    return false;
  }
  const int dirFd = open(loc.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

// Holds the hive's lock file locked exclusively for its lifetime.
class HiveLock {
 public:
  explicit HiveLock(const HiveLocation& loc) {
    if (loc.file.empty() || !MakeDirs(loc.dir, loc.systemWide ? 0755 : 0700)) return;
    m_lock = std::make_unique<ExclusiveFileLock>(loc.file + ".lock", loc.systemWide ? 0644 : 0600);
  }
  bool Held() const { return m_lock && m_lock->Held(); }

 private:
  std::unique_ptr<ExclusiveFileLock> m_lock;  // closing it releases the lock
};

// Loads the hive under the lock, setting a damaged file aside. False when the hive cannot be used.
bool LoadForChange(const HiveLocation& loc, Hive& hive) {
  std::string reason;
  switch (LoadHive(loc.file, hive, reason)) {
    case LoadResult::Loaded:
    case LoadResult::Missing:
      return true;
    case LoadResult::Damaged:
      return SetAside(loc.file, reason);
    case LoadResult::Failed:
      LOG(INFO) << " Registry store \"" << loc.file << "\" not readable: " << reason;
      return false;
  }
  return false;
}

// Read-modify-write. `change` returns false when there is nothing to change (the hive then stays
// as it is) and the whole operation returns false.
bool Modify(RegRoot root, const std::function<bool(Hive&)>& change) {
  const HiveLocation loc = Locate(root);
  HiveLock lock(loc);
  if (!lock.Held()) return false;
  Hive hive;
  if (!LoadForChange(loc, hive)) return false;
  if (!change(hive)) return false;
  return StoreHive(loc, hive);
}

// A snapshot for reading. A damaged file is set aside (under the lock) so it is reported once.
bool Snapshot(RegRoot root, Hive& hive) {
  const HiveLocation loc = Locate(root);
  if (loc.file.empty()) return false;
  std::string reason;
  switch (LoadHive(loc.file, hive, reason)) {
    case LoadResult::Loaded:
      return true;
    case LoadResult::Missing:
      return true;
    case LoadResult::Failed:
      return false;
    case LoadResult::Damaged: {
      HiveLock lock(loc);
      if (!lock.Held()) return false;
      return LoadForChange(loc, hive);
    }
  }
  return false;
}

const Value* FindValue(const Hive& hive, const std::wstring& subkey, const std::wstring& name) {
  const auto k = hive.find(Fold(NormaliseKeyPath(subkey)));
  if (k == hive.end()) return nullptr;
  const auto v = k->second.values.find(Fold(name));
  return v == k->second.values.end() ? nullptr : &v->second;
}

Key& CreateKey(Hive& hive, const std::wstring& subkey) {
  const std::wstring path = NormaliseKeyPath(subkey);
  Key& key = hive[Fold(path)];
  if (key.path.empty()) key.path = path;
  return key;
}

bool PutValue(RegRoot root, const std::wstring& subkey, Value value) {
  return Modify(root, [&](Hive& hive) {
    Key& key = CreateKey(hive, subkey);
    const std::wstring folded = Fold(value.name);
    const auto existing = key.values.find(folded);
    if (existing != key.values.end()) value.name = existing->second.name;  // keeps the first spelling
    key.values[folded] = std::move(value);
    return true;
  });
}

bool KeyExistsIn(const Hive& hive, const std::wstring& folded) {
  if (folded.empty()) return true;
  const auto it = hive.lower_bound(folded);
  if (it == hive.end()) return false;
  if (it->first == folded) return true;
  // Subkeys sort right after their parent's path + "\", possibly behind siblings such as "A B";
  // look at the range of paths that start with the folded path.
  for (auto i = it; i != hive.end() && i->first.compare(0, folded.size(), folded) == 0; ++i) {
    if (i->first.size() > folded.size() && i->first[folded.size()] == L'\\') return true;
  }
  return false;
}

// Keys every machine has, so that code which only opens them (to decide where to write) finds
// them even in a store that has never been written.
bool IsWellKnownKey(RegRoot root, const std::wstring& folded) {
  static const std::vector<std::wstring> kLocalMachine = {
      L"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\UNINSTALL",
      L"SYSTEM\\CURRENTCONTROLSET\\CONTROL\\SESSION MANAGER",
  };
  static const std::vector<std::wstring> kCurrentUser = {L"SOFTWARE"};
  for (const std::wstring& known : root == RegRoot::LocalMachine ? kLocalMachine : kCurrentUser) {
    if (known.compare(0, folded.size(), folded) == 0 && (known.size() == folded.size() || known[folded.size()] == L'\\')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string RegistryHiveFile(RegRoot root) { return Locate(root).file; }

bool RegistryReadString(RegRoot root, const std::wstring& subkey, const std::wstring& name, std::wstring& out) {
  Hive hive;
  if (!Snapshot(root, hive)) return false;
  const Value* v = FindValue(hive, subkey, name);
  if (!v || v->type != ValueType::String) return false;
  out = v->text;
  return true;
}

bool RegistryWriteString(RegRoot root, const std::wstring& subkey, const std::wstring& name, const std::wstring& value) {
  Value v;
  v.name = name;
  v.type = ValueType::String;
  v.text = value;
  return PutValue(root, subkey, std::move(v));
}

bool RegistryReadDword(RegRoot root, const std::wstring& subkey, const std::wstring& name, std::uint32_t& out) {
  Hive hive;
  if (!Snapshot(root, hive)) return false;
  const Value* v = FindValue(hive, subkey, name);
  if (!v || v->type != ValueType::Dword) return false;
  out = v->number;
  return true;
}

bool RegistryWriteDword(RegRoot root, const std::wstring& subkey, const std::wstring& name, std::uint32_t value) {
  Value v;
  v.name = name;
  v.type = ValueType::Dword;
  v.number = value;
  return PutValue(root, subkey, std::move(v));
}

bool RegistryReadMultiString(RegRoot root, const std::wstring& subkey, const std::wstring& name,
                             std::vector<std::wstring>& out) {
  Hive hive;
  if (!Snapshot(root, hive)) return false;
  const Value* v = FindValue(hive, subkey, name);
  if (!v || v->type != ValueType::MultiString) return false;
  out = v->list;
  return true;
}

bool RegistryWriteMultiString(RegRoot root, const std::wstring& subkey, const std::wstring& name,
                              const std::vector<std::wstring>& values) {
  for (const std::wstring& s : values) {
    if (s.empty() || s.find(L'\0') != std::wstring::npos) return false;
  }
  Value v;
  v.name = name;
  v.type = ValueType::MultiString;
  v.list = values;
  return PutValue(root, subkey, std::move(v));
}

bool RegistryDeleteValue(RegRoot root, const std::wstring& subkey, const std::wstring& name) {
  return Modify(root, [&](Hive& hive) {
    const auto k = hive.find(Fold(NormaliseKeyPath(subkey)));
    return k != hive.end() && k->second.values.erase(Fold(name)) > 0;
  });
}

bool RegistryDeleteKey(RegRoot root, const std::wstring& subkey) {
  const std::wstring folded = Fold(NormaliseKeyPath(subkey));
  if (folded.empty()) return false;
  return Modify(root, [&](Hive& hive) {
    bool removed = false;
    for (auto it = hive.lower_bound(folded); it != hive.end();) {
      if (it->first.compare(0, folded.size(), folded) != 0) break;
      if (it->first.size() == folded.size() || it->first[folded.size()] == L'\\') {
        it = hive.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    return removed;
  });
}

bool RegistryKeyExists(RegRoot root, const std::wstring& subkey) {
  Hive hive;
  if (!Snapshot(root, hive)) return false;
  const std::wstring folded = Fold(NormaliseKeyPath(subkey));
  return IsWellKnownKey(root, folded) || KeyExistsIn(hive, folded);
}

bool RegistryCreateKey(RegRoot root, const std::wstring& subkey) {
  if (RegistryKeyExists(root, subkey)) return true;
  // A key that appeared meanwhile is fine too: the change below is then a no-op write.
  return Modify(root, [&](Hive& hive) {
    CreateKey(hive, subkey);
    return true;
  });
}

}  // namespace kv::platform

namespace FuntionImpl {

std::wstring RegReadString(kv::platform::RegRoot root, const std::wstring& subkey, const std::wstring& valueName) {
  // The value is read into 260 bytes: UTF-16 text plus its terminating null.
  constexpr std::size_t kBufferBytes = 260;
  std::wstring value;
  if (!kv::platform::RegistryReadString(root, subkey, valueName, value)) return {};
  if ((kv::platform::Utf16Length(value) + 1) * 2 > kBufferBytes) return {};
  return std::wstring(value.c_str());
}

bool RegWriteString(kv::platform::RegRoot root, const std::wstring& subkey, const std::wstring& valueName,
                    const std::wstring& data) {
  return kv::platform::RegistryWriteString(root, subkey, valueName, data);
}

}  // namespace FuntionImpl
