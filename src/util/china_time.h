// Time texts in the vendor's own zone.
#pragma once

#include <chrono>
#include <string>

namespace FuntionImpl {

// The current time in the fixed zone UTC+8 (no daylight saving) as "YYYY-MM-DD hh:mm:ss".
std::string GetChinaTimeText();

// The same for a given instant (testable form of the above).
std::string FormatChinaTime(std::chrono::system_clock::time_point when);

}  // namespace FuntionImpl
