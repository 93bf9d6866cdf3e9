// kv-setup-bench: measures the installer process itself on an X display (run it through
// xvfb-run): start to the first painted welcome page, idle CPU of the shown welcome page over 10 s,
// CPU of the UI thread while the running page shows progress, peak RSS of a 512 MiB install, and
// the time from the Install press to the package's start: a 512 MiB package at full loopback
// speed and a 64 MiB one at 4 MiB/s a connection, with how long the checks take after the last
// byte. vendor-sim serves everything on 127.0.0.1.
//
//   xvfb-run -a -s "-noreset -screen 0 1280x1024x24" build/bin/kv-setup-bench [--runs N] [--mib N]
//       [--setup FILE] [--vs FILE] [--start-only] [--only install-to-start] [--baseline OTHER-KV-SETUP]
//
// --setup measures another build of the installer (the release file dist/kv-setup, say); --vs
// measures a second one in the same run, the two started in turn, for the start time and the
// number of shared objects mapped at the first frame; --start-only stops after those.
// --only install-to-start runs only the Install-press-to-package-start cases; --baseline runs them
// with another build of kv-setup as well, alternating with this one, so that both sets of figures
// come from one run on the same machine load.
//
// (-noreset: kv-setup starts the product and ends; a server that resets when its last client
// leaves would refuse the product.) The product installed here has a name of its own, so that
// products of tests running beside the bench do not stop its Install (running-product check).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "common/setup_process.h"
#include "common/vendor_sim.h"
#include "download/download_impl.h"
#include "platform/skin_resource.h"
#include "ui/ui.h"


namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

long long MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string Shell(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[512];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

template <typename F>
bool WaitFor(F done, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// utime + stime in clock ticks of /proc/<pid>[/task/<tid>]/stat.
long long CpuTicks(const std::string& statPath) {
  std::ifstream in(statPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream rest(text.substr(paren + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

long long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  }
  return -1;
}

class NoHost : public kv::ui::PaintHost {
 public:
  void HostInvalidate(const kv::ui::Rect&) override {}
  void HostNativeEdit(kv::ui::CEditUI*) override {}
  void HostComboPopup(kv::ui::CComboUI*) override {}
  void HostBeginMoveDrag(kv::ui::Point) override {}
};

kv::ui::Point InstallButtonCentre() {
  kv::ui::CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  kv::app::RegisterCustomControls();
  NoHost host;
  kv::ui::CPaintManagerUI pm;
  pm.Init(&host);
  kv::ui::CDialogBuilder builder;
  kv::ui::CControlUI* root = builder.Create("InstallMainWnd.xml", nullptr, &pm);
  if (root == nullptr || !pm.AttachDialog(root)) return {-1, -1};
  pm.SetClientSize({650, 371});
  pm.UpdateLayout();
  const kv::ui::Rect rc = pm.FindControl("install_btn")->GetPos();
  return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// The name the sample setup gives the product in this bench (KV_SAMPLE_PRODUCT_FILE).
std::string ProductFile() { return "Vexel PDF Editor bench " + std::to_string(getpid()) + ".exe"; }

// One sandbox: a copy of kv-setup with its settings, folders and a vendor-sim.
class Sandbox {
 public:
  Sandbox(const std::string& scenario, const std::string& setup = KV_SETUP_PATH) {
    m_dir = fs::temp_directory_path() / ("kv_setup_bench_" + std::to_string(getpid()) + "_" + std::to_string(++s_count));
    kv::test::MakeSetupFolders(m_dir);
    fs::copy_file(setup, m_dir / "exe" / "kv-setup");
    fs::permissions(m_dir / "exe" / "kv-setup", fs::perms::owner_all, fs::perm_options::add);
    m_sim = std::make_unique<kv::test::VendorSim>(scenario, false);
    m_sim->WriteSettingsFile((m_dir / "exe").string(), false,
                             std::string("[Security]\nSignatureAnchor=") + KV_SAMPLE_CA + "\n");
  }
  ~Sandbox() {
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    m_sim.reset();
    fs::remove_all(m_dir);
  }
  bool Ok() const { return m_sim->Started(); }

  pid_t Start() {
    m_pid = kv::test::SpawnSetup((m_dir / "exe" / "kv-setup").string(), m_dir, ProductFile());
    return m_pid;
  }
  pid_t Pid() const { return m_pid; }

  std::string Log() const { return kv::test::SetupLogText(m_dir); }
  // The monotonic time of the first frame from the log, or -1.
  long long FirstFrameNs() const {
    const std::string log = Log();
    const std::string key = " First frame painted, monotonic ns ";
    const std::size_t at = log.find(key);
    return at == std::string::npos ? -1 : std::atoll(log.c_str() + at + key.size());
  }
  bool Ended() {
    int status = 0;
    return waitpid(m_pid, &status, WNOHANG) == m_pid;
  }

 private:
  static inline int s_count = 0;
  fs::path m_dir;
  std::unique_ptr<kv::test::VendorSim> m_sim;
  pid_t m_pid = -1;
};

// The shared objects a process has mapped (distinct files named *.so or *.so.N).
int SharedObjectCount(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> files;
  for (std::string line; std::getline(in, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::size_t so = name.find(".so");
    if (so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.')) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return static_cast<int>(std::unique(files.begin(), files.end()) - files.begin());
}

// `throttleBps` per connection; 0 leaves the package unthrottled.
std::string SignedScenario(const std::string& package, long long throttleBps = 40000000) {
  const std::string md5 = kv::download::FileMd5Hex(package);
  const std::string throttle = throttleBps > 0 ? R"(, "throttle_bps": )" + std::to_string(throttleBps) : "";
  return std::string(R"({"paths": {"/download/vexel_editor.exe": {"file": ")") + package + "\"" + throttle +
         R"(}}, "product": {"Md5": ")" + md5 + R"(", "Md5_extra": ")" + md5 +
         R"(", "Filesize": ")" + std::to_string(fs::file_size(package)) +
         R"(", "Process_name": ")" + ProductFile() + R"(", "Software_version": "5.2.0"}})";
}

// The sample setup padded to `mib` MiB and signed again with the demo signing certificate.
std::string MakeBigPackage(int mib, const fs::path& dir) {
  const fs::path unsignedPackage = fs::path(KV_SAMPLE_PACKAGE).parent_path() / "unsigned" / "vexel_editor.exe";
  const fs::path padded = dir / "padded.exe";
  const fs::path signedPackage = dir / "vexel_editor.exe";
  fs::copy_file(unsignedPackage, padded, fs::copy_options::overwrite_existing);
  {
    std::ofstream out(padded, std::ios::binary | std::ios::app);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    const auto have = static_cast<long long>(fs::file_size(unsignedPackage));
    for (long long left = static_cast<long long>(mib) * 1048576 - have; left > 0;) {
      const auto n = static_cast<std::streamsize>(std::min<long long>(left, static_cast<long long>(block.size())));
      out.write(block.data(), n);
      left -= n;
    }
  }
  const fs::path ca = fs::path(KV_SAMPLE_CA).parent_path();
  const std::string command = std::string("'") + KV_SIGN_PATH + "' sign --cert '" + (ca / "demo-signing.pem").string() +
                              "' --key '" + (ca / "demo-signing.key").string() + "' '" + padded.string() + "' '" +
                              signedPackage.string() + "'";
  if (std::system(command.c_str()) != 0) return "";
  fs::remove(padded);
  return signedPackage.string();
}

// Milliseconds of the day of the first log line after `from` that contains `key`, or -1; `at`
// receives where that line is.
long long LogMs(const std::string& log, const std::string& key, std::size_t from, std::size_t& at) {
  at = log.find(key, from);
  if (at == std::string::npos) return -1;
  const std::size_t line = log.rfind('\n', at);
  const std::size_t start = line == std::string::npos ? 0 : line + 1;
  // "YYYY-MM-DD HH:MM:SS,mmm--[Thread]..."
  int h = 0, m = 0, sec = 0, ms = 0;
  if (std::sscanf(log.c_str() + start, "%*d-%*d-%*d %d:%d:%d,%d", &h, &m, &sec, &ms) != 4) return -1;
  return ((h * 60LL + m) * 60 + sec) * 1000 + ms;
}

// Finds the installer window of `pid` and clicks its Install button.
void ClickInstall(pid_t pid) {
  std::string window;
  WaitFor(
      [&] {
        window = Shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name 'Kestravian Vexel'");
        return !window.empty();
      },
      10000);
  std::istringstream geometry(Shell("xdotool getwindowgeometry --shell " + window));
  int x = 0, y = 0;
  for (std::string line; std::getline(geometry, line);) {
    if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
    if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
  }
  const kv::ui::Point button = InstallButtonCentre();
  Shell("xdotool mousemove --sync " + std::to_string(x + button.x) + " " + std::to_string(y + button.y) + " click 1");
}

// One install through the window: Install pressed, the package downloaded, checked and started.
struct InstallTimes {
  bool ok = false;
  double pressToStart = 0;  // s: the Install press to the package's start
  double transfer = 0;      // s: the first size probe to the last byte in the file
  double checks = 0;        // s: the last byte to the package's start (MD5, signature, the rest)
};

InstallTimes TimeInstall(const std::string& setup, const std::string& package, long long throttleBps) {
  InstallTimes t;
  Sandbox box(SignedScenario(package, throttleBps), setup);
  if (!box.Ok()) return t;
  const pid_t pid = box.Start();
  if (!WaitFor([&] { return box.FirstFrameNs() > 0; }, 20000)) return t;
  ClickInstall(pid);
  WaitFor([&] { return box.Log().find(" [Start Install CmdLine]") != std::string::npos; }, 300000);
  WaitFor([&] { return box.Ended(); }, 60000);
  const std::string log = box.Log();
  std::size_t click = 0, probe = 0, last = 0, start = 0;
  const long long pressMs = LogMs(log, " Click install button", 0, click);
  const long long probeMs = pressMs < 0 ? -1 : LogMs(log, "befor getContentLength GetHeader", click, probe);
  const long long lastMs = probeMs < 0 ? -1 : LogMs(log, " Download will stop", probe, last);
  const long long startMs = lastMs < 0 ? -1 : LogMs(log, " [Start Install CmdLine]", last, start);
  const std::string product = Shell("xdotool search --onlyvisible --name '^Kestravian Vexel$' | head -1");
  if (!product.empty()) {
    const std::string productPid = Shell("xdotool getwindowpid " + product);
    if (!productPid.empty()) kill(static_cast<pid_t>(std::stol(productPid)), SIGTERM);
  }
  if (startMs < 0) return t;
  t.ok = true;
  t.pressToStart = static_cast<double>(startMs - pressMs) / 1000;
  t.transfer = static_cast<double>(lastMs - probeMs) / 1000;
  t.checks = static_cast<double>(startMs - lastMs) / 1000;
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Install press to package start for one package size and link speed, for this build and, when
// given, a baseline build, alternating run by run. The limit is the slower of the transfer and
// one MD5 pass over the package from the page cache (every byte must be hashed).
int InstallToStart(int mib, long long throttleBps, int runs, const std::string& baseline) {
  const fs::path work = fs::temp_directory_path() / ("kv_setup_bench_its_" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string package = MakeBigPackage(mib, work);
  if (package.empty()) return 5;
  kv::download::FileMd5Hex(package);  // into the page cache
  const auto m0 = Clock::now();
  kv::download::FileMd5Hex(package);
  const double md5Pass = std::chrono::duration<double>(Clock::now() - m0).count();
  std::vector<std::pair<std::string, std::string>> builds = {{"this build", KV_SETUP_PATH}};
  if (!baseline.empty()) builds.insert(builds.begin(), {"baseline", baseline});
  std::vector<std::vector<InstallTimes>> times(builds.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const InstallTimes t = TimeInstall(builds[b].second, package, throttleBps);
      if (!t.ok) std::fprintf(stderr, "%s: run %d did not reach the package's start\n", builds[b].first.c_str(), r);
      if (t.ok) times[b].push_back(t);
    }
  }
  char speed[64];
  if (throttleBps > 0) {
    std::snprintf(speed, sizeof speed, "%.1f MiB/s a connection", static_cast<double>(throttleBps) / 1048576);
  } else {
    std::snprintf(speed, sizeof speed, "loopback, unthrottled");
  }
  std::printf("install press to package start, %d MiB (%s), one MD5 pass from the page cache %.2f s:\n", mib, speed,
              md5Pass);
  for (std::size_t b = 0; b < builds.size(); ++b) {
    std::vector<double> total, transfer, checks, ratio;
    for (const InstallTimes& t : times[b]) {
      total.push_back(t.pressToStart);
      transfer.push_back(t.transfer);
      checks.push_back(t.checks);
      ratio.push_back(t.pressToStart / std::max(t.transfer, md5Pass));
    }
    std::printf("  %-10s median of %zu: press to start %.2f s, transfer %.2f s, last byte to start %.3f s, "
                "press to start / limit %.2f (min %.2f s, max %.2f s)\n",
                builds[b].first.c_str(), total.size(), Median(total), Median(transfer), Median(checks), Median(ratio),
                total.empty() ? 0 : *std::min_element(total.begin(), total.end()),
                total.empty() ? 0 : *std::max_element(total.begin(), total.end()));
  }
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int mib = 512;
  bool startOnly = false;
  std::vector<std::string> setups = {KV_SETUP_PATH};
  std::string vs, only, baseline;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--start-only") startOnly = true;
    if (i + 1 >= argc) continue;
    if (arg == "--only") only = argv[++i];
    else if (arg == "--baseline") baseline = fs::absolute(argv[++i]).string();
    else     if (arg == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--mib") mib = std::atoi(argv[++i]);
    else if (arg == "--setup") setups[0] = fs::absolute(argv[++i]).string();
    else if (arg == "--vs") vs = fs::absolute(argv[++i]).string();
  }
  if (!vs.empty()) setups.push_back(vs);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "kv-setup-bench: needs a display (run it through xvfb-run)\n");
    return 2;
  }
  // 5. Install press to package start: 512 MiB at full speed, 64 MiB at 4 MiB/s a connection.
  if (only == "install-to-start") {
    if (int rc = InstallToStart(512, 0, runs, baseline); rc != 0) return rc;
    return InstallToStart(64, 4 * 1048576, runs, baseline);
  }
  const long tick = sysconf(_SC_CLK_TCK);

  // 1. Start to the first painted welcome page (each installer in turn) and the shared objects
  // mapped then; 2. idle CPU of that page over 10 s (first run of the first installer).
  std::vector<std::vector<double>> startMs(setups.size());
  std::vector<int> objects(setups.size(), 0);
  for (int r = 0; r < runs; ++r) {
    for (std::size_t which = 0; which < setups.size(); ++which) {
      Sandbox box(SignedScenario(KV_SAMPLE_PACKAGE), setups[which]);
      if (!box.Ok()) return 3;
      const long long t0 = MonotonicNs();
      const pid_t pid = box.Start();
      long long frame = -1;
      if (!WaitFor([&] { return (frame = box.FirstFrameNs()) > 0; }, 20000)) {
        std::fprintf(stderr, "no first frame from %s\n", setups[which].c_str());
        return 4;
      }
      startMs[which].push_back(static_cast<double>(frame - t0) / 1e6);
      objects[which] = SharedObjectCount(pid);
      if (r == 0 && which == 0 && !startOnly) {
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        const long long c0 = CpuTicks(stat);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long long c1 = CpuTicks(stat);
        std::printf("idle CPU of the welcome page over 10 s: %.2f %% of one core (%lld ticks of %ld/s)\n",
                    100.0 * static_cast<double>(c1 - c0) / static_cast<double>(tick) / 10.0, c1 - c0, tick);
      }
    }
  }
  for (std::size_t which = 0; which < setups.size(); ++which) {
    std::vector<double>& ms = startMs[which];
    std::sort(ms.begin(), ms.end());
    std::printf("start to first painted welcome page: median %.1f ms, min %.1f ms, max %.1f ms (%d runs); "
                "%d shared objects mapped at the first frame: %s\n",
                ms[ms.size() / 2], ms.front(), ms.back(), runs, objects[which], setups[which].c_str());
  }
  if (startOnly) return 0;

  // 3. The running page during a large download; 4. peak RSS of the whole install.
  const fs::path work = fs::temp_directory_path() / ("kv_setup_bench_pkg_" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string big = MakeBigPackage(mib, work);
  if (big.empty()) {
    std::fprintf(stderr, "could not sign the large package\n");
    return 5;
  }
  {
    Sandbox box(SignedScenario(big), setups[0]);
    const pid_t pid = box.Start();
    WaitFor([&] { return box.FirstFrameNs() > 0; }, 20000);
    ClickInstall(pid);
    long long peakKb = 0;
    const auto sampleRss = [&] { peakKb = std::max(peakKb, StatusKb(pid, "VmHWM:")); };
    if (!WaitFor([&] { sampleRss(); return box.Log().find(" Page: running") != std::string::npos; }, 20000)) {
      std::fprintf(stderr, "the running page did not come\n");
      return 6;
    }
    const std::string procStat = "/proc/" + std::to_string(pid) + "/stat";
    const std::string uiStat = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
    const long long p0 = CpuTicks(procStat), u0 = CpuTicks(uiStat);
    const auto m0 = Clock::now();
    WaitFor([&] { sampleRss(); return std::chrono::duration<double>(Clock::now() - m0).count() >= 10.0; }, 11000);
    const long long p1 = CpuTicks(procStat), u1 = CpuTicks(uiStat);
    const double seconds = std::chrono::duration<double>(Clock::now() - m0).count();
    std::printf("running page, 10 s of progress: UI thread %.2f %% of one core, whole process %.2f %% "
                "(download threads included)\n",
                100.0 * static_cast<double>(u1 - u0) / static_cast<double>(tick) / seconds,
                100.0 * static_cast<double>(p1 - p0) / static_cast<double>(tick) / seconds);
    const bool ended = WaitFor([&] { sampleRss(); return box.Ended(); }, 300000);
    const std::string log = box.Log();
    std::printf("install of %d MiB: %s, peak RSS (VmHWM) %.1f MiB\n", mib,
                log.find(" Page: success") != std::string::npos ? "success page reached" : "no success page",
                static_cast<double>(peakKb) / 1024.0);
    if (!ended) std::printf("kv-setup did not end within 300 s\n");
    const std::string product = Shell("xdotool search --onlyvisible --name '^Kestravian Vexel$' | head -1");
    if (!product.empty()) {
      const std::string productPid = Shell("xdotool getwindowpid " + product);
      if (!productPid.empty()) kill(static_cast<pid_t>(std::stol(productPid)), SIGTERM);
    }
  }
  fs::remove_all(work);
  if (int rc = InstallToStart(512, 0, runs, baseline); rc != 0) return rc;
  return InstallToStart(64, 4 * 1048576, runs, baseline);
}
