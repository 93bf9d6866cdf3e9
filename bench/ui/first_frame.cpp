// kv-ui-firstframe SINCE_NS: opens the 650 x 571 bench window with GTK and, when its first frame
// has been painted, prints the nanoseconds since SINCE_NS (CLOCK_MONOTONIC, taken by the caller
// just before starting this process) and the process's CPU time so far, and exits. Used by BM_StartToFirstFrame.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "ui/ui.h"

namespace {

using namespace kv::ui;

std::int64_t g_since = 0;

class FirstFrameWindow : public WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "KV_UI_FirstFrame"; }
  std::string GetSkinFile() override { return "bench.xml"; }

 protected:
  void OnBackendPaint(cairo_t* cr, const Rect& clip) override {
    WindowImplBase::OnBackendPaint(cr, clip);
    if (m_done) return;
    m_done = true;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t now = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const std::int64_t cpuNs = static_cast<std::int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
    std::printf("%lld %lld\n", static_cast<long long>(now - g_since), static_cast<long long>(cpuNs));
    std::fflush(stdout);
    PostQuitMessage(0);
  }

 private:
  bool m_done = false;
};

}  // namespace

int main(int argc, char** argv) {
  g_since = argc > 1 ? std::atoll(argv[1]) : 0;
  if (!InitGtk(&argc, &argv)) return 2;
  CPaintManagerUI::SetResourcePath(KV_UI_BENCH_SKIN);
  FirstFrameWindow w;
  if (!w.Create(nullptr, "first frame")) return 3;
  w.CenterWindow();
  w.ShowWindow(true, true);
  RunMessageLoop();
  return 0;
}
