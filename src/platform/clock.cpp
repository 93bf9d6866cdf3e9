/*
 * Reads the realtime clock once and splits that one reading into local calendar fields with
 * localtime_r, taking the milliseconds from its nanoseconds, so every field describes one instant.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

namespace kv::platform {

LocalTime LocalTimeNow() {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local {};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  LocalTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return t;
}

}  // namespace kv::platform
