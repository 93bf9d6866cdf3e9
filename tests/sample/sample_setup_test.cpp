// The signed sample package: it verifies, and it installs the product from the command line the
// installer gives it.
#include "platform/signature.h"
#include "registry_shim.h"
#include "setup_options.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// The test process's environment, copied into each child by MergedEnvironment.
extern char** environ;

namespace fs = std::filesystem;
using kv::sample::SplitInnoCommandLine;

namespace {

// Uninstall entry the sample package writes; the tests read it back through the registry helpers
// while KV_REGISTRY_ROOT points this process and the children at the same per-test folder.
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Kestravian Vexel}_is1";

// Whole file as bytes; a missing or unreadable file gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Result of RunProgram; exitCode is also -1 when the spawn fails, and 128 plus the signal number
// when the child died from a signal.
struct ProcessRun {
  int exitCode = -1;  // -1: did not end within the limit (it was killed)
  std::string output;
};

// Parent environment with entries overridden by name: an `env` entry such as "DISPLAY=" replaces
// every parent entry with the same "NAME=" prefix, and all of `env` is appended after the kept
// parent entries.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool overridden = false;
    // The compared prefix includes the "=", so "DISPLAY=" does not also match a longer name such
    // as "DISPLAYX=".
    for (const std::string& x : env) overridden |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    if (!overridden) out.push_back(entry);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

// Starts `program` with `args` and extra environment entries; its standard output goes to
// `outputFile` and, when `extraFd` is not negative, that descriptor becomes the child's fd 3.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& outputFile, int extraFd = -1) {
  // envp points into envStrings, which must stay alive until posix_spawn returns.
  std::vector<std::string> envStrings = MergedEnvironment(env);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to the truncated file; standard error stays shared with the test process.
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The parent's copy of extraFd stays open; the caller closes it.
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so `program` must be a path; on failure -1 is returned
  // instead of a pid.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the child at most `limit`; -1 when it is still running then (it is left running).
int WaitBounded(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Polls every 10 ms without blocking; with a limit of 0 it checks once and reports -1 if the
  // child is still running.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reported as shells do: the exit code, or 128 plus the signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void KillAndReap(pid_t pid) {
  // The blocking waitpid after SIGKILL reaps the child so it leaves no zombie.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Runs `program` to its end, killing it when it outlasts `limit`.
ProcessRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& outputFile, std::chrono::seconds limit = std::chrono::seconds(60)) {
  ProcessRun run;
  const pid_t pid = Spawn(program, args, env, outputFile);
  // A failed spawn leaves exitCode at -1 and output empty.
  if (pid < 0) return run;
  run.exitCode = WaitBounded(pid, limit);
  if (run.exitCode == -1) KillAndReap(pid);
  // Read only after the child ended or was killed, so the file is complete.
  run.output = ReadAll(outputFile);
  return run;
}

// Runs a shell command and returns its standard output.
std::string Capture(const std::string& command) {
  std::string out;
  // Reads in 256-byte chunks; if popen fails the result is empty.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
  }
  return out;
}

class SampleSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-sample-XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder.
    m_dir = mkdtemp(tmpl);
    m_registry = m_dir + "/registry";
    fs::create_directories(m_registry);
    // Set in this process too, so the registry reads in the tests look in the folder the children
    // write to.
    setenv("KV_REGISTRY_ROOT", m_registry.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KV_REGISTRY_ROOT");
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of TearDown.
    fs::remove_all(m_dir, ec);
  }

  // The product installer's command line exactly as the installer builds it: install folder D
  // (a backslash closes it inside the quotes), language code, log in the temporary folder named
  // "<product>_Setup_<YYYYMMDDhhmmss>.log", and the channel value.
  std::string InstallerCommandLine(const std::string& installDir, const std::string& lang, const std::string& channel,
                                   std::string& logPath) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[128];
    // tm_year counts from 1900 and tm_mon from 0; each field is zero-padded, giving a 14-digit
    // stamp.
    std::snprintf(name, sizeof(name), "%s_Setup_%.4d%.2d%.2d%.2d%.2d%.2d.log", "Kestravian Vexel", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::string tempFolder = m_dir + "/temp/";
    fs::create_directories(tempFolder);
    logPath = tempFolder + name;
    // The folder ends with a backslash followed by the closing quote; the splitter keeps that
    // backslash and InstallFolderFromDirValue drops it again.
    return " /VERYSILENT /SP- /NORESTART /DIR=\"" + installDir + "\\\" /LANG=" + lang + " /LOG=\"" + logPath + "\"" +
           " /sptrack " + channel;
  }

  ProcessRun RunPackage(const std::string& commandLine, const std::vector<std::string>& env = {},
                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> fullEnv = env;
    // Appended after `env`, so the child uses this test's registry folder.
    fullEnv.push_back("KV_REGISTRY_ROOT=" + m_registry);
    // The line is split the way the package splits it and passed as separate arguments; standard
    // output goes to stdout.txt.
    return RunProgram(KV_SAMPLE_PACKAGE, SplitInnoCommandLine(commandLine), fullEnv, m_dir + "/stdout.txt", limit);
  }

  static std::wstring Value(const std::wstring& name) {
    std::wstring v;
    // A missing value fails the test and returns an empty string.
    EXPECT_TRUE(kv::sample::RegReadMachineString(kUninstallKey, name, v)) << kv::sample::ToUtf8(name);
    return v;
  }

  std::string m_dir;
  std::string m_registry;
};

TEST(SamplePackage, VerifiesWithTheDemoAnchorOnly) {
  kv::platform::SignatureOptions withDemo;
  withDemo.anchorFiles.push_back(KV_SAMPLE_CA);
  // With the demo CA as anchor the embedded signature verifies; with default options it is not
  // trusted.
  const auto good = kv::platform::CheckEmbeddedSignature(KV_SAMPLE_PACKAGE, withDemo);
  EXPECT_EQ(good.kind, kv::platform::SignatureKind::Verified) << good.detail;
  const auto system = kv::platform::CheckEmbeddedSignature(KV_SAMPLE_PACKAGE, kv::platform::SignatureOptions{});
  EXPECT_EQ(system.kind, kv::platform::SignatureKind::NotTrusted) << system.detail;
}

TEST(SampleSetupCommandLine, SplitsAsInnoSetupDoes) {
  struct {
    const char* line;
    std::vector<std::string> argv;
  } cases[] = {
      {" /VERYSILENT /SP- /NORESTART /DIR=\"C:\\Apps\\Vexel\\\" /LANG=en /LOG=\"C:\\Temp\\K V_Setup_1.log\" /sptrack \"kv_setup_576.exe\"",
       {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=C:\\Apps\\Vexel\\", "/LANG=en", "/LOG=C:\\Temp\\K V_Setup_1.log", "/sptrack", "kv_setup_576.exe"}},
      {"  /sptrack null\t", {"/sptrack", "null"}},
      {"/DIR=\"unterminated folder", {"/DIR=unterminated folder"}},
      {"a\"\"b \"\"", {"ab"}},
      {"", {}},
  };
  // Spaces and tabs separate arguments; quotes are removed and join with adjacent text, an
  // unterminated quote runs to the end, and a lone pair of quotes adds nothing.
  for (const auto& c : cases) EXPECT_EQ(SplitInnoCommandLine(c.line), c.argv) << c.line;
}

TEST(SampleSetupCommandLine, SwitchesAreCaseInsensitiveAndUnknownOnesIgnored) {
  const auto o = kv::sample::ParseSetupArguments(
      {"/verysilent", "/Sp-", "/NoRestart", "/SUPPRESSMSGBOXES", "/dir=/opt/x\\", "/lang=JP", "/Log", "/sptrack", "null", "/NOCANCEL", "/TASKS=a,b"});
  EXPECT_TRUE(o.verySilent);
  EXPECT_TRUE(o.noStartPage);
  EXPECT_TRUE(o.noRestart);
  EXPECT_TRUE(o.suppressMsgBoxes);
  EXPECT_EQ(kv::sample::InstallFolderFromDirValue(o.dir), "/opt/x");
  EXPECT_EQ(kv::sample::LanguageFromLangValue(o.lang), "ja");
  // Unknown language codes fall back to "en".
  EXPECT_EQ(kv::sample::LanguageFromLangValue("xx"), "en");
  EXPECT_TRUE(o.logRequested);
  // /Log without a file name requests logging with an empty logFile.
  EXPECT_EQ(o.logFile, "");
  EXPECT_EQ(o.channel, "null");
  // Unrecognised switches are collected in order rather than rejected.
  EXPECT_EQ(o.ignored, (std::vector<std::string>{"/NOCANCEL", "/TASKS=a,b"}));
}

TEST_F(SampleSetup, InstallsFromTheInstallersCommandLine) {
  const std::string installDir = m_dir + "/Program Files/Kestravian Vexel";
  std::string logPath;
  // The channel is passed in quotes, as the installer does; the log shows it without them.
  const std::string line = InstallerCommandLine(installDir, "en", "\"kv_setup_576.exe\"", logPath);
  const ProcessRun run = RunPackage(line);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const std::string product = installDir + "/Vexel PDF Editor.exe";
  ASSERT_TRUE(fs::exists(product));
  EXPECT_EQ(ReadAll(product), ReadAll(KV_SAMPLE_PRODUCT));
  EXPECT_TRUE((fs::status(product).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE(fs::exists(installDir + "/unins000.exe"));

  const std::string log = ReadAll(logPath);
  EXPECT_NE(log.find("Setup command line: /VERYSILENT /SP- /NORESTART /DIR=" + installDir + "\\ /LANG=en /LOG=" + logPath +
                     " /sptrack kv_setup_576.exe"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Channel: kv_setup_576.exe"), std::string::npos) << log;
  EXPECT_NE(log.find("Installation process succeeded."), std::string::npos) << log;

  EXPECT_EQ(Value(L"DisplayName"), L"Kestravian Vexel version 1.0.0.0");
  EXPECT_EQ(Value(L"DisplayVersion"), L"1.0.0.0");
  EXPECT_EQ(Value(L"Publisher"), L"Kestravian");
  // InstallLocation keeps a trailing "/" while the app path has none.
  EXPECT_EQ(kv::sample::ToUtf8(Value(L"InstallLocation")), installDir + "/");
  EXPECT_EQ(kv::sample::ToUtf8(Value(L"Inno Setup: App Path")), installDir);
  EXPECT_EQ(kv::sample::ToUtf8(Value(L"UninstallString")), "\"" + installDir + "/unins000.exe\"");
  EXPECT_EQ(Value(L"Inno Setup: Language"), L"en");
  std::uint32_t noModify = 0;
  EXPECT_TRUE(kv::sample::RegReadMachineDword(kUninstallKey, L"NoModify", noModify));
  EXPECT_EQ(noModify, 1u);

  // The uninstaller it left behind removes the product and the entry again.
  const ProcessRun un = RunProgram(installDir + "/unins000.exe", {"/VERYSILENT"}, {"KV_REGISTRY_ROOT=" + m_registry}, m_dir + "/un.txt");
  EXPECT_EQ(un.exitCode, 0);
  EXPECT_FALSE(fs::exists(product));
  std::wstring v;
  EXPECT_FALSE(kv::sample::RegReadMachineString(kUninstallKey, L"DisplayName", v));
}

TEST_F(SampleSetup, JapaneseWithTheJpCodeAndNoChannel) {
  const std::string installDir = m_dir + "/vexel";
  std::string logPath;
  // The installer's "jp" is stored as "ja", and the channel "null" is logged literally.
  const ProcessRun run = RunPackage(InstallerCommandLine(installDir, "jp", "null", logPath));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(installDir + "/Vexel PDF Editor.exe"));
  EXPECT_EQ(Value(L"Inno Setup: Language"), L"ja");
  EXPECT_NE(ReadAll(logPath).find("Channel: null"), std::string::npos);
}

TEST_F(SampleSetup, TestModesFailOrHangWithoutInstalling) {
  const std::string installDir = m_dir + "/vexel";
  std::string logPath;
  // Fail mode exits with 4 after logging a fatal error.
  const ProcessRun failed = RunPackage(InstallerCommandLine(installDir, "en", "null", logPath), {"KV_SAMPLE_SETUP_MODE=fail"});
  EXPECT_EQ(failed.exitCode, 4);
  EXPECT_NE(ReadAll(logPath).find("Fatal error"), std::string::npos);

  // A hang that would outlast the caller's limit is killed by it; the product is never installed.
  const ProcessRun hung = RunPackage(InstallerCommandLine(installDir, "en", "null", logPath),
                              {"KV_SAMPLE_SETUP_MODE=hang", "KV_SAMPLE_SETUP_HANG_SECONDS=600"}, std::chrono::seconds(1));
  // The package would wait 600 s but the 1-s limit kills it, so exitCode is -1; logPath now names
  // this second run's log.
  EXPECT_EQ(hung.exitCode, -1);
  EXPECT_NE(ReadAll(logPath).find("waiting without installing"), std::string::npos);
  EXPECT_FALSE(fs::exists(installDir + "/Vexel PDF Editor.exe"));
}

TEST_F(SampleSetup, ProductWithoutADisplayPrintsALineAndExits) {
  // Empty values override any display the test process has, so the product finds none.
  const ProcessRun run = RunProgram(KV_SAMPLE_PRODUCT, {}, {"DISPLAY=", "WAYLAND_DISPLAY="}, m_dir + "/product.txt");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "Kestravian Vexel: no display available, nothing to show.\n");
}

// With a display the product shows its window titled "Kestravian Vexel" and runs until it is closed.
TEST_F(SampleSetup, ProductWithADisplayShowsItsWindowUntilClosed) {
  // Skipped rather than failed where Xvfb or xdotool is not installed.
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With -displayfd 3 Xvfb writes its display number and a newline to fd 3, which is the pipe's
  // write end.
  const pid_t xvfb = Spawn("/usr/bin/Xvfb", {"-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24"}, {},
                           m_dir + "/xvfb.txt", fds[1]);
  // Closing the parent's write end lets read see end-of-file if Xvfb exits without writing.
  close(fds[1]);
  ASSERT_GT(xvfb, 0);
  std::string display;
  pollfd pfd{fds[0], POLLIN, 0};
  // One byte at a time until the newline, waiting up to 20 s for each byte.
  while (display.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;
    display += c;
  }
  close(fds[0]);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  // The number becomes a display name such as ":1".
  display = ":" + display.substr(0, display.find('\n'));

  const pid_t product = Spawn(KV_SAMPLE_PRODUCT, {}, {"DISPLAY=" + display}, m_dir + "/product.txt");
  ASSERT_GT(product, 0);
  std::string window;
  // Up to 200 searches 100 ms apart, about 20 s, for a window with exactly that title.
  for (int i = 0; i < 200 && window.empty(); ++i) {
    window = Capture("DISPLAY=" + display + " xdotool search --name '^Kestravian Vexel$' 2>/dev/null");
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(window.empty()) << "no window titled Kestravian Vexel";
  // A zero limit only checks: -1 means the product is still running while its window is open.
  EXPECT_EQ(WaitBounded(product, std::chrono::milliseconds(0)), -1) << "the product ended while its window was open";
  // xdotool may print several ids; only the first line is closed.
  if (!window.empty()) Capture("DISPLAY=" + display + " xdotool windowclose " + window.substr(0, window.find('\n')));
  const int code = WaitBounded(product, std::chrono::seconds(20));
  // A product still running 20 s after the close is killed so it does not outlive the test.
  if (code == -1) KillAndReap(product);
  EXPECT_EQ(code, 0);
  // Xvfb is killed and reaped once the product has been checked.
  KillAndReap(xvfb);
}

}  // namespace
