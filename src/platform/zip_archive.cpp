/*
 * Wraps libzip to read a ZIP archive held in memory. Open builds a read-only archive over the
 * caller's bytes and records each entry's normalised name by entry index. FindIndex matches a
 * requested name against that list, and Read unpacks one entry with a size cap and a length and
 * CRC check. Close releases the archive and the name list together, and Open calls it first, so
 * opening again replaces the old archive.
 */
#include "platform/zip_archive.h"

#include <zip.h>

#include <cctype>

#include "util/log.h"

namespace kv::platform {

ZipArchive::~ZipArchive() { Close(); }

void ZipArchive::Close() {
  if (m_pZip != nullptr) {
    zip_discard(m_pZip);
    m_pZip = nullptr;
  }
  // The names are cleared with the archive so that a later Open starts from an empty list.
  m_normalisedNames.clear();
}

// Example: ".\Skin\A.PNG" becomes "./skin/a.png" after the separator and case pass, then
// "skin/a.png" once the leading "./" is dropped.
std::string ZipArchive::NormaliseName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '\\') c = '/';
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  while (out.rfind("./", 0) == 0) out.erase(0, 2);
  while (!out.empty() && out.front() == '/') out.erase(0, 1);
  return out;
}

bool ZipArchive::Open(const void* data, std::size_t size) {
  Close();
  if (data == nullptr || size == 0) return false;
  zip_error_t error;
  zip_error_init(&error);
  // The final 0 tells libzip not to free the buffer, which is why the archive bytes must outlive
  // the object.
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return false;
  }
  m_pZip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (m_pZip == nullptr) {
    // On failure the source still belongs to the caller. On success the archive owns it and
    // zip_discard in Close frees it.
    zip_source_free(source);
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(m_pZip, 0);
  // A negative count from libzip reserves nothing and skips the loop, which leaves an empty name
  // list.
  m_normalisedNames.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(m_pZip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    // An entry without a name keeps an empty slot so that list positions stay equal to libzip's
    // indices.
    m_normalisedNames.push_back(entry ? NormaliseName(entry) : std::string());
  }
  return true;
}

// A linear scan. When two entries normalise to the same name, the lower index wins.
long long ZipArchive::FindIndex(const std::string& name) const {
  if (m_pZip == nullptr) return -1;
  const std::string wanted = NormaliseName(name);
  for (std::size_t i = 0; i < m_normalisedNames.size(); ++i) {
    if (m_normalisedNames[i] == wanted) return static_cast<long long>(i);
  }
  return -1;
}

bool ZipArchive::Contains(const std::string& name) const { return FindIndex(name) >= 0; }

bool ZipArchive::Read(const std::string& name, std::string& out) const {
  const long long index = FindIndex(name);
  if (index < 0) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(m_pZip, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return false;
  }
  // The size is what the archive claims; it is checked before anything is allocated for it.
  if (st.size > kMaxEntryBytes) {
    LOG(INFO) << " Archive entry " << name << " refused: it claims " << st.size << " bytes (at most "
              << kMaxEntryBytes << ")";
    return false;
  }
  zip_file_t* file = zip_fopen_index(m_pZip, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return false;
  const std::size_t claimed = static_cast<std::size_t>(st.size);
  std::string buffer;
  // Reserving the claimed size is bounded, because sizes above kMaxEntryBytes were refused above.
  buffer.reserve(claimed);
  // In pieces, so that an entry whose data runs past its claimed size is caught one piece later.
  char piece[65536];
  bool overrun = false;
  for (;;) {
    const zip_int64_t n = zip_fread(file, piece, sizeof(piece));
    if (n <= 0) break;
    // Example: a claimed 100000 bytes arrive as 65536 and then 34464. Any third piece would then
    // trip this test.
    if (buffer.size() + static_cast<std::size_t>(n) > claimed) {
      overrun = true;
      break;
    }
    buffer.append(piece, static_cast<std::size_t>(n));
  }
  // The CRC is checked by libzip when the whole entry has been read; a short read is a damaged entry.
  const bool closedClean = zip_fclose(file) == 0;
  // Extra data, a short read, or a failing zip_fclose (such as a CRC mismatch) all refuse the
  // entry. In every refusal `out` keeps its old content, because it is swapped only on success.
  if (overrun || buffer.size() != claimed || !closedClean) {
    LOG(INFO) << " Archive entry " << name << " refused: damaged (" << buffer.size() << " of " << claimed
              << " bytes read" << (overrun ? ", more data than claimed" : "") << ")";
    return false;
  }
  out.swap(buffer);
  return true;
}

std::vector<std::string> ZipArchive::Names() const {
  std::vector<std::string> names;
  if (m_pZip == nullptr) return names;
  const zip_int64_t count = zip_get_num_entries(m_pZip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(m_pZip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    // Names are read from libzip again rather than from the normalised list, so they keep their
    // stored case and separators. Null names, empty names and names ending in "/" (folders) are
    // left out.
    if (entry && *entry && entry[std::char_traits<char>::length(entry) - 1] != '/') names.emplace_back(entry);
  }
  return names;
}

}  // namespace kv::platform
