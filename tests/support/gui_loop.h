// Runs the GTK main loop in tests until a condition holds or a deadline passes.
// Deadlines stretch under the sanitizers (MVR_SANITIZED_RUN=1), where the
// program runs several times slower.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace test_support {

// The factor deadlines are multiplied by: 3 in a sanitized run, else 1.
inline double DeadlineScale() {
  const char* sanitized = std::getenv("MVR_SANITIZED_RUN");
  return sanitized && sanitized[0] == '1' ? 3.0 : 1.0;
}

// Iterates the main loop until `done` is true or `seconds` (scaled) passed; returns `done()`.
inline bool RunUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * DeadlineScale());
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// Iterates the main loop for `seconds` (not scaled): for checks that something does not happen.
inline void RunFor(double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

// True when the screen pixel at (x, y) is within 3 of the colour in each channel.
inline bool ScreenPixelIs(int x, int y, int r, int g, int b) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!shot) return false;
  const guchar* p = gdk_pixbuf_read_pixels(shot);
  bool same = std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
  g_object_unref(shot);
  return same;
}

}  // namespace test_support
