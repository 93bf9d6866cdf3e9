/*
 * Implements AddSteadyTimeout as a custom GSource with only a dispatch function, so it wakes
 * solely through its ready time. After each callback that asks to continue, Dispatch moves that
 * ready time one interval further on.
 */
#include "ui/steady_timer.h"

namespace kv::ui {
namespace {

struct SteadySource {
  GSource base;
  gint64 intervalUs;
};

gboolean Dispatch(GSource* source, GSourceFunc callback, gpointer data) {
  if (callback == nullptr) return G_SOURCE_REMOVE;
  const gboolean again = callback(data);
  // The callback may have removed this source (KillTimer); then it is not rescheduled.
  if (!again || g_source_is_destroyed(source)) return G_SOURCE_REMOVE;
  auto* steady = reinterpret_cast<SteadySource*>(source);
  const gint64 now = g_get_monotonic_time();
  gint64 next = g_source_get_ready_time(source) + steady->intervalUs;
  // Example with 20 ms ticks: last due at 100, now 150; next would be 120, before 130, so the
  // schedule restarts at 150 instead of firing twice at once.
  if (next < now - steady->intervalUs) next = now;
  g_source_set_ready_time(source, next);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_steadyFuncs = {nullptr, nullptr, Dispatch, nullptr, nullptr, nullptr};

}  // namespace

guint AddSteadyTimeout(unsigned intervalMs, GSourceFunc func, gpointer data) {
  GSource* source = g_source_new(&g_steadyFuncs, sizeof(SteadySource));
  auto* steady = reinterpret_cast<SteadySource*>(source);
  steady->intervalUs = static_cast<gint64>(intervalMs) * 1000;
  g_source_set_ready_time(source, g_get_monotonic_time() + steady->intervalUs);
  g_source_set_callback(source, func, data, nullptr);
  const guint id = g_source_attach(source, nullptr);
  // g_source_attach holds its own reference, so the main context becomes the sole owner and
  // removing the id destroys the source.
  g_source_unref(source);
  return id;
}

}  // namespace kv::ui
