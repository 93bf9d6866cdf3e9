// kv-setup: the installer's process entry.
#include "platform/skin_resource.h"
#include "platform/zip_archive.h"
#include "util/log.h"

int main(int argc, char** argv) {
  kv::util::ConfigureConsoleLogger();
  kv::platform::ZipArchive archive;
  std::string text;
  if (archive.Open(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize()) &&
      archive.Read("configure/configure.xml", text)) {
    LOG(INFO) << " Skin archive holds " << archive.Names().size() << " files";
  } else {
    LOG(INFO) << " Skin archive could not be read";
  }
  return 0;
}
