/*
 * Sets up the single "default" easylogging++ logger in one of two ways. Each call builds its
 * configuration from the library defaults, so settings made by an earlier call do not carry over.
 */
#include "util/log.h"

namespace kv::util {

void ConfigureDefaultLogger(const std::string& logFilePath) {
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Info, el::ConfigurationType::Format, "%datetime--[Thread](%thread) %msg");
  conf.set(el::Level::Info, el::ConfigurationType::Enabled, "true");
  conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, "true");
  if (logFilePath.empty()) {
    conf.set(el::Level::Info, el::ConfigurationType::ToFile, "false");
  } else {
    conf.set(el::Level::Info, el::ConfigurationType::ToFile, "true");
    conf.set(el::Level::Info, el::ConfigurationType::Filename, logFilePath);
  }
  el::Loggers::reconfigureLogger("default", conf);
}

void ConfigureConsoleLogger() {
  el::Configurations conf;
  conf.setToDefault();
  // Applies to every level, so no level writes a file even if the library default would.
  conf.setGlobally(el::ConfigurationType::ToFile, "false");
  conf.set(el::Level::Info, el::ConfigurationType::Format, "%datetime--[Thread](%thread) %msg");
  el::Loggers::reconfigureLogger("default", conf);
}

}  // namespace kv::util
