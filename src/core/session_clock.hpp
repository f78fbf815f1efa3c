#pragma once
// The running session's clock. It lives behind one lock in AppState, so a reader never sees a
// pause or resume half-applied. What it measures (elapsed time, pauses) runs on the steady
// clock, so setting the calendar clock moves none of it; the calendar only stamps the start and
// the pause, for what is shown and sent.
#include <chrono>
#include <cstdint>

#include "core/time.hpp"

namespace vandrel {

// One reading of both clocks, taken together.
struct ClockReading {
  std::int64_t unix = 0;  // whole Unix seconds; negative before the epoch
  std::chrono::steady_clock::time_point steady{};

  static ClockReading of(const Clock& clock) { return {clock.unix_seconds(), clock.steady_now()}; }
};

struct SessionClock {
  using Steady = std::chrono::steady_clock::time_point;
  using Span = std::chrono::steady_clock::duration;

  bool running = false;  // a session is held, paused or not
  bool session_paused = false;
  // Calendar stamps in whole Unix seconds (0 before the epoch).
  std::uint64_t session_started_at = 0;
  std::uint64_t paused_at = 0;  // the current pause's start; 0 when not paused
  // Steady readings.
  Steady started{};
  Steady pause_began{};  // while session_paused
  Span paused_total{};   // the finished pauses

  void begin(ClockReading now);
  // A pause during a pause moves the pause start to the later time.
  void pause(ClockReading now);
  void resume(ClockReading now);
  void end();
  // Elapsed whole seconds of the session at the steady reading now, pauses taken off.
  std::uint64_t elapsed(Steady now) const;
  // The finished pauses in whole seconds.
  std::uint64_t paused_total_secs() const;

  bool operator==(const SessionClock&) const = default;
};

}  // namespace vandrel
