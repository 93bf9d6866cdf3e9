// A periodic main-loop timer that keeps its schedule: each tick is due one period after the
// previous tick was due (not after it ran), so a 20 ms animation of 16 ticks takes 320 ms of wall
// time however long each tick's work and the paints between ticks take. A tick that is more than
// one period late is not repeated: the schedule restarts from now (no burst after a stall).
//
// Threading: UI thread (the default main context), like every toolkit timer.
#pragma once

#include <glib.h>

namespace kv::ui {

// Like g_timeout_add: calls `func(data)` every `intervalMs` until it returns G_SOURCE_REMOVE or
// the returned source id is removed with g_source_remove.
guint AddSteadyTimeout(unsigned intervalMs, GSourceFunc func, gpointer data);

}  // namespace kv::ui
