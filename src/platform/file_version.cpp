#include "platform/file_version.h"

#include <elf.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "util/text.h"

namespace {

// The version stamp. Every executable that links this file carries it in its own section, where
// GetFileVersion finds it again without running the program (the counterpart of a version resource).
struct VersionStamp {
  char magic[8];
  std::uint32_t parts[4];
};

constexpr char kMagic[8] = {'K', 'V', 'F', 'V', 'E', 'R', '1', '\0'};
constexpr const char* kSectionName = ".kv_version";

[[gnu::used, gnu::section(".kv_version")]] const VersionStamp kOwnVersion = {
    {'K', 'V', 'F', 'V', 'E', 'R', '1', '\0'},
    {KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_PATCH, KV_VERSION_TWEAK}};

bool ReadAt(std::ifstream& in, std::uint64_t offset, void* out, std::uint64_t size, std::uint64_t fileSize) {
  if (offset > fileSize || size > fileSize - offset) return false;
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return static_cast<bool>(in);
}

// Finds the stamp section by name through the section header table; every offset is checked
// against the file size first, so a damaged or hostile file only yields "no version".
template <typename Ehdr, typename Shdr>
bool FindStamp(std::ifstream& in, std::uint64_t fileSize, VersionStamp& stamp) {
  Ehdr eh;
  if (!ReadAt(in, 0, &eh, sizeof eh, fileSize)) return false;
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
  std::vector<Shdr> sections(eh.e_shnum);
  if (!ReadAt(in, eh.e_shoff, sections.data(), sizeof(Shdr) * sections.size(), fileSize)) return false;
  const Shdr& names = sections[eh.e_shstrndx];
  if (names.sh_size == 0 || names.sh_size > (1u << 20)) return false;
  std::string table(names.sh_size, '\0');
  if (!ReadAt(in, names.sh_offset, table.data(), table.size(), fileSize)) return false;
  table.push_back('\0');  // a name that runs to the end of the table still ends here
  for (const Shdr& sh : sections) {
    if (sh.sh_name >= table.size() || std::strcmp(table.c_str() + sh.sh_name, kSectionName) != 0) continue;
    if (sh.sh_type == SHT_NOBITS || sh.sh_size < sizeof stamp) return false;
    if (!ReadAt(in, sh.sh_offset, &stamp, sizeof stamp, fileSize)) return false;
    return std::memcmp(stamp.magic, kMagic, sizeof kMagic) == 0;
  }
  return false;
}

}  // namespace

namespace FuntionImpl {

std::string GetFileVersion(const std::wstring& path) {
  std::ifstream in(WideToUtf8(path), std::ios::binary | std::ios::ate);
  if (!in) return std::string();
  const std::streamoff end = in.tellg();
  if (end <= 0) return std::string();
  const auto fileSize = static_cast<std::uint64_t>(end);
  unsigned char ident[EI_NIDENT];
  if (!ReadAt(in, 0, ident, sizeof ident, fileSize) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::string();
  // Only files of this machine's byte order are read; the stamp is written in native order.
  const bool little = std::endian::native == std::endian::little;
  if (ident[EI_DATA] != (little ? ELFDATA2LSB : ELFDATA2MSB)) return std::string();
  VersionStamp stamp {};
  bool found = false;
  if (ident[EI_CLASS] == ELFCLASS64) {
    found = FindStamp<Elf64_Ehdr, Elf64_Shdr>(in, fileSize, stamp);
  } else if (ident[EI_CLASS] == ELFCLASS32) {
    found = FindStamp<Elf32_Ehdr, Elf32_Shdr>(in, fileSize, stamp);
  }
  if (!found) return std::string();
  return std::to_string(stamp.parts[0]) + "." + std::to_string(stamp.parts[1]) + "." + std::to_string(stamp.parts[2]) +
         "." + std::to_string(stamp.parts[3]);
}

}  // namespace FuntionImpl
