#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "core/log.hpp"
#include "db/db.hpp"
#include "support/recording_app.hpp"
#include "sync/sync_loop.hpp"

namespace vandrel::sync {
namespace {

using namespace std::chrono;

struct NanosClock : Clock {
  std::int64_t ns;
  explicit NanosClock(std::int64_t n) : ns(n) {}
  system_clock::time_point now() const override { return system_clock::time_point(nanoseconds(ns)); }
};

TEST(TargetDraw, KnownDrawsAndBounds) {
  // Expected values worked out independently of this code.
  EXPECT_EQ(draw_target(720, 1'700'000'000'123'456'789ULL, false), 734u);
  EXPECT_EQ(draw_target(720, 0, false), 752u);  // seed 0 becomes 1
  EXPECT_EQ(draw_target(720, 5, true), 752u);   // before the epoch: seed 1
  EXPECT_EQ(draw_target(60, 0, false), 92u);
  EXPECT_EQ(draw_target(720, 76, false), 603u);
  EXPECT_EQ(draw_target(60, 1, false), 5u);
  for (std::uint64_t n = 1; n < 5000; n += 7) {
    const auto t = draw_target(720, n * 1'000'003, false);
    EXPECT_GE(t, 600u);
    EXPECT_LE(t, 840u);
    const auto small = draw_target(60, n * 1'000'003, false);
    EXPECT_GE(small, 5u);
    EXPECT_LE(small, 180u);
  }
}

TEST(RecentRecord, IdAndTimeFallbacks) {
  struct Case {
    const char* result;
    const char* id;
    const char* at;
    std::optional<std::string> thumb;
  } cases[] = {
      {R"({"id":"a","capturedAt":"t","thumbnailPath":"/p"})", "a", "t", "/p"},
      {R"({"ID":"B","CapturedAt":"T"})", "B", "T", std::nullopt},
      {R"({"id":5,"ID":"B"})", "unknown", "", std::nullopt},
      {R"({"status":"queued_offline"})", "unknown", "", std::nullopt},
      {R"({"capturedAt":7,"CapturedAt":"x","thumbnailPath":3})", "unknown", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = recent_record_of(json::parse(c.result));
    EXPECT_EQ(r.screenshot_id, c.id) << c.result;
    EXPECT_EQ(r.captured_at, c.at) << c.result;
    EXPECT_EQ(r.thumbnail_path, c.thumb) << c.result;
  }
}

struct LoopFixture : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("vandrel-sync-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  testing::RecordingApp app{dir};
  std::shared_ptr<AppState> state;
  int maintenance_runs = 0;
  std::vector<std::string> records;
  std::vector<Result<json>> capture_results;
  int captures = 0;

  void SetUp() override {
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(db::init_db((dir / "vandrel.db").string()));
    state = std::make_shared<AppState>((dir / "vandrel.db").string(), system_clock(), "http://127.0.0.1:1");
    app.manage_state(state);
    log::init("vandrel_lib::sync=info", "never");
    log::set_sink([this](std::string_view r) { records.emplace_back(r); });
  }
  void TearDown() override {
    log::set_sink({});
    log::init(nullptr, "never");
    std::filesystem::remove_all(dir);
  }
  SyncWork work() {
    return SyncWork{[this](AppState&) -> Result<json> {
                      ++captures;
                      if (capture_results.empty()) return fail("No active session");
                      auto r = capture_results.front();
                      capture_results.erase(capture_results.begin());
                      return r;
                    },
                    [this](AppState&) { ++maintenance_runs; }};
  }
  bool logged(std::string_view text) const {
    for (const auto& r : records)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(LoopFixture, MaintenanceOnEverySixthPass) {
  SyncLoop loop(app, work());
  for (int i = 0; i < 5; ++i) loop.pass();
  EXPECT_EQ(maintenance_runs, 0);
  loop.pass();
  EXPECT_EQ(maintenance_runs, 1);
  for (int i = 0; i < 6; ++i) loop.pass();
  EXPECT_EQ(maintenance_runs, 2);
}

// Records each wait and what the loop had done by then; stops the loop at the last wait.
struct ScriptedSleeper : Sleeper {
  ScriptedSleeper(const SyncLoop& l, std::size_t waits) : loop(&l), waits_before_stop(waits) {}
  const SyncLoop* loop;
  std::size_t waits_before_stop;
  std::stop_source stop;
  std::vector<milliseconds> waits;
  std::vector<std::uint64_t> passes_at_wait;
  void sleep_for(milliseconds d) override {
    waits.push_back(d);
    passes_at_wait.push_back(loop->pass_counter());
    if (waits.size() == waits_before_stop) stop.request_stop();
  }
};

TEST_F(LoopFixture, RunWaitsAPeriodBeforeEveryPass) {
  SyncLoop loop(app, work());
  ScriptedSleeper sleeper(loop, 4);
  loop.run(sleeper, sleeper.stop.get_token());
  EXPECT_EQ(sleeper.waits, std::vector<milliseconds>(4, 5000ms));
  // No pass before the first wait, one after each, none after the wait that saw the stop.
  EXPECT_EQ(sleeper.passes_at_wait, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(loop.pass_counter(), 3u);
}

TEST_F(LoopFixture, APassThatThrowsIsLoggedAndTheLoopGoesOn) {
  SyncLoop loop(app, SyncWork{{}, [this](AppState&) {
                                ++maintenance_runs;
                                throw std::runtime_error("disk on fire");
                              }});
  // The sixth pass runs maintenance, which throws; a seventh pass follows.
  ScriptedSleeper sleeper(loop, 8);
  loop.run(sleeper, sleeper.stop.get_token());
  EXPECT_EQ(maintenance_runs, 1);
  EXPECT_TRUE(logged("Sync pass failed: disk on fire"));
  EXPECT_EQ(sleeper.passes_at_wait, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 0, 1}));
}

TEST_F(LoopFixture, NoStateMeansNoPassCounted) {
  testing::RecordingApp empty{dir};
  SyncLoop loop(empty, work());
  for (int i = 0; i < 10; ++i) loop.pass();
  EXPECT_EQ(loop.pass_counter(), 0u);
  EXPECT_EQ(maintenance_runs, 0);
}

TEST_F(LoopFixture, CountdownIdleUnlessSessionEnabledUnpausedAndIntervalSet) {
  NanosClock clock(76);
  SyncLoop loop(app, work(), clock);
  loop.pass();
  EXPECT_EQ(loop.countdown_target(), 0u);  // no session
  state->current_session_id.set("s");
  loop.pass();
  EXPECT_EQ(loop.countdown_target(), 603u);
  EXPECT_EQ(loop.countdown_elapsed(), 5u);
  struct Toggle {
    std::function<void()> off, on;
  } toggles[] = {
      {[&] { state->session_paused = true; }, [&] { state->session_paused = false; }},
      {[&] { state->screenshots_enabled = false; }, [&] { state->screenshots_enabled = true; }},
      {[&] { state->screenshot_interval_secs = 0; }, [&] { state->screenshot_interval_secs = 720; }},
      {[&] { state->current_session_id.set(std::nullopt); }, [&] { state->current_session_id.set("s"); }},
  };
  for (auto& t : toggles) {
    loop.pass();
    EXPECT_GT(loop.countdown_elapsed(), 0u);
    t.off();
    loop.pass();
    EXPECT_EQ(loop.countdown_elapsed(), 0u);
    EXPECT_EQ(loop.countdown_target(), 0u);
    t.on();
    loop.pass();
    EXPECT_EQ(loop.countdown_elapsed(), 5u);  // counts again from 0 with a fresh target
  }
  EXPECT_EQ(captures, 0);
}

TEST_F(LoopFixture, TargetOf603IsReachedOnThe121stActivePass) {
  NanosClock clock(76);
  SyncLoop loop(app, work(), clock);
  state->current_session_id.set("s");
  capture_results.push_back(json::parse(R"({"id":"abc","capturedAt":"2025-01-01T00:00:00+00:00","thumbnailPath":"/t.png"})"));
  for (int i = 0; i < 120; ++i) loop.pass();
  EXPECT_EQ(captures, 0);
  loop.pass();
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(loop.countdown_elapsed(), 0u);
  EXPECT_TRUE(logged("Auto-capturing screenshot (interval base: 720s, this target: 603s, next target: 603s)"));
  EXPECT_TRUE(logged("Auto-screenshot captured successfully"));
  const auto events = app.payloads("screenshot-captured");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["id"], "abc");
  auto rows = db::get_recent_screenshots(state->db_path);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].screenshot_id, "abc");
  EXPECT_EQ((*rows)[0].thumbnail_path, std::optional<std::string>("/t.png"));
}

TEST_F(LoopFixture, CaptureOutcomes) {
  NanosClock clock(1);  // interval 60 draws 5: every active pass captures
  state->screenshot_interval_secs = 60;
  state->current_session_id.set("s");
  SyncLoop loop(app, work(), clock);

  capture_results.push_back(fail("No active session"));
  loop.pass();
  EXPECT_TRUE(logged("ERROR vandrel_lib::sync] Auto-screenshot failed: No active session"));

  capture_results.push_back(json::parse(R"({"reason":"session_paused","skipped":true})"));
  loop.pass();
  EXPECT_TRUE(logged("Auto-screenshot skipped (session_paused)"));
  EXPECT_TRUE(app.payloads("screenshot-captured").empty());

  capture_results.push_back(json::parse(R"({"status":"queued_offline"})"));
  loop.pass();
  const auto events = app.payloads("screenshot-captured");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json::parse(R"({"status":"queued_offline"})"));
  // The row with "unknown" is written, and the next listing drops it.
  EXPECT_TRUE(db::get_recent_screenshots(state->db_path)->empty());
  EXPECT_EQ(captures, 3);
}

}  // namespace
}  // namespace vandrel::sync

namespace vandrel::sync {
namespace {

struct OneSample : tracking::ForegroundSampler {
  std::optional<tracking::ForegroundSample> next;
  std::optional<tracking::ForegroundSample> sample() override { return next; }
};

struct StepClock : Clock {
  system_clock::time_point t = system_clock::time_point(seconds(1'700'000'000));
  system_clock::time_point now() const override { return t; }
};

TEST_F(LoopFixture, FinishedSegmentReachesThePageInDeclarationOrder) {
  StepClock clock;
  OneSample sampler;
  SyncLoop loop(app, work(), clock, sampler);
  sampler.next = tracking::ForegroundSample{"Editor", "main.cpp", "app", std::nullopt};
  loop.pass();
  clock.t += seconds(5);
  sampler.next = std::nullopt;
  loop.pass();
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app-activity-segment");
  EXPECT_EQ(events[0].text,
            R"({"appName":"Editor","windowTitle":"main.cpp","url":null,"category":"app",)"
            R"("startedAt":"2023-11-14T22:13:20+00:00","endedAt":"2023-11-14T22:13:25+00:00","durationSeconds":5})");
}

}  // namespace
}  // namespace vandrel::sync
