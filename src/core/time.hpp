#pragma once
// Injectable clock and sleeper so timing code is tested without waiting.
#include <chrono>
#include <cstdint>
#include <string>

namespace vandrel {

// A moment in the machine's running time: the boot it belongs to and the time since that boot,
// suspend included. Two of the same boot give a span no setting of the calendar clock moves.
struct BootInstant {
  std::string boot_id;  // empty when the system does not say
  std::chrono::milliseconds since_boot{0};
};

// The one source of time: every loop and pass that reads the time or waits takes a Clock, so
// a test's manual clock drives it without waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  // Calendar time: what is stored, shown and sent.
  virtual std::chrono::system_clock::time_point now() const = 0;
  // For spans and deadlines, which must not move when the calendar clock is set.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Blocks the calling thread for d; a manual clock moves on by d instead.
  virtual void sleep_for(std::chrono::milliseconds d) const = 0;
  // A wait of d on an event loop, whose thread must not block: answers how long the caller's
  // own timer has to run (the real clock: all of d; a manual clock moves on by d at once).
  virtual std::chrono::milliseconds start_timer(std::chrono::milliseconds d) const = 0;
  // The machine's: the kernel's boot id and CLOCK_BOOTTIME.
  virtual BootInstant boot_now() const;
  // Whole Unix seconds; nullopt-free: a clock before the epoch reads as -1 here.
  std::int64_t unix_seconds() const;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) const override;
  std::chrono::milliseconds start_timer(std::chrono::milliseconds d) const override { return d; }
};

// The process-wide real clock (stateless).
const Clock& system_clock();

// RFC 3339 in UTC with "+00:00" and a 0/3/6/9-digit fraction (none when zero,
// 3 for whole milliseconds, 6 for whole microseconds, 9 otherwise).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
// "YYYY-MM-DD HH:MM:SS[.fff|.ffffff|.fffffffff] UTC"
std::string utc_datetime_text(std::chrono::system_clock::time_point t);
// "YYYY-MM-DDTHH:MM:SSZ"
std::string rfc3339_seconds_z(std::chrono::system_clock::time_point t);
// "YYYY-MM-DD HH:MM:SS" in UTC, whole seconds: the store's stamps, as SQLite's datetime() writes
// them, so stamps bound from a clock and stamps from older files compare as text.
std::string sql_datetime_text(std::chrono::system_clock::time_point t);

}  // namespace vandrel
