/*
 * Tests the early reader that takes Downloader_id from the embedded skin archive without a full
 * parse. The real archive must give "576". Crafted byte strings probe the scanner's bounds: a
 * truncated mark, a missing name, "=" or quote, and text that ends early.
 */
#include "config/early_id.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/skin_resource.h"

using kv::config::FindEarlyDownloaderId;

TEST(EarlyId, RealArchive) {
  // The default overload and an explicit call over the embedded archive data must agree.
  EXPECT_EQ(kv::config::ReadEarlyDownloaderId(), "576");
  EXPECT_EQ(kv::config::ReadEarlyDownloaderId(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize()),
            "576");
}

TEST(EarlyId, HostileInputs) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string bytes, id;
  } cases[] = {
      {bom + R"(<Label name="Downloader_id" text="576" />)", "576"},
      {bom + R"(<Label name="Downloader_id" text="" />)", ""},
      {"", ""},
      {"\xEF\xBB", ""},
      {bom, ""},
      {bom + R"(<Label name="Software_id" text="5" />)", ""},   // no Downloader_id
      {bom + "Downloader_id", ""},                               // no "="
      {bom + "Downloader_id=", ""},                              // "=" is the last byte
      {bom + "Downloader_id=\"", ""},                            // two after "=" is the end
      {bom + R"(Downloader_id" text="576)", ""},                 // no closing quote
      {R"(xyzDownloader_id" text="9")", "9"},                    // 3 bytes are skipped whatever they are
      {"abcDownloader_id=\"\"", ""},
  };
  // In each case the id is the text between the quote after the first "=" following the name and
  // the next quote; a missing piece or a premature end gives "".
  for (const Case& k : cases) EXPECT_EQ(FindEarlyDownloaderId(k.bytes), k.id) << k.bytes;
}

TEST(EarlyId, NotAnArchiveOrNoEntry) {
  // An empty ZIP: only the end-of-central-directory record.
  const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  EXPECT_EQ(kv::config::ReadEarlyDownloaderId(empty.data(), empty.size()), "");
  const std::string garbage(64, 'z');
  EXPECT_EQ(kv::config::ReadEarlyDownloaderId(garbage.data(), garbage.size()), "");
  // A null pointer with size 0 also gives "".
  EXPECT_EQ(kv::config::ReadEarlyDownloaderId(nullptr, 0), "");
}
