// The GTK back end's accessibility: the window's drawing area (the canvas) with an ATK object per
// accessible node of the toolkit's tree (accessibility.h) as its children, kept in step with the
// tree's events. Part of the GTK back end; nothing outside backend_gtk*.cpp includes it.
//
// Nothing is built until assistive technology asks the canvas for its accessible: a process that
// no screen reader looks at makes no accessibility tree and sends no events.
#pragma once

#include <gtk/gtk.h>

namespace kv::ui {

class BackendEvents;

namespace gtk_a11y {

// A new drawing area whose accessible exposes the toolkit's controls.
GtkWidget* NewCanvas();
// Tells the canvas where its tree comes from (`events` asks the window for it) and how far the
// client area sits inside the drawing area (the shadow margin).
void Attach(GtkWidget* canvas, BackendEvents* events, int margin);
// Ends the link before the window goes: no more events, and the objects that assistive technology
// still holds answer as defunct.
void Detach(GtkWidget* canvas);

}  // namespace gtk_a11y
}  // namespace kv::ui
