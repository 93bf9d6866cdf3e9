// The diagnostic log: one easylogging++ logger "default", written at Info level.
#pragma once

#include <easylogging++.h>

#include <string>

namespace kv::util {

// Configures the "default" logger: starts from the library defaults and sets, for Info, the format
// "%datetime--[Thread](%thread) %msg", standard output on, and the file `logFilePath` (file output
// off when the path is empty). May be called again to move the log to another file.
void ConfigureDefaultLogger(const std::string& logFilePath);

// Sends the "default" logger to standard output only; used by tools and tests before a log file exists.
void ConfigureConsoleLogger();

}  // namespace kv::util
