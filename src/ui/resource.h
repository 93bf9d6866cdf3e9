// Where layouts and images come from: the skin archive in memory, or a folder (tests, preview).
#pragma once

#include <memory>
#include <string>

#include "platform/zip_archive.h"

namespace kv::ui {

// Names are looked up with either slash and without regard to case ("skin\Bar.png" finds
// "skin/bar.png"). Implementations are read from the UI thread only.
class ResourceProvider {
 public:
  virtual ~ResourceProvider() = default;
  // Fills `out` with the bytes of `name`; false when there is no such resource.
  virtual bool Read(const std::string& name, std::string& out) const = 0;
  virtual std::string Describe() const = 0;
};

// The skin archive. The bytes must outlive the provider (the embedded archive lives for the process).
class ZipResourceProvider : public ResourceProvider {
 public:
  bool Open(const void* data, std::size_t size) { return m_zip.Open(data, size); }
  bool Read(const std::string& name, std::string& out) const override;
  std::string Describe() const override { return "skin archive"; }

 private:
  kv::platform::ZipArchive m_zip;
};

// A folder on disk; names are resolved below it only (a name that climbs out with ".." is refused).
class FolderResourceProvider : public ResourceProvider {
 public:
  explicit FolderResourceProvider(std::string root);
  bool Read(const std::string& name, std::string& out) const override;
  std::string Describe() const override { return m_root; }

 private:
  std::string m_root;
};

// The largest file an image or layout is read from: far above any skin file or banner, far below
// what would hurt the process.
inline constexpr std::size_t kMaxResourceFileBytes = 16u * 1024 * 1024;

// Reads a regular file of at most `maxBytes`. Opens without blocking and without following a final
// symbolic link, so a device, a FIFO or a link to one is refused instead of read without end.
// False (and `why` set, when not null) for anything else; `out` is left alone then.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out, std::string* why = nullptr);

// The process-wide provider the builder and the image cache read from (set once at start-up,
// before any window is created).
void SetResourceProvider(std::shared_ptr<ResourceProvider> provider);
ResourceProvider* GetResourceProvider();
bool ReadResource(const std::string& name, std::string& out);

}  // namespace kv::ui
