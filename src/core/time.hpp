#pragma once
// Injectable clock and sleeper so timing code is tested without waiting.
#include <chrono>
#include <cstdint>
#include <string>

namespace vandrel {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Whole Unix seconds; nullopt-free: a clock before the epoch reads as -1 here.
  std::int64_t unix_seconds() const;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// The process-wide real clock (stateless).
const Clock& system_clock();

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class RealSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds d) override;
};

Sleeper& real_sleeper();

// RFC 3339 in UTC with "+00:00" and a 0/3/6/9-digit fraction (none when zero,
// 3 for whole milliseconds, 6 for whole microseconds, 9 otherwise).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
// "YYYY-MM-DD HH:MM:SS[.fff|.ffffff|.fffffffff] UTC"
std::string utc_datetime_text(std::chrono::system_clock::time_point t);
// "YYYY-MM-DDTHH:MM:SSZ"
std::string rfc3339_seconds_z(std::chrono::system_clock::time_point t);

}  // namespace vandrel
