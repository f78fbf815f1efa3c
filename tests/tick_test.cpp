// The session tick against a recording app handle and a manual clock whose waits are recorded
// and change the world between passes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "sessions_support.hpp"
#include "support/recording_app.hpp"
#include "sync/tick.hpp"
#include "support/log_capture.hpp"

namespace vandrel::sync {
namespace {

using namespace std::chrono_literals;
using testing::RecordingApp;
using sessions_testing::SetClock;

// Records each wait on the clock with the number of events emitted before it, runs the step
// that prepares the coming pass, and stops the loop when the steps run out. The steps set the
// calendar themselves, so the moment each wait adds is taken back first.
class ScriptedSleeper final {
 public:
  struct Wait {
    std::chrono::milliseconds duration;
    std::size_t events_before;
  };
  ScriptedSleeper(SetClock& clock, const RecordingApp& app, std::vector<std::function<void()>> steps)
      : steps_(std::move(steps)) {
    clock.on_wait([this, &clock, &app](std::chrono::milliseconds d) {
      clock.set(clock.now() - d);
      waits.push_back({d, app.events().size()});
      if (next_ < steps_.size()) {
        steps_[next_++]();
      } else {
        stop.request_stop();
      }
    });
  }

  std::stop_source stop;
  std::vector<Wait> waits;

 private:
  std::vector<std::function<void()>> steps_;
  std::size_t next_ = 0;
};

void edit(AppState& s, const std::function<void(SessionClock&)>& change) { s.session.session_clock.with(change); }

std::vector<std::optional<std::uint64_t>> elapsed_values_per_pass(const ScriptedSleeper& sleeper,
                                                                   const std::vector<testing::EmittedEvent>& events) {
  // Pass k runs between wait k and wait k + 1.
  std::vector<std::optional<std::uint64_t>> out;
  for (std::size_t k = 0; k + 1 < sleeper.waits.size(); ++k) {
    const std::size_t from = sleeper.waits[k].events_before;
    const std::size_t to = sleeper.waits[k + 1].events_before;
    EXPECT_LE(to - from, 1u) << "pass " << k << " emitted more than once";
    if (to == from) {
      out.push_back(std::nullopt);
    } else {
      out.push_back(events[from].payload.get<std::uint64_t>());
    }
  }
  return out;
}

TEST(SessionTick, EmitsOnlyWhileRunningUnpausedOnTheSteadyClock) {
  RecordingApp app;
  auto state = std::make_shared<AppState>("unused.db");
  SetClock clock;
  auto& s = *state;

  struct Pass {
    const char* what;
    std::function<void()> prepare;
    std::optional<std::uint64_t> expected;
  };
  // Each pass comes one steady second after the one before; the calendar is set apart from it.
  const auto reading = [&] { return ClockReading::of(clock); };
  const std::vector<Pass> passes = {
      {"state not yet registered", [&] { clock.set_unix(1000); }, std::nullopt},
      {"registered, no session", [&] { app.manage_state(state); }, std::nullopt},
      {"session starts now", [&] { edit(s, [&](SessionClock& c) { c.begin(reading()); }); }, 0},
      {"one second in", [] {}, 1},
      {"paused", [&] { edit(s, [&](SessionClock& c) { c.pause(reading()); }); }, std::nullopt},
      {"still paused", [] {}, std::nullopt},
      {"resumed after 2 s", [&] { edit(s, [&](SessionClock& c) { c.resume(reading()); }); }, 2},
      {"calendar set an hour forward", [&] { clock.set(clock.now() + 1h); }, 3},
      {"calendar set two hours back", [&] { clock.set(clock.now() - 2h); }, 4},
      {"calendar before the epoch", [&] { clock.set(-1500ms); }, 5},
      {"pauses longer than the session floor at 0",
       [&] { edit(s, [](SessionClock& c) { c.paused_total = std::chrono::seconds(5000); }); }, 0},
      {"stopped", [&] { edit(s, [](SessionClock& c) { c.end(); }); }, std::nullopt},
  };
  std::vector<std::function<void()>> steps;
  for (const auto& p : passes) steps.push_back(p.prepare);
  ScriptedSleeper sleeper(clock, app, steps);

  run_session_tick_loop(app, clock, sleeper.stop.get_token());

  ASSERT_EQ(sleeper.waits.size(), passes.size() + 1);
  for (const auto& w : sleeper.waits) EXPECT_EQ(w.duration, 1000ms);
  EXPECT_EQ(sleeper.waits.front().events_before, 0u) << "the first pass comes after a wait";
  const auto events = app.events();
  for (const auto& e : events) EXPECT_EQ(e.name, "session-elapsed");
  const auto got = elapsed_values_per_pass(sleeper, events);
  ASSERT_EQ(got.size(), passes.size());
  for (std::size_t i = 0; i < passes.size(); ++i) {
    EXPECT_EQ(got[i], passes[i].expected) << passes[i].what;
  }
}

TEST(SessionTick, FailedEmitIsLoggedAndTheNextPassTriesAgain) {
  std::optional<testing::LogCapture> logs(std::in_place, "warn");

  auto state = std::make_shared<AppState>("unused.db");
  RecordingApp app;
  app.manage_state(state);
  SetClock clock;
  edit(*state, [&](SessionClock& c) { c.begin(ClockReading::of(clock)); });
  clock.advance(19s);
  ScriptedSleeper sleeper(clock, app, {[&] { app.fail_emits(true); }, [&] { app.fail_emits(false); }});

  run_session_tick_loop(app, clock, sleeper.stop.get_token());
  const auto records = logs->all();
  logs.reset();

  const auto events = app.payloads("session-elapsed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json(21));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("vandrel_lib::sync"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("WARN"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("session-elapsed emit failed: event channel closed"), std::string::npos)
      << records[0];
}

TEST(SessionTick, StartedLoopSendsTheFirstEventAboutASecondAfterTheStart) {
  // The spawned loop lives for the rest of the process, so its app handle must too.
  auto* app = new RecordingApp();
  app->manage_state(std::make_shared<AppState>("unused.db"));
  start_session_tick_loop(*app, system_clock());
  const auto started_at = system_clock().steady_now();
  edit(*app->state(), [&](SessionClock& c) { c.begin(ClockReading::of(system_clock())); });

  ASSERT_TRUE(app->wait_for_events([](const auto& events) { return !events.empty(); }, 10s));
  const auto seen_after =
      static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(system_clock().steady_now() - started_at).count());
  const auto events = app->events();
  EXPECT_EQ(events.front().name, "session-elapsed");
  // The figure is the session clock when the event left, so it can never run ahead of ours.
  const auto first = events.front().payload.get<std::uint64_t>();
  EXPECT_LE(first, seen_after);
}

}  // namespace
}  // namespace vandrel::sync
