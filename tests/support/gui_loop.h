// Runs the GTK main loop in tests until a condition holds or a time passes.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace test_support {

// Iterates the main loop until `done` is true or `seconds` passed; returns `done()`.
inline bool RunUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

inline void RunFor(double seconds) {
  RunUntil([] { return false; }, seconds);
}

}  // namespace test_support
