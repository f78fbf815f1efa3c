#include "sync/tick.hpp"

#include <cstdint>

#include "core/log.hpp"

namespace vandrel::sync {
namespace {

void tick_pass(shell::AppHandle& app, const Clock& clock) {
  const std::shared_ptr<AppState> state = app.state();
  if (!state) return;
  const std::uint64_t start = state->session_started_at.load();
  if (start == 0 || state->session_paused.load()) return;
  const std::int64_t read = clock.unix_seconds();
  // A clock before the epoch counts as the start itself; a clock set back before the start
  // sends nothing until it passes the start again.
  const std::uint64_t now = read < 0 ? start : static_cast<std::uint64_t>(read);
  if (now < start) return;
  const std::uint64_t elapsed = state->session_elapsed(static_cast<std::int64_t>(now));
  if (auto sent = app.emit(kSessionElapsedEvent, json(elapsed)); !sent) {
    log::warn(log::kSync, "session-elapsed emit failed: {}", sent.error());
  }
}

}  // namespace

void run_session_tick_loop(shell::AppHandle& app, Sleeper& sleeper, const Clock& clock, std::stop_token stop) {
  while (!stop.stop_requested()) {
    sleeper.sleep_for(kSessionTickPeriod);
    if (stop.stop_requested()) return;
    tick_pass(app, clock);
  }
}

void start_session_tick_loop(shell::AppHandle& app) {
  app.runtime().spawn_forever([&app] { run_session_tick_loop(app, real_sleeper(), system_clock()); });
}

}  // namespace vandrel::sync
