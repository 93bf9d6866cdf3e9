// kv-animation-bench: the running page's animations in a real GTK window, measured in this
// process (run it through xvfb-run). Prints:
//   slides every 3 s    CPU share of one core over 10 s: the carousel slides every 3 s (as the
//                       window's TIMER_CAROUSEL does) and the bar's highlight moves at 50 %
//   slides back to back the same with one slide right after another (the worst case)
//   one slide           wall time of a slide (16 ticks of 20 ms, 320 ms planned), mean, min, max
//   hidden              CPU share over 5 s with the window hidden: no animation timer may run
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/kv-animation-bench [--seconds N]
// The X server's own drawing (Xvfb) is not part of these figures; ours is: cairo paints the dirty
// rectangles of the window into its surface in this process.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "app/anima_ex.h"
#include "app/custom_controls.h"
#include "app/progress_ex.h"
#include "platform/skin_resource.h"
#include "ui/ui.h"
#include "util/log.h"

namespace {

using namespace kv::ui;
using kv::app::CAnimaEx;

constexpr unsigned kTimerCarousel = 2000;

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Runs the main loop for `ms` with no source of its own besides the one that ends it.
void RunFor(unsigned ms) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(ms, [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// The main window on its running page, with the carousel driven like the installer drives it.
class RunningWindow : public WindowImplBase, public kv::app::ICarouselOwner {
 public:
  std::string GetWindowClassName() const override { return "KV_Animation_Bench"; }
  std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
  void InitWindow() override {
    FindControl<CTabLayoutUI>("main_tablayout")->SelectItem(1);
    FindControl<CTabLayoutUI>("page_layout")->SelectItem(1);
    m_carousel = std::make_unique<CAnimaEx>(this, FindControl<CContainerUI>("hor_banner"),
                                            FindControl<CContainerUI>("hor_option"));
  }
  LRESULT HandleMessage(unsigned msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_TIMER && wParam == kTimerCarousel && IsVisible() && !IsMinimized()) m_carousel->Next();
    return WindowImplBase::HandleMessage(msg, wParam, lParam);
  }
  int GetBannerInfo(int what) const override { return what == 0 ? 5 : what == 1 ? 650 : what == 2 ? 300 : 0; }
  std::string GetLanguageFont() const override { return "Microsoft YaHei"; }
  std::string BannerImage(int) const override { return std::string(); }
  CAnimaEx& Carousel() { return *m_carousel; }

 private:
  std::unique_ptr<CAnimaEx> m_carousel;
};

void Report(const char* what, double cpu, double wall) {
  std::printf("%-22s CPU %.3f s over %.2f s wall = %.2f %% of one core\n", what, cpu, wall, 100.0 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
  }
  kv::util::ConfigureConsoleLogger();
  CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  CPaintManagerUI::LoadFontConfig("fonts.conf");
  if (!InitGtk(&argc, &argv)) {
    std::fprintf(stderr, "kv-animation-bench: no display (run it through xvfb-run)\n");
    return 2;
  }
  kv::app::RegisterCustomControls();
  RunningWindow w;
  if (!w.Create(nullptr, "animation bench", 0, 0, 650, 360)) return 3;
  w.ResizeClient(650, 360);
  w.CenterWindow();
  w.ShowWindow(true, true);
  auto* bar = w.FindControl<kv::app::CProgressExUI>("install_progress");
  bar->SetValue(50);
  RunFor(500);  // first frames, fonts and pictures loaded

  // One slide's wall time, ten times.
  double sum = 0, lo = 1e9, hi = 0;
  const int slides = 10;
  for (int i = 0; i < slides; ++i) {
    const double start = MonotonicSeconds();
    w.Carousel().Next();
    RunUntil([&] { return !w.Carousel().IsSliding(); }, 2000);
    const double ms = (MonotonicSeconds() - start) * 1000;
    sum += ms;
    lo = std::min(lo, ms);
    hi = std::max(hi, ms);
    RunFor(100);
  }
  std::printf("%-22s mean %.1f ms, min %.1f ms, max %.1f ms over %d slides (planned 16 x 20 = 320 ms)\n", "one slide",
              sum / slides, lo, hi, slides);

  // The running page as the installer shows it.
  w.SetTimer(kTimerCarousel, 3000);
  double cpu0 = CpuSeconds(), wall0 = MonotonicSeconds();
  RunFor(static_cast<unsigned>(seconds) * 1000);
  Report("slides every 3 s", CpuSeconds() - cpu0, MonotonicSeconds() - wall0);
  w.KillTimer(kTimerCarousel);
  std::printf("%-22s highlight timer %s\n", "", bar->IsShimmering() ? "running" : "stopped");

  // The worst case: one slide after another.
  cpu0 = CpuSeconds();
  wall0 = MonotonicSeconds();
  int count = 0;
  while (MonotonicSeconds() - wall0 < seconds) {
    w.Carousel().Next();
    RunUntil([&] { return !w.Carousel().IsSliding(); }, 2000);
    ++count;
  }
  Report("slides back to back", CpuSeconds() - cpu0, MonotonicSeconds() - wall0);
  std::printf("%-22s %d slides\n", "", count);

  // Hidden: the highlight stops at its next tick, the carousel timer slides nothing.
  w.SetTimer(kTimerCarousel, 3000);
  w.ShowWindow(false);
  RunFor(300);
  cpu0 = CpuSeconds();
  wall0 = MonotonicSeconds();
  RunFor(5000);
  Report("hidden", CpuSeconds() - cpu0, MonotonicSeconds() - wall0);
  std::printf("%-22s highlight timer %s, carousel %s\n", "", bar->IsShimmering() ? "running" : "stopped",
              w.Carousel().IsSliding() ? "sliding" : "at rest");
  w.KillTimer(kTimerCarousel);
  return 0;
}
