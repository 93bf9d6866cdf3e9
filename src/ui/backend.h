// The display side of a window, behind one interface with two implementations: GTK 3 (a real
// window) and headless (the same behaviour without a display, for tests and off-screen rendering).
// Only the back ends talk to the display; controls and layouts never do.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/ui_types.h"

namespace kv::ui {

class CEditUI;
class CComboUI;
class AccessibleTree;

// What a back-end window reports to the toolkit window that owns it (UI thread only).
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // Paint `clip` (client coordinates) onto `cr`.
  virtual void OnBackendPaint(cairo_t* cr, const Rect& clip) = 0;
  virtual void OnBackendResize(Size client) = 0;
  virtual void OnBackendMouseMove(Point pt) = 0;
  virtual void OnBackendMouseDown(Point pt, unsigned button, bool doubleClick) = 0;
  virtual void OnBackendMouseUp(Point pt, unsigned button) = 0;
  virtual void OnBackendMouseLeave() = 0;
  virtual void OnBackendScroll(Point pt, int delta) = 0;
  virtual void OnBackendKeyDown(unsigned key, unsigned state) = 0;
  virtual void OnBackendChar(const std::string& text) = 0;
  // The user asked to close the window (the window manager's close button).
  virtual void OnBackendCloseRequest() = 0;
  // The native entry's text changed (typed by the user) / it asked to leave (Tab, Escape).
  virtual void OnBackendEditChanged(const std::string& text) = 0;
  virtual void OnBackendEditKey(unsigned key, unsigned state) = 0;
  // A choice in the combo popup (-1: dismissed).
  virtual void OnBackendComboChosen(CComboUI* combo, int index) = 0;
  // The window's scale factor changed (device pixels per logical pixel).
  virtual void OnBackendScale(int scale) {}
  // The window's accessibility tree, made on the first call (assistive technology asked for it).
  virtual AccessibleTree* OnBackendAccessibility() { return nullptr; }
};

struct BackendWindowOptions {
  std::string title;
  Rect rect;                    // outer position and size of the client area, screen coordinates
  bool transparent = false;     // the layout asks for a transparent background
  bool shadow = false;
  int shadowSize = 0;
  Color shadowColor = 0x50000000;
  Size roundCorner;
};

class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual void SetTitle(const std::string& title) = 0;
  // Client rectangle in screen coordinates.
  virtual Rect GetRect() const = 0;
  virtual void Move(const Rect& rc) = 0;
  virtual void Show(bool show, bool takeFocus) = 0;
  virtual bool IsShown() const = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual bool IsMinimized() const = 0;
  // While disabled the window ignores input (a modal box over it).
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetOwner(BackendWindow* owner) = 0;
  // The name assistive technology gives the window, when it is not the title.
  virtual void SetAccessibleName(const std::string&) {}
  virtual void SetRoundCorner(Size) {}
  // Schedules a repaint of `rc` (merged with earlier requests) on the main loop.
  virtual void Invalidate(const Rect& rc) = 0;
  // Paints everything that is pending now (used by tests and the preview).
  virtual void Flush() = 0;
  virtual void BeginMoveDrag(Point client) = 0;
  // Native text entry over an Edit control while it has the focus (null: remove).
  virtual void ShowNativeEdit(CEditUI* edit) = 0;
  virtual void ShowComboPopup(CComboUI* combo) = 0;
  // The window's icon from image bytes (PNG, ICO, BMP…); false when they do not decode.
  virtual bool SetIcon(const std::string& imageBytes) = 0;
  // The tooltip of the control under the mouse ("" hides it).
  virtual void SetToolTip(const std::string& text) = 0;
  // An opaque native handle (the GtkWindow*, or null headless).
  virtual void* NativeHandle() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string Name() const = 0;
  virtual std::unique_ptr<BackendWindow> CreateWindow(BackendEvents* events, const BackendWindowOptions& options) = 0;
  virtual Size ScreenSize() const = 0;
  // The folder chooser. True with `folder` set when the user chose one.
  virtual bool ChooseFolder(BackendWindow* owner, const std::string& title, std::string& folder) = 0;
  // Opens a URL (or a file:// folder) with the desktop's handler.
  virtual bool OpenUri(const std::string& uri) = 0;
};

// The back end of the process. Selected once, before the first window: headless when asked for
// (KV_UI_HEADLESS=1, or InitHeadless), else GTK when a display can be opened, else headless.
Backend& CurrentBackend();
bool InitGtk(int* argc = nullptr, char*** argv = nullptr);
void InitHeadless();
bool IsHeadless();

// Headless test hooks.
namespace headless {
// What the next folder chooser answers ("" cancels).
void SetFolderChooserAnswer(const std::string& folder);
// URIs the application asked to open, oldest first.
std::vector<std::string> OpenedUris();
// The combo whose popup is open (null when none); ChooseComboItem answers it.
CComboUI* OpenComboPopup();
void ChooseComboItem(int index);
// Paints the window's whole client area into a new image surface (caller destroys it). At a scale
// of 2 the surface has twice the pixels a side (and a device scale of 2).
cairo_surface_t* Snapshot(BackendWindow* window, int scale = 1);
// Gives the window a scale factor, as a HiDPI screen (or a change of its setting) would.
void SetScale(BackendWindow* window, int scale);
}  // namespace headless

std::unique_ptr<Backend> MakeGtkBackend();
std::unique_ptr<Backend> MakeHeadlessBackend();

}  // namespace kv::ui
