#include "sync/tick.hpp"

#include <cstdint>

#include "core/log.hpp"

namespace vandrel::sync {
namespace {

void tick_pass(shell::AppHandle& app, const Clock& clock) {
  const std::shared_ptr<AppState> state = app.state();
  if (!state) return;
  const SessionClock session = state->session_clock.get();
  const std::uint64_t start = session.session_started_at;
  if (start == 0 || session.session_paused) return;
  const std::int64_t read = clock.unix_seconds();
  // A clock before the epoch counts as the start itself; a clock set back before the start
  // sends nothing until it passes the start again.
  const std::uint64_t now = read < 0 ? start : static_cast<std::uint64_t>(read);
  if (now < start) return;
  const std::uint64_t elapsed = session.elapsed(static_cast<std::int64_t>(now));
  if (auto sent = app.emit(kSessionElapsedEvent, json(elapsed)); !sent) {
    log::warn(log::kSync, "session-elapsed emit failed: {}", sent.error());
  }
}

}  // namespace

void run_session_tick_loop(shell::AppHandle& app, const Clock& clock, std::stop_token stop) {
  while (!stop.stop_requested()) {
    clock.sleep_for(kSessionTickPeriod);
    if (stop.stop_requested()) return;
    tick_pass(app, clock);
  }
}

void start_session_tick_loop(shell::AppHandle& app, const Clock& clock) {
  app.runtime().spawn_forever([&app, &clock] { run_session_tick_loop(app, clock); });
}

}  // namespace vandrel::sync
