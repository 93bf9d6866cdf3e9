// A small reader for INI files: "[Section]" headers and "key=value" lines.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kv::util {

// Section and key names compare case-insensitively; values are taken as written, with blanks
// around them trimmed. Lines starting with ";" or "#" are comments. A UTF-8 byte-order mark is
// skipped. Malformed lines are ignored, so a damaged file still yields what can be read.
class IniFile {
 public:
  // Reads the file. False when it cannot be opened (the object is then empty).
  bool Load(const std::string& path);
  void Parse(const std::string& text);

  std::optional<std::string> Get(const std::string& section, const std::string& key) const;
  std::string GetString(const std::string& section, const std::string& key, const std::string& fallback = "") const;
  // Decimal integer with optional sign; `fallback` when the key is missing or not a whole number.
  long long GetInt(const std::string& section, const std::string& key, long long fallback = 0) const;

 private:
  std::map<std::string, std::string> m_values;  // "section\nkey" in lower case -> value
};

}  // namespace kv::util
