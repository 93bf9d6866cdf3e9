/*
 * Opens the skin archive embedded in the program and reads entries by name, then feeds Open empty,
 * garbage and truncated input, which it must refuse.
 */
#include "platform/skin_resource.h"
#include "platform/zip_archive.h"

#include <gtest/gtest.h>

using kv::platform::ZipArchive;

TEST(ZipArchive, EmbeddedSkinFindsEntriesWhateverTheCaseOrSlash) {
  ZipArchive archive;
  ASSERT_TRUE(archive.Open(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize()));
  std::string a, b;
  ASSERT_TRUE(archive.Read("configure/configure.xml", a));
  // Upper-case letters and a backslash separator find the same entry as the lower-case, slash
  // form.
  ASSERT_TRUE(archive.Read("CONFIGURE\\Configure.XML", b));
  EXPECT_EQ(a, b);
  // The first three bytes of the entry come back unchanged.
  EXPECT_EQ(a.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_FALSE(archive.Contains("configure/missing.xml"));
}

TEST(ZipArchive, RefusesEmptyTruncatedAndGarbageInput) {
  ZipArchive archive;
  EXPECT_FALSE(archive.Open(nullptr, 0));
  const std::string garbage(100, 'x');
  EXPECT_FALSE(archive.Open(garbage.data(), garbage.size()));
  // A prefix of a real archive lacks its central directory.
  EXPECT_FALSE(archive.Open(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize() / 2));
  // After every Open has failed, Read returns false and leaves the output string untouched.
  std::string out = "kept";
  EXPECT_FALSE(archive.Read("configure/configure.xml", out));
  EXPECT_EQ(out, "kept");
}
