// The GLib loop helpers the desktop backends share.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/session_bus.hpp"

namespace vandrel::platform {
namespace {

using namespace std::chrono_literals;

struct Loop {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  ~Loop() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

// Told to quit before its thread has started running it, and while it runs: the loop ends both
// times. A plain g_main_loop_quit() in the first case is lost, and the thread never ends.
TEST(QuitLoopFromInside, EndsTheLoopWhetherOrNotItRunsYet) {
  for (const bool running_first : {false, true}) {
    SCOPED_TRACE(running_first ? "quit while running" : "quit before running");
    Loop l;
    std::promise<void> ended;
    auto done = ended.get_future();
    std::thread worker;
    auto start = [&] {
      worker = std::thread([&] {
        g_main_context_push_thread_default(l.context);
        g_main_loop_run(l.loop);
        g_main_context_pop_thread_default(l.context);
        ended.set_value();
      });
    };
    if (running_first) {
      start();
      while (!g_main_loop_is_running(l.loop)) std::this_thread::yield();
      quit_loop_from_inside(l.loop);
    } else {
      quit_loop_from_inside(l.loop);
      start();
    }
    // Bounded only so that a hang fails the test instead of stopping the run.
    const bool ends = done.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(ends) << "the loop kept running";
    if (!ends) {
      g_main_loop_quit(l.loop);
      done.wait();
    }
    worker.join();
  }
}

}  // namespace
}  // namespace vandrel::platform
