/*
 * Reads the downloader id out of the configuration file by plain text search. The archive overload
 * unpacks the configuration entry from a skin archive held in memory and hands its bytes to the
 * search. The no-argument form points that overload at the archive linked into the executable.
 */
#include "config/early_id.h"

#include "config/label_source.h"
#include "platform/skin_resource.h"
#include "platform/zip_archive.h"

namespace kv::config {

std::string FindEarlyDownloaderId(std::string_view fileBytes) {
  if (fileBytes.size() < 3) return std::string();
  const std::string_view text = fileBytes.substr(3);
  const std::size_t key = text.find("Downloader_id");
  if (key == std::string_view::npos) return std::string();
  const std::size_t equals = text.find('=', key);
  if (equals == std::string_view::npos) return std::string();
  // The "+ 2" skips the "=" and the opening quote. If the "=" is the last byte, start equals the
  // size, substr is still valid and the quote search finds nothing.
  const std::size_t start = equals + 2;
  if (start > text.size()) return std::string();
  const std::size_t quote = text.find('"', start);
  if (quote == std::string_view::npos) return std::string();
  return std::string(text.substr(start, quote - start));
}

std::string ReadEarlyDownloaderId(const void* archiveData, std::size_t archiveSize) {
  kv::platform::ZipArchive archive;
  if (!archive.Open(archiveData, archiveSize)) return std::string();
  std::string bytes;
  if (!archive.Read(kConfigureEntry, bytes)) return std::string();
  return FindEarlyDownloaderId(bytes);
}

std::string ReadEarlyDownloaderId() {
  return ReadEarlyDownloaderId(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
}

}  // namespace kv::config
