// Runs the installer executable and checks its non-visual start: the debug console rule, the log
// file in the download folder and the lines written to it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tmp = fs::path(::testing::TempDir()) / ("kv_startup_" + std::to_string(getpid()));
    fs::remove_all(m_tmp);
    fs::create_directories(m_tmp);
  }
  void TearDown() override { fs::remove_all(m_tmp); }

  // Runs kv-setup with `args` (already quoted for the shell); returns its standard output.
  std::string Run(const std::string& args, int& exitCode) {
    const std::string command = "TMPDIR='" + m_tmp.string() + "' '" KV_SETUP_PATH "' " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; pipe != nullptr && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }

  std::vector<fs::path> LogFiles() const {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_tmp / "vexel_editor", ec)) logs.push_back(e.path());
    return logs;
  }

  fs::path m_tmp;
};

const char kRequestLine[] = " Request For Product Config -- [Downloader Id]: 576 [Site Id]: 1 [Language Id]: 1033";

}  // namespace

TEST_F(Startup, DebugShowsTheLogAndTheLogFileHoldsTheStart) {
  int code = -1;
  const std::string out = Run("debug", code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find(kRequestLine), std::string::npos) << out;

  const std::vector<fs::path> logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex(R"(vexel_editor_\d{17}\.log)")))
      << logs[0];
  std::ifstream in(logs[0]);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(--\[Thread\]\(\d+\)  Downloader version: 1\.0\.0\.1, 64Bit: (True|False), proc_id=\d+\n)")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\)  Screen: \d+\*\d+, \d+\.\d+\n)"))) << log;
  EXPECT_NE(log.find(kRequestLine), std::string::npos);
  EXPECT_NE(log.find(" Configure Load From File! \n"), std::string::npos);
  EXPECT_NE(log.find(" [Extra Download Url]: https://download.kestravian.com/downloads/vexel/vexel_editor.exe\n"),
            std::string::npos);
}

TEST_F(Startup, AnyOtherCommandLineKeepsTheConsoleQuiet) {
  for (const char* args : {"", "Debug", "debug x", "' debug'", "'debug '"}) {
    int code = -1;
    EXPECT_EQ(Run(args, code), "") << args;
    EXPECT_EQ(code, 0) << args;
  }
  EXPECT_EQ(LogFiles().size(), 5u);  // every run still writes its log file
}
