// Helpers of the download tests that run a whole download: a private folder per test for the
// package and its task-info file, and a reader of the positions saved in that file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "download/task_manager.h"

namespace kv::test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The saved positions of a task-info file: (StartPos, DownloadedPos, TaskStatus) per task.
struct SavedTask {
  std::int64_t start, end, pos;
  int status;
};
inline std::vector<SavedTask> SavedTasks(const std::string& xmlPath) {
  CDownloadTaskManager m("u", "l", xmlPath.c_str());
  m.parseTaskText(ReadFile(xmlPath));
  std::vector<SavedTask> out;
  for (const auto& base : m.allTasks()) {
    auto* t = static_cast<CDownloadTask*>(base.get());
    out.push_back({t->StartPos, t->rangeEnd(), t->DownloadedPos.load(), t->TaskStatus.load()});
  }
  return out;
}

// A fresh folder per test (named after `prefix`, the process and the test), with m_out the package
// path in it; removed after the test.
class PackageDirTest : public ::testing::Test {
 protected:
  explicit PackageDirTest(std::string prefix) : m_prefix(std::move(prefix)) {}
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            (m_prefix + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_out = (m_dir / "pkg.exe").string();
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::filesystem::path m_dir;
  std::string m_out;

 private:
  std::string m_prefix;
};

}  // namespace kv::test
