// The local wall clock.
#pragma once

#include <string>

namespace kv::platform {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The current local time (the machine's time zone) to the millisecond.
LocalTime LocalTimeNow();

}  // namespace kv::platform
