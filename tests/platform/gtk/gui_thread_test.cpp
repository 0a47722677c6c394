#include "platform/gtk/gui_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace platform::gtk {
namespace {

// A worker's call runs on the thread that runs the default main loop, also
// when that thread is busy elsewhere at the moment the call is made (no
// thread holds the default context then): GTK and the web view may only be
// touched from there.
TEST(GuiThreadTest, WorkerCallRunsOnTheGuiThreadWhileItIsNotIterating) {
  ASSERT_TRUE(IsGuiThread());
  std::thread::id ran_on;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    RunOnGuiThread([&] { ran_on = std::this_thread::get_id(); });
    returned = true;
    g_main_context_wakeup(nullptr);
  });
  // Busy, not iterating: the call must wait for the loop instead of running
  // on the worker.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned.load());
  while (!returned) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(GuiThreadTest, CallOnTheGuiThreadRunsAtOnceAndErrorsReachTheCaller) {
  bool ran = false;
  RunOnGuiThread([&] { ran = true; });
  EXPECT_TRUE(ran);
  std::atomic<bool> returned{false};
  bool raised = false;
  std::thread worker([&] {
    try {
      RunOnGuiThread([] { throw std::runtime_error("no"); });
    } catch (const std::runtime_error&) {
      raised = true;
    }
    returned = true;
    g_main_context_wakeup(nullptr);
  });
  while (!returned) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace platform::gtk
