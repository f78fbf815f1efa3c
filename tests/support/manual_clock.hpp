#pragma once
// A clock the test moves: a wait moves it on at once and is recorded, so loops run through
// hours of waits in no time. Safe to read and move from several threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace vandrel::testing {

class ManualClock : public Clock {
 public:
  using Calendar = std::chrono::system_clock::time_point;
  using WaitHook = std::function<void(std::chrono::milliseconds)>;

  explicit ManualClock(Calendar start = {}) : calendar_(start) {}
  static ManualClock at_unix(std::int64_t secs) { return ManualClock(Calendar(std::chrono::seconds(secs))); }

  Calendar now() const override {
    std::lock_guard lock(mutex_);
    return calendar_;
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  // The machine's running time is the steady clock's, in a boot the test may end.
  BootInstant boot_now() const override {
    std::lock_guard lock(mutex_);
    return {boot_id_, std::chrono::duration_cast<std::chrono::milliseconds>(steady_.time_since_epoch())};
  }
  void sleep_for(std::chrono::milliseconds d) const override { wait(d); }
  std::chrono::milliseconds start_timer(std::chrono::milliseconds d) const override {
    wait(d);
    std::lock_guard lock(mutex_);
    return timer_pace_;
  }

  // Sets the calendar only, as a user setting the system clock would; spans do not move.
  void set(Calendar t) {
    std::lock_guard lock(mutex_);
    calendar_ = t;
  }
  void set(std::chrono::system_clock::duration since_epoch) { set(Calendar(since_epoch)); }
  void set_unix(std::int64_t secs) { set(Calendar(std::chrono::seconds(secs))); }
  void advance(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mutex_);
    calendar_ += d;
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }
  // A restart of the machine: a new boot id, its running time from zero.
  void reboot(std::string boot_id) {
    std::lock_guard lock(mutex_);
    boot_id_ = std::move(boot_id);
    steady_ = {};
  }
  // Runs on the waiting thread after each wait has moved the clock on (steps between passes,
  // a stop request).
  void on_wait(WaitHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // How long an event loop's timer still runs per wait: a moment keeps a retrying loop from
  // spinning without ever standing for the wait itself.
  void pace_timers(std::chrono::milliseconds pace) {
    std::lock_guard lock(mutex_);
    timer_pace_ = pace;
  }

  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // For a loop on another thread: true once pred holds for the waits, false after bound.
  bool await_waits(const std::function<bool(const std::vector<std::chrono::milliseconds>&)>& pred,
                   std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return pred(waits_); });
  }

 private:
  void wait(std::chrono::milliseconds d) const {
    WaitHook hook;
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(d);
      calendar_ += d;
      steady_ += d;
      hook = hook_;
    }
    changed_.notify_all();
    if (hook) hook(d);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable Calendar calendar_;
  mutable std::chrono::steady_clock::time_point steady_{};
  std::string boot_id_ = "manual-boot";
  mutable std::vector<std::chrono::milliseconds> waits_;
  std::chrono::milliseconds timer_pace_{0};
  WaitHook hook_;
};

}  // namespace vandrel::testing
