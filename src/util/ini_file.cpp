/*
 * Reads INI text into one flat map keyed by lower-cased section and key joined with a newline, so
 * look-ups ignore case. Parse skips a UTF-8 byte order mark, blank lines and lines starting with
 * ';' or '#', and a later duplicate key in the same section overwrites the earlier one. The
 * getters go through Get and return the caller's fallback when a key is missing or, for GetInt,
 * when the value is not a whole decimal number.
 */
#include "util/ini_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace kv::util {
namespace {

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Example: section "Main" and key "Port" give "main\nport"; keys before any section header use the
// empty section.
std::string MakeKey(const std::string& section, const std::string& key) { return Lower(section) + "\n" + Lower(key); }

}  // namespace

bool IniFile::Load(const std::string& path) {
  // Old values are cleared first, so a file that cannot be opened leaves the object empty and
  // returns false.
  m_values.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  Parse(text.str());
  return true;
}

void IniFile::Parse(const std::string& input) {
  m_values.clear();
  std::string text = input;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::istringstream lines(text);
  std::string line, section;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header without ']' is skipped and the previous section stays current; text after ']' is
      // ignored.
      if (close != std::string::npos) section = Trim(line.substr(1, close - 1));
      continue;
    }
    const std::size_t eq = line.find('=');
    // Lines with no '=' or with '=' first are ignored; the value keeps any further '=' characters.
    if (eq == std::string::npos || eq == 0) continue;
    m_values[MakeKey(section, Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
  }
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const {
  auto it = m_values.find(MakeKey(section, key));
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::string IniFile::GetString(const std::string& section, const std::string& key, const std::string& fallback) const {
  auto v = Get(section, key);
  return v ? *v : fallback;
}

long long IniFile::GetInt(const std::string& section, const std::string& key, long long fallback) const {
  auto v = Get(section, key);
  if (!v || v->empty()) return fallback;
  const char* b = v->data();
  const char* e = b + v->size();
  // A leading '+' is skipped because from_chars does not accept it. Trailing text or overflow
  // returns fallback: "12" gives 12, while "12px" and "99999999999999999999" give fallback.
  if (*b == '+') ++b;
  long long out = 0;
  auto [ptr, ec] = std::from_chars(b, e, out);
  if (ec != std::errc() || ptr != e) return fallback;
  return out;
}

}  // namespace kv::util
