#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "image/parallel.hpp"
#include "image/png_encode.hpp"
#include "image/rgba_image.hpp"

namespace vandrel::image {
namespace {

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(WorkerPool, RunsEveryTaskOnceOnItsOwnThreads) {
  WorkerPool pool(3);
  ASSERT_EQ(pool.workers(), 3u);
  for (unsigned tasks : {0u, 1u, 2u, 3u, 17u, 200u}) {
    SCOPED_TRACE(tasks);
    std::vector<std::atomic<int>> runs(tasks);
    std::mutex m;
    std::set<std::thread::id> threads;
    pool.run(tasks, [&](unsigned i) {
      ++runs[i];
      std::lock_guard lock(m);
      threads.insert(std::this_thread::get_id());
    });
    for (unsigned i = 0; i < tasks; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_LE(threads.size(), 3u);
  }
}

TEST(WorkerPool, ManyCallersAtOnceEachGetTheirOwnResults) {
  WorkerPool pool(2);
  std::vector<std::uint64_t> sums(6);
  {
    std::vector<std::jthread> callers;
    for (std::size_t c = 0; c < sums.size(); ++c)
      callers.emplace_back([&, c] {
        for (int round = 0; round < 50; ++round) {
          std::vector<std::uint64_t> part(9);
          pool.run(9, [&](unsigned i) { part[i] = (c + 1) * (i + 1); });
          for (auto v : part) sums[c] += v;
        }
      });
  }
  for (std::size_t c = 0; c < sums.size(); ++c) EXPECT_EQ(sums[c], 50u * 45u * (c + 1)) << c;
}

// A job of fewer tasks than workers wakes only some of them; every task must still get a
// worker of its own while the others sleep. Here the tasks of one job wait for each other,
// so a task left in the queue with no worker awake would keep its siblings waiting.
TEST(WorkerPool, EveryTaskOfASmallJobGetsAWorker) {
  WorkerPool pool(4);
  for (unsigned tasks : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(tasks);
    for (int round = 0; round < 20; ++round) {
      std::mutex m;
      std::condition_variable all_here;
      unsigned arrived = 0;
      std::atomic<unsigned> met{0};
      pool.run(tasks, [&](unsigned) {
        std::unique_lock lock(m);
        if (++arrived == tasks) all_here.notify_all();
        // Not a speed limit: it only turns a stranded task into a failure instead of a hang.
        if (all_here.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == tasks; })) ++met;
      });
      ASSERT_EQ(met.load(), tasks) << "round " << round;
    }
  }
}

TEST(WorkerPool, AThrowingTaskReachesTheCallerAndThePoolGoesOn) {
  WorkerPool pool(2);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.run(8,
                        [&](unsigned i) {
                          ++ran;
                          if (i == 5) throw std::runtime_error("band 5");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 8);  // the other tasks still ran, and the caller waited for them
  std::atomic<int> after{0};
  pool.run(4, [&](unsigned) { ++after; });
  EXPECT_EQ(after.load(), 4);
}

// The caller's own work runs on the caller while the tasks are out: here the tasks wait for
// it, so a pool that ran it only after them would never let them finish (the wait gives up
// after a minute and the test then fails instead of hanging).
TEST(WorkerPool, MeanwhileRunsOnTheCallerWhileTheTasksAreOut) {
  WorkerPool pool(2);
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> waited_out{0};
  std::thread::id meanwhile_thread;
  std::atomic<int> nested{0};
  pool.run_alongside(
      2,
      [&](unsigned) {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::minutes(1), [&] { return released; })) ++waited_out;
      },
      [&] {
        meanwhile_thread = std::this_thread::get_id();
        {
          std::lock_guard lock(m);
          released = true;
        }
        cv.notify_all();
        pool.run(3, [&](unsigned) { ++nested; });  // the caller's work may use the pool itself
      });
  EXPECT_EQ(waited_out.load(), 0);
  EXPECT_EQ(meanwhile_thread, std::this_thread::get_id());
  EXPECT_EQ(nested.load(), 3);
}

// Both may throw: the tasks still all run, and the tasks' exception wins over the caller's own.
TEST(WorkerPool, MeanwhileExceptionsComeAfterTheTasks) {
  WorkerPool pool(2);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.run_alongside(
                   6, [&](unsigned) { ++ran; }, [] { throw std::logic_error("meanwhile"); }),
               std::logic_error);
  EXPECT_EQ(ran.load(), 6);
  try {
    pool.run_alongside(
        4,
        [&](unsigned i) {
          if (i == 1) throw std::runtime_error("task");
        },
        [] { throw std::logic_error("meanwhile"); });
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task");
  }
  WorkerPool none(0);
  std::vector<int> order;
  none.run_alongside(
      2, [&](unsigned i) { order.push_back(int(i)); }, [&] { order.push_back(9); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 9}));
}

// Desktop-sized pixel buffers fill their pages on the shared pool, except inside a pool task,
// which must not wait on the pool: both kinds come out whole and writable.
TEST(WorkerPool, LargeBuffersFillInsideAndOutsideTasks) {
  EXPECT_FALSE(WorkerPool::on_worker());
  const auto check = [](std::size_t bytes) {
    std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> v(bytes);
    for (std::size_t i = 0; i < bytes; i += 4096) v[i] = static_cast<std::uint8_t>(i >> 12);
    v.back() = 7;
    for (std::size_t i = 0; i < bytes; i += 4096)
      if (v[i] != static_cast<std::uint8_t>(i >> 12)) return false;
    return v.back() == 7;
  };
  for (std::size_t bytes : {std::size_t{3200} * 1080 * 4, std::size_t{9} << 20, std::size_t{3} << 20})
    EXPECT_TRUE(check(bytes)) << bytes;
  std::atomic<int> good{0}, flagged{0};
  WorkerPool::shared().run(3, [&](unsigned) {
    flagged += WorkerPool::on_worker();
    good += check(std::size_t{3200} * 1080 * 4);
  });
  EXPECT_EQ(flagged.load(), 3);
  EXPECT_EQ(good.load(), 3);
}

TEST(WorkerPool, WorkersTakeNoProcessSignals) {
  WorkerPool pool(1);
  bool blocked = false;
  pool.run(1, [&](unsigned) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    blocked = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGCHLD) == 1;
  });
  EXPECT_TRUE(blocked);
}

// Encodes run on the one shared pool: after the first, no encode makes a thread.
TEST(WorkerPool, RepeatedEncodesMakeNoNewThreads) {
  RgbaImage img;
  img.width = 1024;
  img.height = 768;
  img.pixels.assign(img.stride() * img.height, 0x5a);
  ASSERT_TRUE(encode_png(img));
  const std::size_t before = thread_count();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(encode_png(img));
  EXPECT_EQ(thread_count(), before);
  EXPECT_GE(before, 1u + WorkerPool::shared().workers());
}

}  // namespace
}  // namespace vandrel::image
