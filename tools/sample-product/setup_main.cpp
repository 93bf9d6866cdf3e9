// The sample product's setup program (the package "vexel_editor.exe"). It behaves, from the
// outside, like the product's Inno Setup installer run silently: it reads the same switches,
// installs the product it carries into /DIR, writes its log to /LOG and the uninstall entry Inno
// Setup writes, and exits 0. Started under the name "unins000.exe" (the copy it leaves in the
// install folder) it removes the product again.
//
// Test fixture switch (read by this sample only): KV_SAMPLE_SETUP_MODE=fail makes it fail with
// exit code 4 before installing; KV_SAMPLE_SETUP_MODE=hang makes it wait without installing for
// KV_SAMPLE_SETUP_HANG_SECONDS (default 600) seconds, then fail. KV_SAMPLE_PRODUCT_FILE (one plain
// file name) installs the product under that name instead of "Vexel PDF Editor.exe": the running
// product is looked for by its name on the whole machine, so tests that run side by side give
// theirs a name of their own.
#include "registry_shim.h"
#include "setup_options.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
extern const unsigned char kv_sample_product_begin[];
extern const unsigned char kv_sample_product_end[];
}

namespace {

constexpr char kAppName[] = "Kestravian Vexel";
constexpr char kAppVersion[] = "1.0.0.0";
constexpr char kPublisher[] = "Kestravian";
constexpr char kAppUrl[] = "https://www.kestravian.com/";
constexpr char kProductFile[] = "Vexel PDF Editor.exe";
constexpr char kUninstallerFile[] = "unins000.exe";

// The product's file name: kProductFile, or the test fixture's plain name.
std::string ProductFile() {
  const char* name = std::getenv("KV_SAMPLE_PRODUCT_FILE");
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0) {
    return kProductFile;
  }
  return name;
}
// The key Inno Setup gives an application whose AppId is "{Kestravian Vexel}"; the installer
// later adds "Inno Setup: Language" to the same key.
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Kestravian Vexel}_is1";

constexpr int kExitOk = 0;
constexpr int kExitInstallFailed = 4;  // Inno Setup: fatal error during the installation

std::string Timestamp(const char* fmt) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), fmt, &tm);
  return buf;
}

// The setup log: one line per step, flushed at once so that a killed setup leaves what it did.
class SetupLog {
 public:
  ~SetupLog() {
    if (m_file) std::fclose(m_file);
  }
  bool Open(const std::string& path) {
    m_file = std::fopen(path.c_str(), "w");
    return m_file != nullptr;
  }
  void Line(const std::string& text) {
    const auto now = std::chrono::system_clock::now();
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    char stamp[80];
    std::snprintf(stamp, sizeof(stamp), "%s.%03d   ", Timestamp("%Y-%m-%d %H:%M:%S").c_str(), ms);
    if (m_file) {
      std::fprintf(m_file, "%s%s\n", stamp, text.c_str());
      std::fflush(m_file);
    }
  }

 private:
  std::FILE* m_file = nullptr;
};

std::string SelfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Inno Setup's default when /LOG has no file name: "Setup Log YYYY-MM-DD #NNN.txt" in the temporary folder.
std::string DefaultLogPath() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  for (int n = 1; n < 1000; ++n) {
    char name[64];
    std::snprintf(name, sizeof(name), "Setup Log %s #%03d.txt", Timestamp("%Y-%m-%d").c_str(), n);
    const std::string path = dir + "/" + name;
    if (!std::filesystem::exists(path)) return path;
  }
  return dir + "/Setup Log.txt";
}

std::string DefaultInstallDir() {
  if (::geteuid() == 0) return std::string("/opt/") + kAppName;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/opt/" + kAppName;
}

// Writes the file under a temporary name, flushes it and renames it into place.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size, mode_t mode, std::string& error) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const auto* p = static_cast<const char*>(data);
  std::size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) {
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  if (!ok) error = std::strerror(errno);
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::wstring W(const std::string& s) { return kv::sample::FromUtf8(s); }

std::string UserName() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

int Uninstall(const std::string& self) {
  const std::filesystem::path dir = std::filesystem::path(self).parent_path();
  std::error_code ec;
  std::filesystem::remove(dir / ProductFile(), ec);
  kv::sample::RegDeleteMachineKey(kUninstallKey);
  std::filesystem::remove(self, ec);
  std::filesystem::remove(dir, ec);  // only when nothing else is left in it
  std::printf("%s was removed from %s\n", kAppName, dir.c_str());
  return kExitOk;
}

int Install(const kv::sample::SetupOptions& opts, const std::vector<std::string>& args) {
  SetupLog log;
  if (opts.logRequested) {
    const std::string logPath = opts.logFile.empty() ? DefaultLogPath() : opts.logFile;
    if (!log.Open(logPath)) std::fprintf(stderr, "vexel setup: cannot write the log file %s\n", logPath.c_str());
  }
  std::string commandLine;
  for (const std::string& a : args) commandLine += " " + a;
  const std::string language = kv::sample::LanguageFromLangValue(opts.lang);
  log.Line("Log opened.");
  log.Line(std::string("Setup version: ") + kAppName + " sample setup " + kAppVersion);
  log.Line("Original Setup EXE filename: " + SelfPath());
  log.Line("Setup command line:" + commandLine);
  log.Line(std::string("Silent mode: ") + (opts.verySilent ? "very silent" : opts.silent ? "silent" : "not silent (runs unattended anyway)"));
  log.Line("Language: " + language + (opts.lang.empty() ? " (default)" : " (/LANG=" + opts.lang + ")"));
  log.Line("Channel: " + (opts.channel.empty() ? std::string("none") : opts.channel));
  for (const std::string& ignored : opts.ignored) log.Line("Ignored parameter: " + ignored);

  const char* mode = std::getenv("KV_SAMPLE_SETUP_MODE");
  if (mode && std::strcmp(mode, "fail") == 0) {
    log.Line("Fatal error: the installation failed (test mode).");
    log.Line("Log closed.");
    return kExitInstallFailed;
  }
  if (mode && std::strcmp(mode, "hang") == 0) {
    const char* secs = std::getenv("KV_SAMPLE_SETUP_HANG_SECONDS");
    const long seconds = secs && *secs ? std::strtol(secs, nullptr, 10) : 600;
    log.Line("Setup is waiting without installing (test mode).");
    std::this_thread::sleep_for(std::chrono::seconds(seconds > 0 ? seconds : 0));
    log.Line("Fatal error: the wait ended without installing (test mode).");
    return kExitInstallFailed;
  }

  std::string dir = kv::sample::InstallFolderFromDirValue(opts.dir);
  if (dir.empty()) dir = DefaultInstallDir();
  std::error_code ec;
  dir = std::filesystem::absolute(dir, ec).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  log.Line("Starting the installation process.");
  log.Line("Directory for uninstall files: " + dir);
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) {
    log.Line("Fatal error: cannot create the folder " + dir + (ec ? ": " + ec.message() : ""));
    return kExitInstallFailed;
  }

  const std::string product = dir + "/" + ProductFile();
  const auto productSize = static_cast<std::size_t>(kv_sample_product_end - kv_sample_product_begin);
  std::string error;
  log.Line("-- File entry --");
  log.Line("Dest filename: " + product);
  if (!WriteFileAtomically(product, kv_sample_product_begin, productSize, 0755, error)) {
    log.Line("Fatal error: cannot install the file: " + error);
    return kExitInstallFailed;
  }
  log.Line("Successfully installed the file.");

  const std::string uninstaller = dir + "/" + kUninstallerFile;
  std::string self;
  log.Line("-- File entry --");
  log.Line("Dest filename: " + uninstaller);
  if (!ReadWholeFile("/proc/self/exe", self) || !WriteFileAtomically(uninstaller, self.data(), self.size(), 0755, error)) {
    log.Line("Fatal error: cannot install the uninstaller: " + error);
    return kExitInstallFailed;
  }
  log.Line("Successfully installed the file.");

  log.Line("Creating the uninstall key: HKLM\\" + kv::sample::ToUtf8(kUninstallKey));
  const std::wstring quotedUninstaller = L"\"" + W(uninstaller) + L"\"";
  const auto sizeKb = static_cast<std::uint32_t>((productSize + self.size() + 1023) / 1024);
  bool ok = true;
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"Inno Setup: Setup Version", L"6.2.2 (u)");
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"Inno Setup: App Path", W(dir));
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"InstallLocation", W(dir) + L"/");
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"Inno Setup: Icon Group", W(kAppName));
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"Inno Setup: User", W(UserName()));
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"Inno Setup: Language", W(language));
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"DisplayName", W(std::string(kAppName) + " version " + kAppVersion));
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"DisplayIcon", W(product));
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"UninstallString", quotedUninstaller);
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"QuietUninstallString", quotedUninstaller + L" /SILENT");
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"DisplayVersion", W(kAppVersion));
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"Publisher", W(kPublisher));
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"URLInfoAbout", W(kAppUrl));
  ok &= kv::sample::RegWriteMachineString(kUninstallKey, L"InstallDate", W(Timestamp("%Y%m%d")));
  ok &= kv::sample::RegWriteMachineDword(kUninstallKey, L"NoModify", 1);
  ok &= kv::sample::RegWriteMachineDword(kUninstallKey, L"NoRepair", 1);
  ok &= kv::sample::RegWriteMachineDword(kUninstallKey, L"MajorVersion", 1);
  ok &= kv::sample::RegWriteMachineDword(kUninstallKey, L"MinorVersion", 0);
  ok &= kv::sample::RegWriteMachineDword(kUninstallKey, L"EstimatedSize", sizeKb);
  if (!ok) {
    log.Line("Fatal error: cannot write the uninstall key.");
    return kExitInstallFailed;
  }
  log.Line("Installation process succeeded.");
  log.Line("Log closed.");
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string self = SelfPath();
  if (std::filesystem::path(self).filename() == kUninstallerFile) return Uninstall(self);
  return Install(kv::sample::ParseSetupArguments(args), args);
}
