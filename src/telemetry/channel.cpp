#include "telemetry/channel.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <utility>
#include <vector>

namespace FuntionImpl {
namespace {

// One keyword test: the first keyword found in the source picks `name`.
struct KeywordChoice {
  std::vector<std::string> keywords;
  std::string name;
};

struct ChannelRow {
  std::vector<int> siteIds;
  std::vector<KeywordChoice> choices;  // tested in order
  std::string fallbackName;            // when no keyword is found (or the row has none)
};

// The rows of the installer's own brand. Rows of the maker's other brands are configuration of
// their own builds and are not part of this one; their sites get their decimal id.
const std::vector<ChannelRow>& ChannelRows() {
  static const std::vector<ChannelRow> rows = {
      {{1}, {}, "KV"},
      {{2}, {{{"_bing_", "_bing."}, "Bing"}, {{"_yahoo_", "_yahoo."}, "Yahoo"}}, "VARUZ"},
      {{6}, {}, "Tool"},
      {{14}, {}, "Card"},
      {{54, 118}, {}, "ZHCN"},
  };
  return rows;
}

constexpr int kPpcSiteIds[] = {2, 8, 74, 84, 206, 293, 305, 338};

}  // namespace

std::string GetChannelType(int siteId) {
  return std::find(std::begin(kPpcSiteIds), std::end(kPpcSiteIds), siteId) != std::end(kPpcSiteIds) ? "PPC" : "SEO";
}

std::string GetChannelName(int siteId, std::string channelSource) {
  std::transform(channelSource.begin(), channelSource.end(), channelSource.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& row : ChannelRows()) {
    if (std::find(row.siteIds.begin(), row.siteIds.end(), siteId) == row.siteIds.end()) continue;
    for (const auto& choice : row.choices) {
      for (const auto& keyword : choice.keywords) {
        if (channelSource.find(keyword) != std::string::npos) return choice.name;
      }
    }
    return row.fallbackName;
  }
  return std::to_string(siteId);
}

}  // namespace FuntionImpl
