/*
 * Formats an instant as wall-clock text at a fixed offset of eight hours ahead of UTC, using the
 * C++20 calendar types.
 */
#include "util/china_time.h"

#include <cstdio>

namespace FuntionImpl {

std::string FormatChinaTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Sub-second parts are dropped before the shift: 23:30:15.9 UTC gives 07:30:15 on the following
  // date, and the date rolls over with it.
  const auto local = floor<seconds>(when) + hours(8);
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(local - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<int>(static_cast<unsigned>(ymd.month())), static_cast<int>(static_cast<unsigned>(ymd.day())),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

std::string GetChinaTimeText() { return FormatChinaTime(std::chrono::system_clock::now()); }

}  // namespace FuntionImpl
