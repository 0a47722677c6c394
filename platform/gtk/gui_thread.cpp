#include "platform/gtk/gui_thread.h"

#include <glib.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace platform::gtk {
namespace {

// Static initialisation runs on the main thread, before any other thread exists.
const std::thread::id gui_thread_id = std::this_thread::get_id();

struct PendingCall {
  const std::function<void()>* call = nullptr;
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

gboolean RunPending(gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  try {
    (*pending->call)();
  } catch (...) {
    pending->error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(pending->mutex);
  pending->done = true;
  pending->finished.notify_one();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool IsGuiThread() { return std::this_thread::get_id() == gui_thread_id; }

void RunOnGuiThread(const std::function<void()>& call) {
  if (IsGuiThread()) {
    call();
    return;
  }
  PendingCall pending;
  pending.call = &call;
  // A source on the default context, dispatched by the loop the GUI thread
  // runs. Not g_main_context_invoke: while no thread holds the default
  // context (the GUI thread between two iterations) it would acquire the
  // context and run the call here, on the worker, where GTK and the web view
  // must never be touched.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunPending, &pending, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  std::unique_lock<std::mutex> lock(pending.mutex);
  pending.finished.wait(lock, [&] { return pending.done; });
  if (pending.error) std::rethrow_exception(pending.error);
}

}  // namespace platform::gtk
