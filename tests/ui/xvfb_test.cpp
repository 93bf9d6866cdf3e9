// Real GTK windows under a virtual X server (run by CTest through xvfb-run; label "xvfb").
// A screenshot of the screen shows the test skin; synthetic input from xdotool becomes the
// toolkit's notifications. Every wait is bounded.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "ui/test_window.h"

namespace kv::ui {
namespace {

using test::TestWindow;

constexpr int kWaitMs = 5000;

// Runs a helper program (xdotool, import) to completion; true when it exited with 0.
bool RunTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gint status = -1;
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                    nullptr, &status, &error);
  if (error != nullptr) {
    ADD_FAILURE() << argv[0] << ": " << error->message;
    g_error_free(error);
  }
  return spawned && g_spawn_check_wait_status(status, nullptr);
}

// True while a popup list (the combo's menu) is mapped on the screen.
bool PopupShown() {
  GList* all = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* i = all; i != nullptr; i = i->next) {
    GtkWidget* top = GTK_WIDGET(i->data);
    if (gtk_window_get_window_type(GTK_WINDOW(top)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(top)) shown = true;
  }
  g_list_free(all);
  return shown;
}

class XvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run through xvfb-run)";
    ASSERT_TRUE(InitGtk(nullptr, nullptr));
  }
  void SetUp() override {
    test::UseTestSkin();
    ASSERT_TRUE(w.Create(nullptr, "kv-ui-xvfb-test", 100, 100));
    w.ShowWindow(true, true);
    ASSERT_TRUE(RunUntil([&] { return w.GetPaintManager().GetPaintCount() > 0; }, kWaitMs));
    origin = w.GetWindowRect();
  }
  // Moves the pointer to a client point of the window and clicks.
  bool ClickAt(Point p) {
    return RunTool({"xdotool", "mousemove", "--sync", std::to_string(origin.left + p.x), std::to_string(origin.top + p.y),
                "click", "1"});
  }
  TestWindow w;
  Rect origin;
};

TEST_F(XvfbTest, ScreenshotShowsTheSkin) {
  const std::string shot = std::string(g_get_tmp_dir()) + "/kv_ui_xvfb_" + std::to_string(getpid()) + ".png";
  // Let the frame reach the server before taking the picture.
  RunUntil([] { return false; }, 200);
  ASSERT_TRUE(RunTool({"import", "-window", "root", shot}));
  cairo_surface_t* s = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  cairo_surface_flush(s);
  auto pixel = [&](int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    return *reinterpret_cast<const std::uint32_t*>(data + (origin.top + y) * stride + (origin.left + x) * 4) & 0xFFFFFF;
  };
  EXPECT_EQ(pixel(5, 5), 0x102030u);      // root bkcolor
  EXPECT_EQ(pixel(200, 30), 0x00FF00u);   // top row
  EXPECT_EQ(pixel(30, 195), 0xFF0000u);   // float control
  EXPECT_EQ(pixel(115, 260), 0xFFFF00u);  // BMP image
  cairo_surface_destroy(s);
  if (std::getenv("KV_UI_KEEP_SHOT") == nullptr) std::remove(shot.c_str());
}

TEST_F(XvfbTest, SyntheticClickBecomesClick) {
  ASSERT_TRUE(ClickAt(w.Centre("okbtn")));
  ASSERT_TRUE(RunUntil([&] { return !w.Of("click").empty(); }, kWaitMs));
  EXPECT_EQ(w.Of("click")[0].sender, "okbtn");
}

TEST_F(XvfbTest, TypedTextReachesTheEdit) {
  ASSERT_TRUE(ClickAt(w.Centre("edit")));
  ASSERT_TRUE(RunUntil([&] { return w.GetPaintManager().GetFocus() == w.FindControl("edit"); }, kWaitMs));
  // The native entry sits over the Edit and has the keyboard focus.
  GtkWindow* top = GTK_WINDOW(w.GetBackendWindow()->NativeHandle());
  ASSERT_TRUE(RunUntil([&] { return GTK_IS_ENTRY(gtk_window_get_focus(top)); }, kWaitMs));
  ASSERT_TRUE(gtk_widget_get_mapped(gtk_window_get_focus(top)));
  ASSERT_TRUE(RunTool({"xdotool", "type", "--delay", "20", "abc"}));
  ASSERT_TRUE(RunUntil([&] { return w.FindControl("edit")->GetText() == "startabc"; }, kWaitMs))
      << w.FindControl("edit")->GetText();
  EXPECT_FALSE(w.Of("textchanged").empty());
  EXPECT_EQ(w.Of("textchanged").back().sender, "edit");
  // Tab leaves the entry for the next control; the text stays.
  ASSERT_TRUE(RunTool({"xdotool", "key", "Tab"}));
  ASSERT_TRUE(RunUntil([&] { return w.GetPaintManager().GetFocus() == w.FindControl("combo"); }, kWaitMs));
  EXPECT_EQ(w.FindControl("edit")->GetText(), "startabc");
}

TEST_F(XvfbTest, ComboChoiceBecomesItemSelect) {
  ASSERT_TRUE(ClickAt(w.Centre("combo")));
  ASSERT_TRUE(RunUntil(PopupShown, kWaitMs));  // the popup list opened
  RunUntil([] { return false; }, 100);          // and took its keyboard grab
  ASSERT_TRUE(RunTool({"xdotool", "key", "--delay", "80", "Down", "Down", "Return"}));
  ASSERT_TRUE(RunUntil([&] { return !w.Of("itemselect").empty(); }, kWaitMs));
  auto sel = w.Of("itemselect");
  EXPECT_EQ(sel[0].sender, "combo");
  auto* combo = w.Find<CComboUI>("combo");
  EXPECT_EQ(static_cast<int>(sel[0].wParam), combo->GetCurSel());
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(combo->GetText(), "Deutsch");
}

}  // namespace
}  // namespace kv::ui
