// Work for the GUI thread from any thread: RunOnGuiThread runs a call on the
// thread that owns the toolkit (the process's main thread) and waits for it;
// an exception it raises is raised again in the caller. Called on the GUI
// thread itself it simply runs the call. The GUI thread's main loop must be
// running (or run later) for a call from another thread to complete.
#pragma once

#include <functional>

namespace platform::gtk {

// True on the thread that started the process (where the toolkit lives).
bool IsGuiThread();

void RunOnGuiThread(const std::function<void()>& call);

}  // namespace platform::gtk
