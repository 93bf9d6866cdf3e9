// The GTK 3 back end: one top-level window per toolkit window, one drawing area that the whole
// control tree paints into with cairo, a native GtkEntry over the focused Edit control, a GtkMenu
// for a Combo's list, the GTK folder chooser and the desktop's URI handler. Nothing outside this
// file includes GTK.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/backend.h"
#include "ui/backend_gtk_a11y.h"
#include "ui/controls.h"
#include "ui/paint_manager.h"
#include "util/log.h"

namespace kv::ui {

namespace {

// Turns a GDK key value into the toolkit's virtual key; any key not in this list comes back as
// VK_NONE with `isText` set, so the caller treats it as possible typed text instead of a command
// key.
unsigned MapKey(guint keyval, bool& isText) {
  isText = false;
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return VK_SPACE;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Delete: return VK_DELETE;
    case GDK_KEY_Left: return VK_LEFT;
    case GDK_KEY_Right: return VK_RIGHT;
    case GDK_KEY_Up: return VK_UP;
    case GDK_KEY_Down: return VK_DOWN;
    case GDK_KEY_Home: return VK_HOME;
    case GDK_KEY_End: return VK_END;
    default: isText = true; return VK_NONE;
  }
}

// Only Shift and Control reach the toolkit; every other modifier bit of the GDK state is dropped.
unsigned MapState(guint state) {
  unsigned s = 0;
  if (state & GDK_SHIFT_MASK) s |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) s |= MK_CONTROL;
  return s;
}

// Reads `c` as 0xAARRGGBB and writes a CSS rgba() value; 0x50000000, for example, gives
// "rgba(0,0,0,0.314)" because 0x50 is 80 and 80/255 rounds to 0.314.
std::string CssColor(Color c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF,
                ((c >> 24) & 0xFF) / 255.0);
  return buf;
}

// One top-level GTK window per toolkit window: a GtkFixed holds the drawing area (the whole client
// area plus the shadow margin) and, while an Edit has focus, a GtkEntry placed over it; GTK
// signals are translated into BackendEvents calls in client coordinates.
class GtkBackendWindow : public BackendWindow {
 public:
  // The window is undecorated and not resizable because the layout draws its own frame and fixes
  // the size; the size is only changed through Move.
  GtkBackendWindow(BackendEvents* events, const BackendWindowOptions& o) : m_events(events), m_rect(o.rect) {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), o.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
    gtk_widget_set_app_paintable(m_window, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    // Transparency, rounded corners and the drop shadow need a compositing screen with an alpha
    // visual; without one the window is drawn opaque and square, without the shadow.
    const bool wantsAlpha = o.transparent || o.shadow || o.roundCorner.cx > 0;
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    if (wantsAlpha && rgba != nullptr && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(m_window, rgba);
      m_alpha = true;
      // The shadow margin exists only with an alpha visual; it widens the GTK window on every
      // side, and all client coordinates are offset by it.
      if (o.shadow) m_margin = std::max(0, o.shadowSize);
    }
    m_shadowColor = o.shadowColor;
    m_round = o.roundCorner;

    m_fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
    // The canvas widget comes from the accessibility module so assistive technology can reach the
    // control tree through it.
    m_area = gtk_a11y::NewCanvas();
    gtk_a11y::Attach(m_area, events, m_margin);
    gtk_widget_set_can_focus(m_area, TRUE);
    gtk_widget_add_events(m_area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                      GDK_SMOOTH_SCROLL_MASK);
    gtk_fixed_put(GTK_FIXED(m_fixed), m_area, 0, 0);
    // The size is applied before the first move so the window is positioned at its final size.
    ApplySize();
    // The GTK window starts `m_margin` pixels up and left of the client rectangle so the client
    // area lands exactly on `o.rect`.
    gtk_window_move(GTK_WINDOW(m_window), m_rect.left - m_margin, m_rect.top - m_margin);

    g_signal_connect(m_area, "draw", G_CALLBACK(&GtkBackendWindow::OnDraw), this);
    g_signal_connect(m_area, "button-press-event", G_CALLBACK(&GtkBackendWindow::OnButtonPress), this);
    g_signal_connect(m_area, "button-release-event", G_CALLBACK(&GtkBackendWindow::OnButtonRelease), this);
    g_signal_connect(m_area, "motion-notify-event", G_CALLBACK(&GtkBackendWindow::OnMotion), this);
    g_signal_connect(m_area, "leave-notify-event", G_CALLBACK(&GtkBackendWindow::OnLeave), this);
    g_signal_connect(m_area, "scroll-event", G_CALLBACK(&GtkBackendWindow::OnScroll), this);
    g_signal_connect(m_area, "key-press-event", G_CALLBACK(&GtkBackendWindow::OnKey), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkBackendWindow::OnDelete), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(&GtkBackendWindow::OnWindowState), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(&GtkBackendWindow::OnConfigure), this);
    // The scale factor of the screen (GDK_SCALE, the desktop's setting) and its changes: the toolkit
    // switches to the 2x art; cairo already draws paths and text at the device scale.
    g_signal_connect(m_area, "notify::scale-factor", G_CALLBACK(&GtkBackendWindow::OnScaleFactor), this);
    gtk_widget_show_all(m_fixed);
    // Reports the scale factor once at creation; later changes arrive through the
    // notify::scale-factor handler.
    m_events->OnBackendScale(gtk_widget_get_scale_factor(m_area));
  }

  // Signal handlers carrying `this` are disconnected before the widgets are destroyed, so no
  // callback can reach this object while GTK tears the widgets down.
  ~GtkBackendWindow() override {
    if (m_menu != nullptr) {
      g_signal_handlers_disconnect_by_data(m_menu, this);
      gtk_widget_destroy(m_menu);
    }
    if (m_entry != nullptr) g_signal_handlers_disconnect_by_data(m_entry, this);
    // The accessibility attachment is removed first, while the canvas widget still exists.
    gtk_a11y::Detach(m_area);
    g_signal_handlers_disconnect_by_data(m_area, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_widget_destroy(m_window);
  }

  void SetTitle(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(m_window), title.c_str()); }
  void SetAccessibleName(const std::string& name) override {
    atk_object_set_name(gtk_widget_get_accessible(m_window), name.c_str());
  }
  Rect GetRect() const override { return m_rect; }

  // The layout only notices a resize when width or height really changed; a pure move just
  // repositions the GTK window, again shifted by the margin.
  void Move(const Rect& rc) override {
    const bool resized = rc.Width() != m_rect.Width() || rc.Height() != m_rect.Height();
    m_rect = rc;
    if (resized) {
      ApplySize();
      m_events->OnBackendResize({rc.Width(), rc.Height()});
    }
    gtk_window_move(GTK_WINDOW(m_window), rc.left - m_margin, rc.top - m_margin);
  }

  // With `takeFocus` the window is raised and the drawing area receives keyboard focus, so key
  // presses reach OnKey at once.
  void Show(bool show, bool takeFocus) override {
    if (show) {
      gtk_widget_show(m_window);
      if (takeFocus) {
        gtk_window_present(GTK_WINDOW(m_window));
        gtk_widget_grab_focus(m_area);
      }
    } else {
      gtk_widget_hide(m_window);
    }
  }
  // A minimized window counts as not shown even though GTK still reports it visible.
  bool IsShown() const override { return gtk_widget_get_visible(m_window) && !m_minimized; }
  void Minimize() override {
    m_minimized = true;
    gtk_window_iconify(GTK_WINDOW(m_window));
  }
  void Restore() override {
    m_minimized = false;
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present(GTK_WINDOW(m_window));
  }
  bool IsMinimized() const override { return m_minimized; }
  // Only records the flag; the mouse, scroll and key handlers check it and swallow input while it
  // is false.
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  // A null owner changes nothing; an earlier transient parent and role stay in place.
  void SetOwner(BackendWindow* owner) override {
    if (owner == nullptr) return;
    gtk_window_set_transient_for(GTK_WINDOW(m_window), GTK_WINDOW(owner->NativeHandle()));
    // A window over another is a dialog to assistive technology.
    atk_object_set_role(gtk_widget_get_accessible(m_window), ATK_ROLE_DIALOG);
  }
  void Invalidate(const Rect& rc) override {
    // Client coordinates are shifted by the margin to reach the drawing area's coordinates.
    gtk_widget_queue_draw_area(m_area, rc.left + m_margin, rc.top + m_margin, rc.Width(), rc.Height());
  }
  void Flush() override {
    GdkWindow* w = gtk_widget_get_window(m_area);
    // Nothing is painted before the drawing area has a GDK window (before it is realized).
    if (w == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(w, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // A move drag needs the root position and time of the current button press, so it does nothing
  // unless OnButtonPress recorded one that has not been released; the client point argument is not
  // used.
  void BeginMoveDrag(Point) override {
    if (!m_hasPress) return;
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, static_cast<int>(m_pressRootX), static_cast<int>(m_pressRootY),
                               m_pressTime);
  }

  // Passing null hides the entry and gives focus back to the drawing area; the entry widget itself
  // is kept for the next Edit.
  void ShowNativeEdit(CEditUI* edit) override {
    if (edit == nullptr) {
      if (m_entry != nullptr && gtk_widget_get_visible(m_entry)) {
        gtk_widget_hide(m_entry);
        gtk_widget_grab_focus(m_area);
      }
      m_editFor = nullptr;
      return;
    }
    // The entry and its CSS provider are made once; the style context keeps its own reference to
    // the provider, so `m_css` stays usable after this unref for as long as the entry exists.
    if (m_entry == nullptr) {
      m_entry = gtk_entry_new();
      gtk_entry_set_has_frame(GTK_ENTRY(m_entry), FALSE);
      m_css = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(m_entry), GTK_STYLE_PROVIDER(m_css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(m_css);
      gtk_fixed_put(GTK_FIXED(m_fixed), m_entry, 0, 0);
      g_signal_connect(m_entry, "changed", G_CALLBACK(&GtkBackendWindow::OnEntryChanged), this);
      g_signal_connect(m_entry, "key-press-event", G_CALLBACK(&GtkBackendWindow::OnEntryKey), this);
    }
    m_editFor = edit;
    const Rect rc = edit->GetPos();
    // The border is treated as at least one pixel so the entry never covers the Edit's outline.
    const int border = std::max(1, edit->GetBorderSize());
    const Rect inner = rc.Deflate({border, border, border, border});
    const TextStyle st = edit->MakeTextStyle();
    std::string css = "entry { border: none; border-radius: 0; box-shadow: none; min-height: 0; outline: none; ";
    // The entry's own horizontal padding is the Edit's left text padding minus the border already
    // cut off: a padding of 4 with a border of 1 gives 3px, and a negative result becomes 0.
    css += "padding: 0 " + std::to_string(std::max(0, edit->GetTextPadding().left - border)) + "px; ";
    css += "background: " + CssColor(edit->GetNativeBkColor()) + "; color: " + CssColor(st.color) + "; ";
    css += "font-family: \"" + st.font.face + "\"; font-size: " + std::to_string(st.font.size) + "px; }";
    // The stylesheet is reloaded each time, so the entry takes this Edit's colours and font even
    // when focus moves between Edits.
    gtk_css_provider_load_from_data(m_css, css.c_str(), -1, nullptr);
    gtk_widget_set_size_request(m_entry, inner.Width(), inner.Height());
    gtk_fixed_move(GTK_FIXED(m_fixed), m_entry, inner.left + m_margin, inner.top + m_margin);
    // A negative maximum becomes 0, which GTK treats as no length limit.
    gtk_entry_set_max_length(GTK_ENTRY(m_entry), std::max(0, edit->GetMaxChar()));
    gtk_entry_set_visibility(GTK_ENTRY(m_entry), !edit->IsPasswordMode());
    // Guards OnEntryChanged so copying the Edit's text into the entry is not reported back as a
    // change typed by the user.
    m_settingText = true;
    gtk_entry_set_text(GTK_ENTRY(m_entry), edit->GetText().c_str());
    m_settingText = false;
    // A screen reader reads the entry by the Edit control's name.
    const std::string name = gtk_a11y::AccessibleNameOf(m_area, edit);
    if (!name.empty()) atk_object_set_name(gtk_widget_get_accessible(m_entry), name.c_str());
    gtk_widget_show(m_entry);
    gtk_widget_grab_focus(m_entry);
    // Position -1 puts the cursor after the last character.
    gtk_editable_set_position(GTK_EDITABLE(m_entry), -1);
  }

  // Any earlier popup is disconnected and destroyed first, so at most one menu exists and only its
  // items can report a choice.
  void ShowComboPopup(CComboUI* combo) override {
    if (m_menu != nullptr) {
      g_signal_handlers_disconnect_by_data(m_menu, this);
      gtk_widget_destroy(m_menu);
      m_menu = nullptr;
    }
    m_menu = gtk_menu_new();
    m_menuCombo = combo;
    const std::vector<std::string> texts = combo->ItemTexts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(texts[i].c_str());
      // Stored as index + 1 because a stored 0 would read back as a null pointer, the same as
      // missing data; OnMenuItem subtracts the 1 again.
      g_object_set_data(G_OBJECT(item), "kv-index", GINT_TO_POINTER(static_cast<int>(i) + 1));
      g_signal_connect(item, "activate", G_CALLBACK(&GtkBackendWindow::OnMenuItem), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
    }
    gtk_widget_show_all(m_menu);
    const Rect rc = combo->GetPos();
    // The menu is at least as wide as the combo box.
    gtk_widget_set_size_request(m_menu, rc.Width(), -1);
    gtk_menu_attach_to_widget(GTK_MENU(m_menu), m_area, nullptr);
    // The anchor is the combo's rectangle in drawing-area coordinates; the south-west/north-west
    // gravities hang the menu's top-left corner under the combo's bottom-left corner.
    GdkRectangle anchor{rc.left + m_margin, rc.top + m_margin, rc.Width(), rc.Height()};
    // The current event, when there is one, tells GTK which input opened the menu; the copy
    // returned here is freed after the popup call.
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_rect(GTK_MENU(m_menu), gtk_widget_get_window(m_area), &anchor, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    if (trigger != nullptr) gdk_event_free(trigger);
  }

  bool SetIcon(const std::string& imageBytes) override {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(imageBytes.data()), imageBytes.size(),
                                      nullptr);
    // The loader is closed even when the write failed, and both steps must succeed for the pixbuf
    // to be used.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) gtk_window_set_icon(GTK_WINDOW(m_window), pixbuf);
    g_object_unref(loader);
    // False when the bytes did not decode; the previous icon then stays.
    return pixbuf != nullptr;
  }
  void SetToolTip(const std::string& text) override {
    gtk_widget_set_tooltip_text(m_area, text.empty() ? nullptr : text.c_str());
  }
  void* NativeHandle() const override { return m_window; }

 private:
  // The drawing area and the window are both sized to the client area plus the margin on each
  // side, so a 400x300 client with an 8px margin gives 416x316.
  void ApplySize() {
    const int w = m_rect.Width() + 2 * m_margin;
    const int h = m_rect.Height() + 2 * m_margin;
    gtk_widget_set_size_request(m_area, w, h);
    gtk_window_resize(GTK_WINDOW(m_window), w, h);
  }

  // The shadow: a few translucent rounded rings fading outwards around the client area.
  void PaintShadow(cairo_t* cr) {
    const double a0 = ((m_shadowColor >> 24) & 0xFF) / 255.0;
    const double r = ((m_shadowColor >> 16) & 0xFF) / 255.0;
    const double g = ((m_shadowColor >> 8) & 0xFF) / 255.0;
    const double b = (m_shadowColor & 0xFF) / 255.0;
    // Draws one-pixel rings from the outermost (i = m_margin) inwards; each ring is the even-odd
    // difference of two rectangles. With a margin of 3 the alpha goes a0*0.125, a0*0.25, a0*0.375,
    // so the shadow fades towards the outside.
    for (int i = m_margin; i > 0; --i) {
      const double alpha = a0 * (1.0 - static_cast<double>(i) / (m_margin + 1)) / 2.0;
      cairo_set_source_rgba(cr, r, g, b, alpha);
      cairo_rectangle(cr, m_margin - i, m_margin - i, m_rect.Width() + 2 * i, m_rect.Height() + 2 * i);
      cairo_rectangle(cr, m_margin - i + 1, m_margin - i + 1, m_rect.Width() + 2 * i - 2, m_rect.Height() + 2 * i - 2);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr);
    }
    // Restores cairo's default fill rule so the control painting that follows is unaffected.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    // With an alpha visual the whole clip is first cleared to full transparency (SOURCE replaces
    // rather than blends), so the shadow and corners are not drawn over stale pixels.
    if (self->m_alpha) {
      cairo_save(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      if (self->m_margin > 0) self->PaintShadow(cr);
    }
    cairo_save(cr);
    cairo_translate(cr, self->m_margin, self->m_margin);
    // Rounded corners need the alpha visual; the radius is half of `m_round.cx` on both axes, and
    // the path runs clockwise from the top-right corner to clip the client area.
    if (self->m_alpha && (self->m_round.cx > 0 || self->m_round.cy > 0)) {
      const double rx = self->m_round.cx / 2.0;
      const double w = self->m_rect.Width();
      const double h = self->m_rect.Height();
      cairo_new_sub_path(cr);
      cairo_arc(cr, w - rx, rx, rx, -G_PI / 2, 0);
      cairo_arc(cr, w - rx, h - rx, rx, 0, G_PI / 2);
      cairo_arc(cr, rx, h - rx, rx, G_PI / 2, G_PI);
      cairo_arc(cr, rx, rx, rx, G_PI, 3 * G_PI / 2);
      cairo_close_path(cr);
      cairo_clip(cr);
    }
    // The clip extents are in drawing-area coordinates; subtracting the margin gives client
    // coordinates and the right and bottom edges are rounded up. With a margin of 8 and extents
    // 8.0 to 108.5, the client clip runs from 0 to 101.
    Rect clip{static_cast<int>(x1) - self->m_margin, static_cast<int>(y1) - self->m_margin,
              static_cast<int>(x2 + 0.999) - self->m_margin, static_cast<int>(y2 + 0.999) - self->m_margin};
    // Repaint regions inside the shadow margin have nothing to paint in the client, so the clip is
    // limited to the client area and an empty result skips the paint.
    clip = clip.Intersect({0, 0, self->m_rect.Width(), self->m_rect.Height()});
    if (!clip.IsEmpty()) self->m_events->OnBackendPaint(cr, clip);
    cairo_restore(cr);
    return TRUE;
  }

  // Converts drawing-area event coordinates to client coordinates, truncating fractions.
  Point ToClient(double x, double y) const {
    return {static_cast<int>(x) - m_margin, static_cast<int>(y) - m_margin};
  }

  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (!self->m_enabled) return TRUE;
    // GTK sends an extra double or triple press event after the ordinary presses; it is swallowed,
    // so the toolkit only ever sees single presses and `doubleClick` is always false here.
    if (e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS) return TRUE;
    self->m_hasPress = true;
    self->m_pressRootX = e->x_root;
    self->m_pressRootY = e->y_root;
    self->m_pressTime = e->time;
    // While the native entry is showing, a click does not take the keyboard focus away from it.
    if (self->m_editFor == nullptr) gtk_widget_grab_focus(self->m_area);
    self->m_events->OnBackendMouseDown(self->ToClient(e->x, e->y), e->button, false);
    return TRUE;
  }
  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    // The press record is cleared even while disabled, so a later BeginMoveDrag cannot use a stale
    // press.
    self->m_hasPress = false;
    if (!self->m_enabled) return TRUE;
    self->m_events->OnBackendMouseUp(self->ToClient(e->x, e->y), e->button);
    return TRUE;
  }
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (self->m_enabled) self->m_events->OnBackendMouseMove(self->ToClient(e->x, e->y));
    return TRUE;
  }
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    // Crossings caused by grabs (such as a popup menu) are ignored; FALSE lets GTK go on handling
    // the event.
    if (e->mode == GDK_CROSSING_NORMAL && self->m_enabled) self->m_events->OnBackendMouseLeave();
    return FALSE;
  }
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (!self->m_enabled) return TRUE;
    int delta = 0;
    // One wheel notch is 120 units, positive upwards; a smooth scroll of delta_y 1.0 (down) gives
    // -120. Horizontal scrolling gives 0.
    if (e->direction == GDK_SCROLL_UP) delta = 120;
    else if (e->direction == GDK_SCROLL_DOWN) delta = -120;
    else if (e->direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-e->delta_y * 120);
    self->m_events->OnBackendScroll(self->ToClient(e->x, e->y), delta);
    return TRUE;
  }
  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (!self->m_enabled) return TRUE;
    bool isText = false;
    const unsigned key = MapKey(e->keyval, isText);
    const unsigned state = MapState(e->state);
    // Command keys go to the toolkit as key-downs with the mapped modifier state.
    if (!isText) {
      self->m_events->OnBackendKeyDown(key, state);
      return TRUE;
    }
    const gunichar uc = gdk_keyval_to_unicode(e->keyval);
    // A printable character typed without Control is sent as UTF-8 text; anything else (Control
    // shortcuts, function keys) returns FALSE so GTK handles it.
    if (uc != 0 && (state & MK_CONTROL) == 0 && g_unichar_isprint(uc)) {
      char buf[8] = {0};
      g_unichar_to_utf8(uc, buf);
      self->m_events->OnBackendChar(buf);
      return TRUE;
    }
    return FALSE;
  }
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // Returning TRUE keeps GTK from destroying the window; closing is left to the toolkit.
    static_cast<GtkBackendWindow*>(data)->m_events->OnBackendCloseRequest();
    return TRUE;
  }
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    // Follows minimizing and restoring done by the window manager, so IsMinimized and IsShown stay
    // correct.
    if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) self->m_minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    // Only the position follows the window manager; the size is the layout's.
    const int w = self->m_rect.Width();
    const int h = self->m_rect.Height();
    // The configure position is the GTK window's, which includes the margin, so the margin is
    // added back to get the client rectangle.
    self->m_rect = {e->x + self->m_margin, e->y + self->m_margin, e->x + self->m_margin + w, e->y + self->m_margin + h};
    return FALSE;
  }
  static void OnScaleFactor(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    self->m_events->OnBackendScale(gtk_widget_get_scale_factor(self->m_area));
  }
  static void OnEntryChanged(GtkEditable* editable, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    // Ignores changes made while ShowNativeEdit copies the text in, and changes after the entry
    // was detached from its Edit.
    if (self->m_settingText || self->m_editFor == nullptr) return;
    self->m_events->OnBackendEditChanged(gtk_entry_get_text(GTK_ENTRY(editable)));
  }
  static gboolean OnEntryKey(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    bool isText = false;
    const unsigned key = MapKey(e->keyval, isText);
    // Only Tab, Escape and Return are taken from the entry and handed to the toolkit; every other
    // key stays with the entry for normal editing.
    if (key == VK_TAB || key == VK_ESCAPE || key == VK_RETURN) {
      self->m_events->OnBackendEditKey(key, MapState(e->state));
      return TRUE;
    }
    return FALSE;
  }
  static void OnMenuItem(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkBackendWindow*>(data);
    // An item without stored data reads as 0, which becomes -1, the same as a dismissed popup.
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "kv-index")) - 1;
    CComboUI* combo = self->m_menuCombo;
    // The combo is cleared before reporting, so only the first activation from this popup reaches
    // the toolkit.
    self->m_menuCombo = nullptr;
    if (combo != nullptr) self->m_events->OnBackendComboChosen(combo, index);
  }

  BackendEvents* m_events;
  Rect m_rect;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_fixed = nullptr;
  GtkWidget* m_area = nullptr;
  GtkWidget* m_entry = nullptr;
  GtkCssProvider* m_css = nullptr;
  GtkWidget* m_menu = nullptr;
  CComboUI* m_menuCombo = nullptr;
  CEditUI* m_editFor = nullptr;
  bool m_settingText = false;
  bool m_alpha = false;
  int m_margin = 0;
  Color m_shadowColor = 0x50000000;
  Size m_round;
  bool m_enabled = true;
  bool m_minimized = false;
  bool m_hasPress = false;
  double m_pressRootX = 0;
  double m_pressRootY = 0;
  guint32 m_pressTime = 0;
};

class GtkBackend : public Backend {
 public:
  std::string Name() const override { return "gtk"; }
  std::unique_ptr<BackendWindow> CreateWindow(BackendEvents* events, const BackendWindowOptions& options) override {
    return std::make_unique<GtkBackendWindow>(events, options);
  }
  // Falls back from the primary monitor to the first monitor, and to 1024x768 when there is no
  // display or monitor.
  Size ScreenSize() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return {1024, 768};
    GdkRectangle geo;
    gdk_monitor_get_geometry(monitor, &geo);
    return {geo.width, geo.height};
  }
  // Runs the dialog modally in a nested main loop; `folder` is left unchanged when the user
  // cancels or no filename is returned.
  bool ChooseFolder(BackendWindow* owner, const std::string& title, std::string& folder) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), owner ? GTK_WINDOW(owner->NativeHandle()) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    bool ok = false;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        folder = name;
        g_free(name);
        ok = true;
      }
    }
    gtk_widget_destroy(dialog);
    return ok;
  }
  bool OpenUri(const std::string& uri) override {
    GError* error = nullptr;
    // On failure the reason is logged and false returned; the error object is freed in either
    // case.
    const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (!ok) {
      LOG(INFO) << " UI: could not open " << uri << ": " << (error ? error->message : "unknown error");
    }
    if (error != nullptr) g_error_free(error);
    return ok;
  }
};

// Holds the backend of the process in a function-local static, set by InitGtk or InitHeadless, or
// lazily by CurrentBackend.
std::unique_ptr<Backend>& BackendSlot() {
  static std::unique_ptr<Backend> backend;
  return backend;
}

}  // namespace

std::unique_ptr<Backend> MakeGtkBackend() { return std::make_unique<GtkBackend>(); }

bool InitGtk(int* argc, char*** argv) {
  // A second call after GTK is already selected succeeds without initialising again;
  // gtk_init_check returns false when no display can be opened, and the slot is then left as it
  // was.
  if (BackendSlot() && BackendSlot()->Name() == "gtk") return true;
  if (!gtk_init_check(argc, argv)) return false;
  BackendSlot() = MakeGtkBackend();
  return true;
}

// Replaces whatever backend the slot held before.
void InitHeadless() { BackendSlot() = MakeHeadlessBackend(); }

bool IsHeadless() { return CurrentBackend().Name() == "headless"; }

Backend& CurrentBackend() {
  // The backend is chosen on first use: KV_UI_HEADLESS set to exactly "1" forces headless,
  // otherwise GTK is tried and headless is the fallback when it cannot start.
  if (!BackendSlot()) {
    const char* env = std::getenv("KV_UI_HEADLESS");
    if (env != nullptr && std::strcmp(env, "1") == 0) InitHeadless();
    else if (!InitGtk(nullptr, nullptr)) InitHeadless();
  }
  return *BackendSlot();
}

}  // namespace kv::ui
