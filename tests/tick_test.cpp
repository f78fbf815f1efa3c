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

void edit(AppState& s, const std::function<void(SessionClock&)>& change) { s.session_clock.with(change); }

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

TEST(SessionTick, EmitsOnlyWhileRunningUnpausedWithTheSessionTimeRule) {
  RecordingApp app;
  auto state = std::make_shared<AppState>("unused.db");
  SetClock clock;
  auto& s = *state;

  struct Pass {
    const char* what;
    std::function<void()> prepare;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Pass> passes = {
      {"state not yet registered", [&] { clock.set_unix(1000); }, std::nullopt},
      {"registered, no session", [&] { app.manage_state(state); }, std::nullopt},
      {"session starts now", [&] { edit(s, [](SessionClock& c) { c.session_started_at = 1000; }); }, 0},
      {"one second in", [&] { clock.set_unix(1001); }, 1},
      {"paused", [&] { edit(s, [](SessionClock& c) { c.paused_at = 1001; c.session_paused = true; });
                       clock.set_unix(1002); }, std::nullopt},
      {"still paused 89 s later", [&] { clock.set_unix(1090); }, std::nullopt},
      {"resumed after 90 s", [&] { edit(s, [](SessionClock& c) { c.paused_total_secs = 90; c.paused_at = 0;
                                                                 c.session_paused = false; });
                                   clock.set_unix(1093); }, 3},
      {"clock set back before the start", [&] { clock.set_unix(999); }, std::nullopt},
      {"clock passes the start again", [&] { clock.set_unix(1100); }, 10},
      {"clock before the epoch counts as the start", [&] { clock.set(-1500ms); }, 0},
      {"pauses longer than the session floor at 0",
       [&] { edit(s, [](SessionClock& c) { c.paused_total_secs = 5000; }); clock.set_unix(2000); }, 0},
      {"mid-update: pause figure set, flag not yet",
       [&] { edit(s, [](SessionClock& c) { c.paused_total_secs = 0; c.paused_at = 1990; }); },
       990},
      {"stopped", [&] { edit(s, [](SessionClock& c) { c.session_started_at = 0; c.paused_at = 0; }); }, std::nullopt},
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
  edit(*state, [](SessionClock& c) { c.session_started_at = 500; });
  RecordingApp app;
  app.manage_state(state);
  SetClock clock;
  clock.set_unix(520);
  ScriptedSleeper sleeper(clock, app, {[&] { app.fail_emits(true); },
                                       [&] { app.fail_emits(false); clock.set_unix(521); }});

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
  const auto started_at = static_cast<std::uint64_t>(system_clock().unix_seconds());
  edit(*app->state(), [&](SessionClock& c) { c.session_started_at = started_at; });

  ASSERT_TRUE(app->wait_for_events([](const auto& events) { return !events.empty(); }, 10s));
  const auto seen_at = static_cast<std::uint64_t>(system_clock().unix_seconds());
  const auto events = app->events();
  EXPECT_EQ(events.front().name, "session-elapsed");
  // The figure is the session clock when the event left, so it can never run ahead of ours.
  const auto first = events.front().payload.get<std::uint64_t>();
  EXPECT_LE(first, seen_at - started_at);
}

}  // namespace
}  // namespace vandrel::sync
