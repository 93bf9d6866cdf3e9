// UI benchmarks.
//  BM_FullRepaint/bench    a full repaint of the 650 x 571 bench window (bench/ui/skin/bench.xml)
//  BM_FullRepaint/skin     the same for the skin's main window (InstallMainWnd.xml at 650 x 571) from
//                          the embedded archive, or from the folder named by KV_SKIN_DIR
//  BM_StartToFirstFrame    process start to first painted frame of kv-ui-firstframe (needs a
//                          display: run under xvfb-run); manual time, in milliseconds
// Run: xvfb-run -a build/bin/ui_bench
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/skin_resource.h"
#include "ui/ui.h"
#include "util/log.h"

namespace {

using namespace kv::ui;

// Window whose skin file is chosen by the caller, so one class builds either the bench layout or
// the installer's main window.
class BenchWindow : public WindowImplBase {
 public:
  explicit BenchWindow(std::string skin) : m_skin(std::move(skin)) {}
  std::string GetWindowClassName() const override { return "KV_UI_Bench"; }
  std::string GetSkinFile() override { return m_skin; }

 private:
  std::string m_skin;
};

// Loads resources, builds the window once, then times only painting: with `embedded`, a
// KV_SKIN_DIR folder wins over the embedded archive; otherwise the bench skin folder is used.
void Repaint(benchmark::State& state, const std::string& layout, bool embedded) {
  InitHeadless();
  if (embedded && g_getenv("KV_SKIN_DIR") != nullptr) {
    CPaintManagerUI::SetResourcePath(g_getenv("KV_SKIN_DIR"));
    CPaintManagerUI::LoadFontConfig("fonts.conf");
  } else if (embedded) {
    CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
    CPaintManagerUI::LoadFontConfig("fonts.conf");
  }
  if (embedded) {
    std::string probe;
    // Reading the layout first lets a missing InstallMainWnd.xml skip the benchmark with a clear
    // message instead of a failed build.
    if (!ReadResource(layout, probe)) {
      state.SkipWithError("the skin archive has no InstallMainWnd.xml");
      return;
    }
  } else {
    CPaintManagerUI::SetResourcePath(KV_UI_BENCH_SKIN);
  }
  BenchWindow w(layout);
  if (!w.Create(nullptr, "bench")) {
    state.SkipWithError("layout not built");
    return;
  }
  // The client area matches the 650 x 571 surface below, so the dirty rectangle covers exactly the
  // surface.
  w.ResizeClient(650, 571);
  // One offscreen surface serves every iteration; no display or window server takes part in the
  // timed work.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 650, 571);
  CPaintManagerUI& pm = w.GetPaintManager();
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    // Marking the whole window dirty makes TakeDirtyRect return the full client area, so each
    // iteration is a full repaint.
    pm.Invalidate();
    pm.Paint(cr, pm.TakeDirtyRect());
    cairo_destroy(cr);
    // Flushing and touching the pixel data keep the painting from being optimised away.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
}

void BM_FullRepaint_Bench(benchmark::State& state) { Repaint(state, "bench.xml", false); }
void BM_FullRepaint_Skin(benchmark::State& state) { Repaint(state, "InstallMainWnd.xml", true); }
BENCHMARK(BM_FullRepaint_Bench)->Name("BM_FullRepaint/bench")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRepaint_Skin)->Name("BM_FullRepaint/skin")->Unit(benchmark::kMillisecond);

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Spawns kv-ui-firstframe from this executable's folder, passing the monotonic time just before
// the spawn, and reads back its "wall-ns cpu-ns" line.
void BM_StartToFirstFrame(benchmark::State& state) {
  if (g_getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  gchar* dir = g_path_get_dirname(g_file_read_link("/proc/self/exe", nullptr));
  const std::string program = std::string(dir) + "/kv-ui-firstframe";
  g_free(dir);
  double cpuTotal = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::string since = std::to_string(MonotonicNs());
    const char* argv[] = {program.c_str(), since.c_str(), nullptr};
    gchar* out = nullptr;
    gint status = -1;
    // A failed spawn, a non-zero exit or no output skips the benchmark.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                      &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr) || out == nullptr) {
      g_free(out);
      state.SkipWithError("kv-ui-firstframe failed");
      return;
    }
    long long wallNs = 0;
    long long cpuNs = 0;
    std::sscanf(out, "%lld %lld", &wallNs, &cpuNs);
    g_free(out);
    // Manual time is the child's own measurement, e.g. 85000000 ns gives 0.085 s, reported as 85
    // ms.
    state.SetIterationTime(static_cast<double>(wallNs) / 1e9);
    // CPU nanoseconds become milliseconds, averaged over the runs afterwards.
    cpuTotal += static_cast<double>(cpuNs) / 1e6;
    ++runs;
  }
  // The CPU the new process spent up to its first frame: what start-up costs on an idle machine.
  if (runs > 0) state.counters["process_cpu_ms"] = cpuTotal / runs;
}
// Ten runs, each a whole process start.
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // Console logging is set up before any benchmark builds a window.
  kv::util::ConfigureConsoleLogger();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
