#include "core/session_clock.hpp"

#include <algorithm>

namespace vandrel {
namespace {

std::uint64_t at_least_epoch(std::int64_t now_unix) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix)); }

std::uint64_t floored(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

void SessionClock::begin(std::int64_t now_unix) {
  *this = SessionClock{};
  session_started_at = at_least_epoch(now_unix);
}

void SessionClock::pause(std::int64_t now_unix) {
  paused_at = at_least_epoch(now_unix);
  session_paused = true;
}

void SessionClock::resume(std::int64_t now_unix) {
  const std::uint64_t paused_since = paused_at;
  paused_at = 0;
  session_paused = false;
  if (paused_since == 0) return;
  // A clock before the epoch or set back before the pause adds nothing.
  const std::uint64_t now = now_unix < 0 ? paused_since : static_cast<std::uint64_t>(now_unix);
  if (now > paused_since) paused_total_secs += now - paused_since;
}

void SessionClock::end() { *this = SessionClock{}; }

std::uint64_t SessionClock::elapsed(std::int64_t now_unix) const {
  const std::uint64_t start = session_started_at;
  if (start == 0) return 0;
  const std::uint64_t now = now_unix < 0 ? start : static_cast<std::uint64_t>(now_unix);
  if (now < start) return 0;
  std::uint64_t total = floored(now - start, paused_total_secs);
  if (paused_at != 0 && paused_at < now) total = floored(total, now - paused_at);
  return total;
}

}  // namespace vandrel
