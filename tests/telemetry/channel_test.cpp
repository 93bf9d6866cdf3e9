// Channel type and name of the install source.
#include "telemetry/channel.h"

#include <gtest/gtest.h>

namespace {

// Site 1 names KV whatever the source. Site 2 looks for bing, then yahoo, in the lower-cased
// source, and x_bingo shows that a bare substring is not enough. Sites 6, 14, 54 and 118 ignore
// the source. Sites 0, 7 and -3 come back as their decimal text.
TEST(Channel, Names) {
  struct Row {
    int site;
    const char* source;
    const char* name;
  };
  const Row rows[] = {
      {1, "", "KV"},
      {2, "https://dl.example.com/VEXEL_BING_setup.exe", "Bing"},  // lower-cased before the search
      {2, "x_yahoo_y_bing.exe", "Bing"},                            // the bing keywords are tested first
      {2, "x_yahoo.exe", "Yahoo"},
      {2, "x_bingo.exe", "VARUZ"},
      {2, "", "VARUZ"},
      {6, "_bing_", "Tool"},
      {14, "", "Card"},
      {54, "", "ZHCN"},
      {118, "", "ZHCN"},
      {0, "", "0"},
      {7, "_bing_", "7"},
      {-3, "", "-3"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.name, FuntionImpl::GetChannelName(row.site, row.source)) << row.site << " " << row.source;
  }
}

// The PPC and SEO lists pin the edges, such as 338 being PPC while 339 is SEO.
TEST(Channel, Types) {
  for (int site : {2, 8, 74, 84, 206, 293, 305, 338}) EXPECT_EQ("PPC", FuntionImpl::GetChannelType(site)) << site;
  for (int site : {0, 1, 3, 6, 14, 54, 118, 339}) EXPECT_EQ("SEO", FuntionImpl::GetChannelType(site)) << site;
}

}  // namespace
