/*
 * Tests the process layer. A splitter breaks a command line into arguments by Windows rules, and a
 * quoter produces values that splitter reads back unchanged. Children are started either from one
 * command-line string, which is split by the same rules, or from an argument vector. The tests
 * also cover bounded waits, a process list that carries full executable names, and a
 * run-and-capture helper with a time limit. Each child started here is killed or left to end and
 * is then reaped through WaitFor, so none outlives its test.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"

using kv::platform::ChildProcess;

// Each row: a command line and the arguments the Windows splitter finds in it.
TEST(WindowsCommandLine, SplitsByTheSystemRules) {
  // One row: the raw command line, and the arguments expected back in order.
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead and trail  ", {"lead", "and", "trail"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(/DIR="C:\Apps\Vexel\\" /LANG=en)", {R"(/DIR=C:\Apps\Vexel\)", "/LANG=en"}},
      // One backslash before a quote escapes it: the quote is literal and quoting goes on.
      {R"(/DIR="C:\Apps\" /LANG=en)", {R"(/DIR=C:\Apps" /LANG=en)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"(a\\\\"b c")", {R"(a\\b c)"}},
      // Backslashes not followed by a quote are taken as they are.
      {R"(C:\path\to\file.exe x\\y)", {R"(C:\path\to\file.exe)", R"(x\\y)"}},
      // Two quotes inside quotes: a literal quote, and the quoting ends.
      {R"("a""b c")", {R"(a"b)", "c"}},
      {R"("")", {""}},
      {R"(x "" y)", {"x", "", "y"}},
      {R"(""")", {"\""}},
      {R"("""a b""")", {R"("a)", R"(b")"}},
      {R"(/sptrack "kv_setup (1).exe")", {"/sptrack", "kv_setup (1).exe"}},
      {R"(un"clo sed)", {"unclo sed"}},
  };
  // Some traced rows. In the /DIR="C:\Apps\Vexel\\" row, two backslashes before a quote become one
  // and the quote closes quoting, so the value ends in a single backslash. In a\\\\"b c", four
  // backslashes become two and the quote opens quoting, so "b c" joins the same argument. An
  // unclosed quote runs to the end of the line.
  for (const Case& c : cases) {
    // Labels any failure with the line being split.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(kv::platform::SplitWindowsCommandLine(c.line), c.args);
  }
}

// Each value is quoted, wrapped in quotes and followed by a second argument, then split again.
// Getting exactly two arguments back shows that a value ending in a backslash, such as the Windows
// path or a\\, did not swallow the closing quote.
TEST(WindowsCommandLine, QuotedValuesReadBackUnchanged) {
  for (const char* text : {"/opt/Kestravian Vexel/", R"(C:\Apps\Vexel\)", R"(a\\)", "x y z", ""}) {
    const std::string value = text;
    std::string quoted;
    ASSERT_TRUE(kv::platform::QuoteWindowsArgument(value, quoted)) << value;
    const auto args = kv::platform::SplitWindowsCommandLine("\"" + quoted + "\" /next");
    ASSERT_EQ(args.size(), 2u) << value;
    EXPECT_EQ(args[0], value);
    EXPECT_EQ(args[1], "/next");
  }
  std::string quoted;
  // A quote inside a value could end the argument early, letting the rest read as a separate
  // switch, so such values are refused with false instead of being quoted. A newline is refused
  // too.
  EXPECT_FALSE(kv::platform::QuoteWindowsArgument("a\" /EVIL=1", quoted));
  EXPECT_FALSE(kv::platform::QuoteWindowsArgument("line\nbreak", quoted));
}

TEST(Process, StartsWithSplitArgumentsAndWaits) {
  kv::test::TempDir dir;
  const std::string out = dir.path() + "/args.txt";
  // The space in the script's own path checks that the program path is not split into words.
  const std::string script = dir.path() + "/show args.sh";
  {
    std::ofstream s(script);
    // The script writes each argument it receives on its own line, then its working folder, and
    // exits with 3 so that code cannot be mistaken for success.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$KV_ARGS_OUT\"\npwd >> \"$KV_ARGS_OUT\"\nexit 3\n";
  }
  // owner_all sets read, write and execute for the owner only; without the execute bit the start
  // would fail.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  setenv("KV_ARGS_OUT", out.c_str(), 1);
  ChildProcess child;
  int error = -1;
  // The leading space is skipped and the quoted /DIR value keeps its space but loses its quotes,
  // so the script should see exactly two arguments. The third argument sets the child's working
  // folder.
  ASSERT_TRUE(kv::platform::StartProcess(script, R"( /DIR="/opt/x y/" /LANG=en)", dir.path(), child, error));
  int exitCode = 0;
  ASSERT_EQ(child.WaitFor(10000, exitCode), ChildProcess::Wait::Ended);
  EXPECT_EQ(exitCode, 3);
  std::ifstream in(out);
  std::string a, b, cwd;
  std::getline(in, a);
  std::getline(in, b);
  std::getline(in, cwd);
  EXPECT_EQ(a, "/DIR=/opt/x y/");
  EXPECT_EQ(b, "/LANG=en");
  // The expected folder is canonicalised because pwd may print a resolved spelling of the
  // temporary path.
  EXPECT_EQ(cwd, std::filesystem::canonical(dir.path()).string());
}

TEST(Process, WaitIsBoundedAndMissingProgramFails) {
  ChildProcess child;
  int error = 0;
  ASSERT_TRUE(kv::platform::StartProcessArgv({"/bin/sleep", "5"}, "", child, error));
  int exitCode = 0;
  const auto start = std::chrono::steady_clock::now();
  // A 100 ms wait on a five-second sleep must report TimedOut and return well inside three
  // seconds.
  EXPECT_EQ(child.WaitFor(100, exitCode), ChildProcess::Wait::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  kill(child.Pid(), SIGKILL);
  // Once killed, the child is reaped by the second wait, which then reports Ended.
  EXPECT_EQ(child.WaitFor(5000, exitCode), ChildProcess::Wait::Ended);

  ChildProcess none;
  // A missing program makes the start fail, and the errno value ENOENT is reported in error.
  EXPECT_FALSE(kv::platform::StartProcess("/nonexistent/setup.exe", "", "", none, error));
  EXPECT_EQ(error, ENOENT);
}

// The executable's own file name is compared, not the kernel's 15-character short name.
TEST(Process, ListsLongExecutableNames) {
  kv::test::TempDir dir;
  const std::string exe = dir.path() + "/Vexel PDF Editor Long Name.exe";
  // The copied name is far longer than 15 characters and contains spaces, so only a listing by
  // real file name can match it.
  std::filesystem::copy_file("/bin/sleep", exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  ChildProcess child;
  int error = 0;
  ASSERT_TRUE(kv::platform::StartProcessArgv({exe, "5"}, "", child, error));
  std::vector<kv::platform::ProcessEntry> list;
  ASSERT_TRUE(kv::platform::ListProcesses(list));
  bool found = false;
  // The pid and the name must match on the same entry; the right name on another process does not
  // count.
  for (const auto& p : list) found |= p.pid == child.Pid() && p.exeName == "Vexel PDF Editor Long Name.exe";
  EXPECT_TRUE(found);
  kill(child.Pid(), SIGKILL);
  int exitCode = 0;
  // Reaps the killed child so it does not linger as a zombie; the result is not checked.
  child.WaitFor(5000, exitCode);
}

TEST(Process, RunAndCaptureKillsAProgramThatDoesNotEnd) {
  std::string out;
  int code = -1;
  // Output is captured exactly, trailing newline included, along with the exit code.
  ASSERT_TRUE(kv::platform::RunAndCapture({"echo", "hello"}, 5000, out, code));
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(code, 0);
  const auto start = std::chrono::steady_clock::now();
  // A 200 ms limit on a ten-second sleep makes the call return false. Returning under five seconds
  // shows the program was stopped, not waited out.
  EXPECT_FALSE(kv::platform::RunAndCapture({"sleep", "10"}, 200, out, code));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
