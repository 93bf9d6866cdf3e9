// Small fixtures shared by the network tests: captured log lines and a private settings folder.
#pragma once

#include "common/test_support.h"
#include "platform/paths.h"
#include "util/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace kv::net::testing {

using LogCapture = kv::test::LogCapture;

// A fresh folder that stands in for the executable's folder (kv_settings.ini, kv_downloader.cfg).
class SettingsDir : public kv::test::SettingsDir {
 public:
  SettingsDir() : kv::test::SettingsDir("kv-net-test") {}
};

}  // namespace kv::net::testing
