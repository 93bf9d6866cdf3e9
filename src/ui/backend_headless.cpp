// The headless back end: windows without a display. Geometry, visibility, timers, posted messages
// and painting behave as in a real window; painting goes to an off-screen image surface.
#include <glib.h>

#include <algorithm>
#include <mutex>

#include "ui/backend.h"
#include "ui/controls.h"
#include "ui/image.h"

namespace kv::ui {

namespace {

// Process-wide hooks shared by every headless window and the backend: the scripted folder-chooser
// answer, the log of opened URIs, and the single pending combo popup together with the events
// object of the window that opened it.
struct HeadlessState {
  std::string folderAnswer;
  std::vector<std::string> openedUris;
  CComboUI* popupCombo = nullptr;
  BackendEvents* popupOwner = nullptr;
};

// A function-local static, built on first use; nothing here resets it, so values persist across
// windows.
HeadlessState& State() {
  static HeadlessState state;
  return state;
}

class HeadlessWindow : public BackendWindow {
 public:
  HeadlessWindow(BackendEvents* events, const BackendWindowOptions& o) : m_events(events), m_rect(o.rect) {}
  // The pending idle paint is removed so its callback never runs on a freed window. A popup opened
  // by this window is forgotten so ChooseComboItem cannot call into events that are going away.
  ~HeadlessWindow() override {
    if (m_paintSource != 0) g_source_remove(m_paintSource);
    if (m_surface != nullptr) cairo_surface_destroy(m_surface);
    if (State().popupOwner == m_events) {
      State().popupOwner = nullptr;
      State().popupCombo = nullptr;
    }
  }

  void SetTitle(const std::string& title) override { m_title = title; }
  Rect GetRect() const override { return m_rect; }
  void Move(const Rect& rc) override {
    // Only a change of width or height is reported; moving to another origin at the same size
    // sends no resize.
    const bool resized = rc.Width() != m_rect.Width() || rc.Height() != m_rect.Height();
    m_rect = rc;
    if (resized) m_events->OnBackendResize({rc.Width(), rc.Height()});
  }
  // Showing also clears minimized and dirties the whole client area, so the first idle paint draws
  // everything. Hiding keeps any dirt for later.
  void Show(bool show, bool) override {
    m_shown = show;
    if (show) {
      m_minimized = false;
      Invalidate({0, 0, m_rect.Width(), m_rect.Height()});
    }
  }
  bool IsShown() const override { return m_shown && !m_minimized; }
  void Minimize() override { m_minimized = true; }
  void Restore() override { m_minimized = false; }
  bool IsMinimized() const override { return m_minimized; }
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  void SetOwner(BackendWindow*) override {}
  // Dirty rectangles collect as a union, and at most one idle paint is pending, because a nonzero
  // m_paintSource blocks another. A hidden window gathers dirt but schedules nothing until Show
  // invalidates.
  void Invalidate(const Rect& rc) override {
    m_dirty = m_dirty.Union(rc);
    if (m_paintSource == 0 && m_shown) {
      m_paintSource = g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer p) -> gboolean {
            auto* self = static_cast<HeadlessWindow*>(p);
            // Cleared before Flush, so a paint that invalidates again can schedule a fresh idle
            // source.
            self->m_paintSource = 0;
            self->Flush();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
    }
  }
  void Flush() override {
    if (m_dirty.IsEmpty()) return;
    // A zero-sized window is treated as 1x1, so the image surface never has an empty side.
    const int w = std::max(1, m_rect.Width());
    const int h = std::max(1, m_rect.Height());
    // The backing surface is rebuilt whenever its pixel size differs from the rect times the
    // scale. For example, 200x100 at scale 2 needs 400x200. A new surface holds nothing, so the
    // whole window becomes dirty.
    if (m_surface == nullptr || cairo_image_surface_get_width(m_surface) != w * m_scale ||
        cairo_image_surface_get_height(m_surface) != h * m_scale) {
      if (m_surface != nullptr) cairo_surface_destroy(m_surface);
      m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * m_scale, h * m_scale);
      cairo_surface_set_device_scale(m_surface, m_scale, m_scale);
      m_dirty = {0, 0, w, h};
    }
    const Rect clip = m_dirty.Intersect({0, 0, w, h});
    m_dirty = {};
    cairo_t* cr = cairo_create(m_surface);
    cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
    cairo_clip(cr);
    // CLEAR wipes the clipped area to transparent, then OVER is restored so the window's painting
    // blends normally.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    m_events->OnBackendPaint(cr, clip);
    cairo_destroy(cr);
    ++m_frames;
  }
  void BeginMoveDrag(Point) override { ++m_moveDrags; }
  void ShowNativeEdit(CEditUI* edit) override { m_edit = edit; }
  void ShowComboPopup(CComboUI* combo) override {
    State().popupCombo = combo;
    State().popupOwner = m_events;
  }
  bool SetIcon(const std::string& imageBytes) override { return DecodeImage(imageBytes, false, 0) != nullptr; }
  void SetToolTip(const std::string& text) override { m_tooltip = text; }
  void* NativeHandle() const override { return nullptr; }

  // Paints the whole window into a new surface at the requested scale, apart from m_surface and
  // the dirty area; the caller owns the returned surface.
  cairo_surface_t* Snapshot(int scale) {
    const int w = std::max(1, m_rect.Width());
    const int h = std::max(1, m_rect.Height());
    scale = std::max(1, scale);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
    cairo_surface_set_device_scale(s, scale, scale);
    cairo_t* cr = cairo_create(s);
    m_events->OnBackendPaint(cr, {0, 0, w, h});
    cairo_destroy(cr);
    return s;
  }

  // A scale below 1 becomes 1. An unchanged scale does nothing; otherwise the events hear the new
  // scale before a full repaint is queued.
  void SetScale(int scale) {
    scale = std::max(1, scale);
    if (scale == m_scale) return;
    m_scale = scale;
    m_events->OnBackendScale(scale);
    Invalidate({0, 0, m_rect.Width(), m_rect.Height()});
  }

 private:
  int m_scale = 1;
  BackendEvents* m_events;
  Rect m_rect;
  std::string m_title;
  bool m_shown = false;
  bool m_minimized = false;
  bool m_enabled = true;
  Rect m_dirty;
  unsigned m_paintSource = 0;
  cairo_surface_t* m_surface = nullptr;
  int m_frames = 0;
  int m_moveDrags = 0;
  CEditUI* m_edit = nullptr;
  std::string m_tooltip;
};

class HeadlessBackend : public Backend {
 public:
  std::string Name() const override { return "headless"; }
  std::unique_ptr<BackendWindow> CreateWindow(BackendEvents* events, const BackendWindowOptions& options) override {
    return std::make_unique<HeadlessWindow>(events, options);
  }
  Size ScreenSize() const override { return {1920, 1080}; }
  // An empty scripted answer behaves as a cancelled dialog.
  bool ChooseFolder(BackendWindow*, const std::string&, std::string& folder) override {
    if (State().folderAnswer.empty()) return false;
    folder = State().folderAnswer;
    return true;
  }
  bool OpenUri(const std::string& uri) override {
    State().openedUris.push_back(uri);
    return true;
  }
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

namespace headless {

void SetFolderChooserAnswer(const std::string& folder) { State().folderAnswer = folder; }
std::vector<std::string> OpenedUris() { return State().openedUris; }
CComboUI* OpenComboPopup() { return State().popupCombo; }

// The popup is cleared before the owner is called, so a handler that opens another popup keeps it.
// With no popup pending, nothing is called.
void ChooseComboItem(int index) {
  CComboUI* combo = State().popupCombo;
  BackendEvents* owner = State().popupOwner;
  State().popupCombo = nullptr;
  State().popupOwner = nullptr;
  if (combo != nullptr && owner != nullptr) owner->OnBackendComboChosen(combo, index);
}

// dynamic_cast yields null for windows from any other back end, and then null is returned.
cairo_surface_t* Snapshot(BackendWindow* window, int scale) {
  auto* w = dynamic_cast<HeadlessWindow*>(window);
  return w != nullptr ? w->Snapshot(scale) : nullptr;
}

void SetScale(BackendWindow* window, int scale) {
  if (auto* w = dynamic_cast<HeadlessWindow*>(window)) w->SetScale(scale);
}

}  // namespace headless

}  // namespace kv::ui
