#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "core/log.hpp"
#include "db/db.hpp"
#include "support/fake_backend.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_app.hpp"
#include "sync/maintenance.hpp"
#include "sync/sync_loop.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::sync {
namespace {

using namespace std::chrono;

struct NanosClock : testing::ManualClock {
  explicit NanosClock(std::int64_t n) : ManualClock(Calendar(nanoseconds(n))) {}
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
  testing::TempDir tmp{"vandrel-sync"};
  const std::filesystem::path dir = tmp.path();
  testing::RecordingApp app{dir};
  std::shared_ptr<AppState> state;
  int maintenance_runs = 0;
  testing::LogCapture logs{"vandrel_lib::sync=info"};
  std::vector<Result<json>> capture_results;
  int captures = 0;

  void SetUp() override {
    ASSERT_TRUE(db::init_db((dir / "vandrel.db").string()));
    state = std::make_shared<AppState>((dir / "vandrel.db").string(), system_clock(), "http://127.0.0.1:1");
    app.manage_state(state);
  }
  SyncWork work() {
    return SyncWork{[this](AppState&, const Clock&) -> Result<json> {
                      ++captures;
                      if (capture_results.empty()) return fail("No active session");
                      auto r = capture_results.front();
                      capture_results.erase(capture_results.begin());
                      return r;
                    },
                    [this](AppState&, const Clock&) { ++maintenance_runs; }};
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

// Records what the loop had done by each wait on the clock; stops the loop at the last wait.
struct ScriptedWaits {
  ScriptedWaits(testing::ManualClock& clock, const SyncLoop& loop, std::size_t waits_before_stop) {
    clock.on_wait([this, &loop, waits_before_stop](milliseconds) {
      passes_at_wait.push_back(loop.pass_counter());
      if (passes_at_wait.size() == waits_before_stop) stop.request_stop();
    });
  }
  std::stop_source stop;
  std::vector<std::uint64_t> passes_at_wait;
};

TEST_F(LoopFixture, RunWaitsAPeriodBeforeEveryPass) {
  testing::ManualClock clock;
  SyncLoop loop(app, work(), clock);
  ScriptedWaits sleeper(clock, loop, 4);
  loop.run(sleeper.stop.get_token());
  EXPECT_EQ(clock.waits(), std::vector<milliseconds>(4, 5000ms));
  // No pass before the first wait, one after each, none after the wait that saw the stop.
  EXPECT_EQ(sleeper.passes_at_wait, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(loop.pass_counter(), 3u);
}

TEST_F(LoopFixture, APassThatThrowsIsLoggedAndTheLoopGoesOn) {
  testing::ManualClock clock;
  SyncLoop loop(app,
                SyncWork{{},
                         [this](AppState&, const Clock&) {
                           ++maintenance_runs;
                           throw std::runtime_error("disk on fire");
                         }},
                clock);
  // The sixth pass runs maintenance, which throws; a seventh pass follows.
  ScriptedWaits sleeper(clock, loop, 8);
  loop.run(sleeper.stop.get_token());
  EXPECT_EQ(maintenance_runs, 1);
  EXPECT_TRUE(logs.logged("Sync pass failed: disk on fire"));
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
  state->session.current_session_id.set("s");
  loop.pass();
  EXPECT_EQ(loop.countdown_target(), 603u);
  EXPECT_EQ(loop.countdown_elapsed(), 5u);
  struct Toggle {
    std::function<void()> off, on;
  } toggles[] = {
      {[&] { state->session.session_clock.with([](SessionClock& c) { c.session_paused = true; }); },
       [&] { state->session.session_clock.with([](SessionClock& c) { c.session_paused = false; }); }},
      {[&] { state->capture.screenshots_enabled = false; }, [&] { state->capture.screenshots_enabled = true; }},
      {[&] { state->capture.screenshot_interval_secs = 0; }, [&] { state->capture.screenshot_interval_secs = 720; }},
      {[&] { state->session.current_session_id.set(std::nullopt); },
       [&] { state->session.current_session_id.set("s"); }},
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
  state->session.current_session_id.set("s");
  capture_results.push_back(json::parse(R"({"id":"abc","capturedAt":"2025-01-01T00:00:00+00:00","thumbnailPath":"/t.png"})"));
  for (int i = 0; i < 120; ++i) loop.pass();
  EXPECT_EQ(captures, 0);
  loop.pass();
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(loop.countdown_elapsed(), 0u);
  EXPECT_TRUE(logs.logged("Auto-capturing screenshot (interval base: 720s, this target: 603s, next target: 603s)"));
  EXPECT_TRUE(logs.logged("Auto-screenshot captured successfully"));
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
  state->capture.screenshot_interval_secs = 60;
  state->session.current_session_id.set("s");
  SyncLoop loop(app, work(), clock);

  capture_results.push_back(fail("No active session"));
  loop.pass();
  EXPECT_TRUE(logs.logged("ERROR vandrel_lib::sync] Auto-screenshot failed: No active session"));

  capture_results.push_back(json::parse(R"({"reason":"session_paused","skipped":true})"));
  loop.pass();
  EXPECT_TRUE(logs.logged("Auto-screenshot skipped (session_paused)"));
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

TEST_F(LoopFixture, FinishedSegmentReachesThePageInDeclarationOrder) {
  testing::ManualClock clock = testing::ManualClock::at_unix(1'700'000'000);
  OneSample sampler;
  SyncLoop loop(app, work(), clock, sampler);
  sampler.next = tracking::ForegroundSample{"Editor", "main.cpp", "app", std::nullopt};
  loop.pass();
  clock.advance(seconds(5));
  sampler.next = std::nullopt;
  loop.pass();
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app-activity-segment");
  EXPECT_EQ(events[0].text,
            R"({"appName":"Editor","windowTitle":"main.cpp","url":null,"category":"app",)"
            R"("startedAt":"2023-11-14T22:13:20+00:00","endedAt":"2023-11-14T22:13:25+00:00","durationSeconds":5})");
}

// The backend's port refuses connections for 16 maintenance passes, far past the 11 attempts
// a refusal gets, then the backend comes back on that port. The loop runs on its own sleeper
// and clock: nothing here waits for the 80 minutes it stands for.
TEST_F(LoopFixture, QueueOutlivesAnOutageLongerThanTheRetryBudgetAndIsDeliveredAsQueued) {
  constexpr int kOutagePasses = 16;
  const testing::SeedData seed = testing::FakeBackend().seed();
  auto down = std::make_unique<testing::ClosedPort>();
  const std::uint16_t port = down->port();
  const std::string base = down->base_url();
  const std::string org_url = base + "/api/organizations/" + seed.workspaces[0].id;
  auto offline = std::make_shared<AppState>(state->db_path, system_clock(), base);
  offline->sign_in.auth_token.set(seed.token);
  offline->sign_in.active_org_id.set(seed.workspaces[0].id);
  app.manage_state(offline);
  const std::string db_path = offline->db_path;
  const std::string auth = "Bearer " + seed.token;

  const std::string pause_body = R"({"reason":"train"})";
  const std::string manual_body = R"({"date":"2025-03-04","reason":"offline","requestedSeconds":600})";
  ASSERT_TRUE(db::queue_request(db_path, "POST", org_url + "/sessions/sess-7/pause", pause_body, auth));
  ASSERT_TRUE(db::queue_request(db_path, "POST", org_url + "/manual-time-requests", manual_body, auth));
  std::filesystem::create_directories(dir / "screenshots");
  struct Shot {
    std::filesystem::path file;
    std::string bytes, metadata;
  } shots[] = {
      {dir / "screenshots" / "a.png", std::string("\x89PNG first\0bytes", 17),
       R"({"capturedAt":"2025-03-04T10:00:00+00:00","fileSizeBytes":17,"filename":"screenshot_20250304_100000.png"})"},
      {dir / "screenshots" / "b.png", "\x89PNG second",
       R"({"capturedAt":"2025-03-04T10:12:00+00:00","fileSizeBytes":11,"filename":"screenshot_20250304_101200.png"})"},
  };
  for (const auto& s : shots) {
    std::ofstream(s.file, std::ios::binary) << s.bytes;
    ASSERT_TRUE(db::queue_screenshot(db_path, "sess-7", s.file.string(), s.metadata));
  }

  // What the queue looked like after every maintenance pass of the outage.
  struct Seen {
    std::vector<std::int64_t> request_retries, screenshot_retries;
    int files_left = 0;
  };
  std::vector<Seen> during;
  std::unique_ptr<testing::FakeBackend> backend;
  testing::ManualClock clock = testing::ManualClock::at_unix(1'700'000'000);
  std::stop_source stop;
  std::size_t waits = 0;
  constexpr std::size_t kPassesPerMaintenance = 6;
  clock.on_wait([&](milliseconds) {
    const std::size_t wait = ++waits;
    const std::size_t passes_done = wait - 1;
    if (passes_done > 0 && passes_done % kPassesPerMaintenance == 0 && !backend) {
      Seen seen;
      const auto requests = db::get_pending_requests(db_path);
      const auto screenshots = db::get_pending_screenshots(db_path);
      for (const auto& r : requests.value()) seen.request_retries.push_back(r.retry_count);
      for (const auto& r : screenshots.value()) seen.screenshot_retries.push_back(r.retry_count);
      for (const auto& s : shots) seen.files_left += std::filesystem::exists(s.file) ? 1 : 0;
      during.push_back(seen);
    }
    if (passes_done == kOutagePasses * kPassesPerMaintenance) {
      down.reset();
      backend = std::make_unique<testing::FakeBackend>(testing::FakeBackendOptions{.port = port});
    }
    if (passes_done == (kOutagePasses + 1) * kPassesPerMaintenance) stop.request_stop();
  });
  OneSample sampler;
  std::vector<PassReport> reports;
  SyncLoop loop(app,
                SyncWork{[](AppState&, const Clock&) -> Result<json> { return fail("No active session"); },
                         [&](AppState& s, const Clock& c) { reports.push_back(maintenance_pass(s, c)); }},
                clock, sampler);
  loop.run(stop.get_token());

  // Every pass of the outage found all four rows unreachable; the one after it delivered them
  // all (the fake backend knows no session "sess-7", so it refuses that pause and the row goes).
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kOutagePasses + 1));
  const auto outcomes = [](const RowReport& rows) {
    std::vector<std::pair<std::int64_t, Outcome>> out;
    for (const auto& r : rows) out.emplace_back(r.id, r.outcome);
    return out;
  };
  using Rows = std::vector<std::pair<std::int64_t, Outcome>>;
  for (int pass = 0; pass < kOutagePasses; ++pass) {
    EXPECT_EQ(outcomes(reports[pass].requests), (Rows{{1, Outcome::unreachable}, {2, Outcome::unreachable}})) << pass;
    EXPECT_EQ(outcomes(reports[pass].screenshots), (Rows{{1, Outcome::unreachable}, {2, Outcome::unreachable}}))
        << pass;
  }
  EXPECT_EQ(outcomes(reports.back().requests), (Rows{{1, Outcome::refused}, {2, Outcome::sent}}));
  EXPECT_EQ(reports.back().requests[0].error.status(), 404);
  EXPECT_EQ(outcomes(reports.back().screenshots), (Rows{{1, Outcome::sent}, {2, Outcome::sent}}));

  ASSERT_EQ(during.size(), static_cast<std::size_t>(kOutagePasses));
  for (const auto& seen : during) {
    EXPECT_EQ(seen.request_retries, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(seen.screenshot_retries, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(seen.files_left, 2);
  }
  ASSERT_TRUE(backend);
  const std::string org_path = org_url.substr(base.size());
  const auto pause = backend->requests_to("POST", org_path + "/sessions/sess-7/pause");
  ASSERT_EQ(pause.size(), 1u);
  EXPECT_EQ(pause[0].body, pause_body);
  EXPECT_EQ(pause[0].header("Authorization"), auth);
  const auto manual = backend->requests_to("POST", org_path + "/manual-time-requests");
  ASSERT_EQ(manual.size(), 1u);
  EXPECT_EQ(manual[0].body, manual_body);
  EXPECT_EQ(manual[0].header("Authorization"), auth);

  const auto asked = backend->requests_to("POST", org_path + "/screenshots/upload-url");
  ASSERT_EQ(asked.size(), 2u);
  const auto objects = backend->stored_objects();
  ASSERT_EQ(objects.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const json metadata = json::parse(shots[i].metadata);
    EXPECT_EQ(asked[i].json_body(), (json{{"capturedAt", metadata["capturedAt"]}, {"contentType", "image/png"},
                                          {"filename", metadata["filename"]}, {"sessionId", "sess-7"}}));
    EXPECT_EQ(objects[i].bytes, shots[i].bytes);
    EXPECT_FALSE(std::filesystem::exists(shots[i].file));
  }
  EXPECT_EQ(backend->requests_to("POST", org_path + "/screenshots/confirm").size(), 2u);
  EXPECT_TRUE(db::get_pending_requests(db_path)->empty());
  EXPECT_TRUE(db::get_pending_screenshots(db_path)->empty());
  app.manage_state(state);
}

}  // namespace
}  // namespace vandrel::sync
