#include "sync/tick.hpp"

#include "core/log.hpp"

namespace vandrel::sync {
namespace {

void tick_pass(shell::AppHandle& app, const Clock& clock) {
  const std::shared_ptr<AppState> state = app.state();
  if (!state) return;
  const SessionClock session = state->session.session_clock.get();
  if (!session.running || session.session_paused) return;
  // Measured on the steady clock: a calendar clock set forward or back moves nothing.
  const std::uint64_t elapsed = session.elapsed(clock.steady_now());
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
