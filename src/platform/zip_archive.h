// Read-only access to a ZIP archive held in memory (the skin archive).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct zip;

namespace kv::platform {

// Entry names are matched case-insensitively, and "\" and "/" are the same separator, so
// "skin\Anima\1.png" finds "skin/anima/1.png". The archive bytes must outlive the object.
class ZipArchive {
 public:
  ZipArchive() = default;
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Opens the archive over the given bytes. False for null, empty, truncated or non-ZIP data.
  bool Open(const void* data, std::size_t size);
  bool IsOpen() const { return m_pZip != nullptr; }
  void Close();

  // The largest entry Read unpacks: the skin's largest is a few hundred kilobytes.
  static constexpr unsigned long long kMaxEntryBytes = 16ull * 1024 * 1024;

  // Unpacks one entry into `out` (replacing its content), reading it in pieces. False when the entry
  // is missing or damaged, and (with a log line) when it claims more than kMaxEntryBytes.
  bool Read(const std::string& name, std::string& out) const;
  bool Contains(const std::string& name) const;

  // Every file entry's name as stored in the archive.
  std::vector<std::string> Names() const;

  // The form used for comparing entry names: lower case, "/" as the separator, no leading "./" or "/".
  static std::string NormaliseName(const std::string& name);

 private:
  long long FindIndex(const std::string& name) const;

  struct zip* m_pZip = nullptr;
  std::vector<std::string> m_normalisedNames;  // by entry index
};

}  // namespace kv::platform
