#include "core/session_clock.hpp"

#include <algorithm>

namespace vandrel {
namespace {

std::uint64_t stamp(std::int64_t unix) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, unix)); }

std::uint64_t whole_seconds(SessionClock::Span span) {
  if (span <= SessionClock::Span::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(span).count());
}

}  // namespace

void SessionClock::begin(ClockReading now) {
  *this = SessionClock{};
  running = true;
  session_started_at = stamp(now.unix);
  started = now.steady;
}

void SessionClock::pause(ClockReading now) {
  session_paused = true;
  paused_at = stamp(now.unix);
  pause_began = now.steady;
}

void SessionClock::resume(ClockReading now) {
  const bool was_paused = session_paused;
  session_paused = false;
  paused_at = 0;
  if (!was_paused) return;
  if (now.steady > pause_began) paused_total += now.steady - pause_began;
  pause_began = {};
}

void SessionClock::end() { *this = SessionClock{}; }

std::uint64_t SessionClock::elapsed(Steady now) const {
  if (!running || now <= started) return 0;
  Span span = now - started - paused_total;
  if (session_paused && now > pause_began) span -= now - pause_began;
  return whole_seconds(span);
}

std::uint64_t SessionClock::paused_total_secs() const { return whole_seconds(paused_total); }

}  // namespace vandrel
