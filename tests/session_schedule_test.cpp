// What a session does locally, end to end: the real session commands against the fake backend,
// a real store, and the real sync loop's countdown on a manual clock. A pause or resume that
// only reaches the queue acts here at once; captures follow the workspace's settings from the
// first pass, online or not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/auth.hpp"
#include "commands/queries.hpp"
#include "commands/schedule.hpp"
#include "commands/sessions.hpp"
#include "db/db.hpp"
#include "db/workspace_settings.hpp"
#include "lib/setup_steps.hpp"
#include "support/fake_backend.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "sync/maintenance.hpp"
#include "sync/sync_loop.hpp"

namespace vandrel::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Reply;

json settings(std::optional<std::uint64_t> interval, std::optional<bool> enabled) {
  json s = {{"idleTimeoutMinutes", 10}};
  if (interval) s["screenshotIntervalSeconds"] = *interval;
  if (enabled) s["screenshotsEnabled"] = *enabled;
  return s;
}

class SessionScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override { start_fresh(); }

  // A new program on a new store, signed in to the first workspace.
  void start_fresh() {
    std::filesystem::remove(db_path());
    ASSERT_TRUE(db::init_db(db_path()));
    state = std::make_shared<AppState>(db_path(), clock, backend.base_url());
    state->sign_in.auth_token.set(backend.seed().token);
    state->sign_in.active_org_id.set(org(0));
    app.manage_state(state);
  }

  std::string db_path() const { return dir.db_path(); }
  const std::string& org(std::size_t i) const { return backend.seed().workspaces.at(i).id; }
  std::string path(std::size_t i, std::string_view p) const {
    return "/api/organizations/" + org(i) + std::string(p);
  }
  std::string session_path(std::string_view suffix) const {
    return path(0, "/sessions/" + state->session.current_session_id.get().value_or("?") + std::string(suffix));
  }

  // The loop's countdown with a capture that only counts: what the schedule asks for.
  sync::SyncWork counting_work() {
    return {[this](AppState&, const Clock&) -> Result<json> {
              ++captures;
              return json{{"id", "shot-" + std::to_string(captures)}, {"capturedAt", "2026-01-01T00:00:00Z"}};
            },
            {}};
  }
  // Passes of the loop, each after its 5 s wait on the manual clock.
  void run_passes(sync::SyncLoop& loop, int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(sync::kSyncPeriod);
      loop.pass();
    }
  }

  testing::TempDir dir;
  FakeBackend backend;
  testing::ManualClock clock = testing::ManualClock::at_unix(1'800'000'000);
  testing::RecordingApp app{dir.path()};
  std::shared_ptr<AppState> state;
  int captures = 0;
};

TEST_F(SessionScheduleTest, AQueuedPauseStopsCapturesAtOnceAndAQueuedResumeStartsThemAgain) {
  backend.on("GET", path(0, "/settings"), Reply::data(settings(60, true)));
  ASSERT_TRUE(start_session(*state, "p1", "", clock));
  sync::SyncLoop loop(app, counting_work(), clock);
  run_passes(loop, 40);  // 200 s: targets of a 60 s interval lie within 5..180 s
  ASSERT_GT(captures, 0) << "captures run before the outage";

  // The backend stops answering: every request is cut before its status.
  for (const char* suffix : {"/pause", "/resume"}) backend.on("POST", session_path(suffix), Reply::close_before_status());
  const int before_pause = captures;
  const auto paused = pause_session(*state, clock);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(*paused, json({{"status", "queued_offline"}}));
  EXPECT_TRUE(state->session_paused());
  run_passes(loop, 360);  // 30 minutes
  EXPECT_EQ(captures, before_pause) << "no capture after the user pressed Pause";
  EXPECT_EQ(loop.countdown_target(), 0u);

  // The clock stood still through the pause.
  const std::uint64_t frozen = state->session_elapsed(clock.steady_now());
  clock.advance(10min);
  EXPECT_EQ(state->session_elapsed(clock.steady_now()), frozen);

  state->activity.mouse_events = 9;
  const auto resumed = resume_session(*state, clock);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(*resumed, json({{"status", "queued_offline"}}));
  EXPECT_FALSE(state->session_paused());
  EXPECT_EQ(state->activity.mouse_events.load(), 0u) << "a resume starts a fresh input interval";
  clock.advance(7s);
  EXPECT_EQ(state->session_elapsed(clock.steady_now()), frozen + 7);
  run_passes(loop, 40);
  EXPECT_GT(captures, before_pause) << "captures follow the resume";

  // Each press is queued once, in order, and reaches the backend in that order once it answers.
  auto queued = db::get_pending_requests(db_path());
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_EQ(queued->size(), 2u);
  EXPECT_EQ((*queued)[0].url, backend.base_url() + session_path("/pause"));
  EXPECT_EQ((*queued)[1].url, backend.base_url() + session_path("/resume"));
  for (const auto& row : *queued) EXPECT_EQ(row.payload, "{}");
  backend.clear_overrides();
  backend.clear_requests();
  sync::replay_requests(*state);
  const auto sent = backend.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, session_path("/pause"));
  EXPECT_EQ(sent[1].target, session_path("/resume"));
}

TEST_F(SessionScheduleTest, APauseAndAResumeActBeforeTheBackendAnswers) {
  ASSERT_TRUE(start_session(*state, "p1", "", clock));
  // What the program itself shows while the backend is still reading the request.
  std::atomic<int> paused_while_asked{-1};
  for (const char* suffix : {"/pause", "/resume"})
    backend.on("POST", session_path(suffix), [&](const testing::RecordedRequest&) {
      paused_while_asked = state->session_paused() ? 1 : 0;
      return Reply::data(json::object());
    });
  ASSERT_TRUE(pause_session(*state, clock));
  EXPECT_EQ(paused_while_asked.load(), 1);
  ASSERT_TRUE(resume_session(*state, clock));
  EXPECT_EQ(paused_while_asked.load(), 0);
}

TEST_F(SessionScheduleTest, APauseOrResumeTheBackendRefusesIsUndoneAndNotQueued) {
  ASSERT_TRUE(start_session(*state, "p1", "", clock));
  clock.advance(30s);
  backend.on("POST", session_path("/pause"), Reply::status_only(409));
  const SessionClock running = state->session.session_clock.get();
  auto r = pause_session(*state, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "API error: 409 Conflict");
  EXPECT_EQ(state->session.session_clock.get(), running);

  backend.clear_overrides();
  ASSERT_TRUE(pause_session(*state, clock));
  const SessionClock paused = state->session.session_clock.get();
  backend.on("POST", session_path("/resume"), Reply::status_only(400));
  state->activity.mouse_events = 4;
  ASSERT_FALSE(resume_session(*state, clock));
  EXPECT_EQ(state->session.session_clock.get(), paused);
  EXPECT_EQ(state->activity.mouse_events.load(), 4u);
  EXPECT_TRUE(db::get_pending_requests(db_path()).value().empty());
}

TEST_F(SessionScheduleTest, AStartCapturesOnTheWorkspacesScheduleWithoutThePageAsking) {
  struct Case {
    const char* what;
    std::function<void()> before;  // what the store and the backend hold when the session starts
    std::uint32_t interval;
    bool enabled;
  };
  const auto offline_settings = [&] { backend.on("GET", path(0, "/settings"), Reply::close_before_status()); };
  const std::vector<Case> cases = {
      {"the backend's settings", [&] { backend.on("GET", path(0, "/settings"), Reply::data(settings(60, true))); },
       60, true},
      {"screenshots off", [&] { backend.on("GET", path(0, "/settings"), Reply::data(settings(60, false))); }, 60,
       false},
      {"offline: the last ones stored for the workspace",
       [&] {
         ASSERT_TRUE(db::save_workspace_settings(db_path(), org(0), {90, false}));
         offline_settings();
       },
       90, false},
      {"a partial answer keeps the stored member",
       [&] {
         ASSERT_TRUE(db::save_workspace_settings(db_path(), org(0), {90, false}));
         backend.on("GET", path(0, "/settings"), Reply::data(settings(300, std::nullopt)));
       },
       300, false},
      {"refused: the stored ones",
       [&] {
         ASSERT_TRUE(db::save_workspace_settings(db_path(), org(0), {45, true}));
         backend.on("GET", path(0, "/settings"), Reply::status_only(503));
       },
       45, true},
      {"offline and never read: the built-in schedule, not another workspace's",
       [&] {
         ASSERT_TRUE(db::save_workspace_settings(db_path(), org(1), {60, false}));
         offline_settings();
       },
       720, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_fresh();
    backend.clear_overrides();
    // What the last workspace left in memory must not count.
    state->capture.screenshot_interval_secs = 5;
    state->capture.screenshots_enabled = !c.enabled;
    c.before();
    ASSERT_TRUE(start_session(*state, "p1", "", clock));
    EXPECT_EQ(state->capture.screenshot_interval_secs.load(), c.interval);
    EXPECT_EQ(state->capture.screenshots_enabled.load(), c.enabled);

    captures = 0;
    sync::SyncLoop loop(app, counting_work(), clock);
    run_passes(loop, 1);
    if (c.enabled) {
      // The first target is drawn from the workspace's interval: I - 120 .. I + 120, at least 5.
      EXPECT_GE(loop.countdown_target(), c.interval > 125 ? c.interval - 120 : 5u);
      EXPECT_LE(loop.countdown_target(), c.interval + 120u);
    } else {
      run_passes(loop, 400);
      EXPECT_EQ(captures, 0) << "screenshots off: none is taken";
    }
    ASSERT_TRUE(stop_session(*state));
  }
}

TEST_F(SessionScheduleTest, SettingsReadAreKeptPerWorkspaceAndFollowASwitchAndARestart) {
  backend.on("GET", path(0, "/settings"), Reply::data(settings(120, false)));
  ASSERT_TRUE(get_settings(*state));
  EXPECT_EQ(db::get_workspace_settings(db_path(), org(0)).value(), (db::WorkspaceSettings{120, false}));
  EXPECT_EQ(state->capture.screenshot_interval_secs.load(), 120u);

  // Another workspace, never read: the built-in schedule.
  ASSERT_TRUE(set_active_org(app, *state, org(1)));
  EXPECT_EQ(state->capture.screenshot_interval_secs.load(), kDefaultScreenshotIntervalSecs);
  EXPECT_TRUE(state->capture.screenshots_enabled.load());
  ASSERT_TRUE(set_active_org(app, *state, org(0)));
  EXPECT_EQ(state->capture.screenshot_interval_secs.load(), 120u);
  EXPECT_FALSE(state->capture.screenshots_enabled.load());

  // A restart restores the workspace with its schedule before any page or network asks.
  ASSERT_TRUE(db::save_auth(db_path(), "orgId", org(0)));
  AppState restarted(db_path(), clock, "http://127.0.0.1:1");
  lib::restore_sign_in(restarted);
  EXPECT_EQ(restarted.sign_in.active_org_id.get(), org(0));
  EXPECT_EQ(restarted.capture.screenshot_interval_secs.load(), 120u);
  EXPECT_FALSE(restarted.capture.screenshots_enabled.load());
}

TEST_F(SessionScheduleTest, AnAnswerForAWorkspaceLeftMeanwhileIsStoredForItOnly) {
  // The settings answer arrives after the user switched: it is the old workspace's.
  backend.on("GET", path(0, "/settings"), [&](const testing::RecordedRequest&) {
    state->sign_in.active_org_id.set(org(1));
    return Reply::data(settings(33, false));
  });
  ASSERT_TRUE(get_settings(*state));
  EXPECT_EQ(state->capture.screenshot_interval_secs.load(), kDefaultScreenshotIntervalSecs);
  EXPECT_TRUE(state->capture.screenshots_enabled.load());
  EXPECT_EQ(db::get_workspace_settings(db_path(), org(0)).value(), (db::WorkspaceSettings{33, false}));
  EXPECT_EQ(db::get_workspace_settings(db_path(), org(1)).value(), std::nullopt);
}

TEST(WorkspaceSettingsStore, MergesMembersAndComesBackWithAStoreFileThatVanished) {
  testing::TempDir dir;
  const std::string path = dir.db_path();
  ASSERT_TRUE(db::init_db(path));
  EXPECT_EQ(db::get_workspace_settings(path, "o").value(), std::nullopt);
  ASSERT_TRUE(db::save_workspace_settings(path, "o", {300, std::nullopt}));
  ASSERT_TRUE(db::save_workspace_settings(path, "o", {std::nullopt, false}));
  EXPECT_EQ(db::get_workspace_settings(path, "o").value(), (db::WorkspaceSettings{300, false}));
  ASSERT_TRUE(db::save_workspace_settings(path, "o", {0, true}));
  EXPECT_EQ(db::get_workspace_settings(path, "o").value(), (db::WorkspaceSettings{0, true}));
  ASSERT_TRUE(db::save_workspace_settings(path, "o'; DROP TABLE cached_auth; --", {1, true}));
  EXPECT_EQ(db::get_workspace_settings(path, "o'; DROP TABLE cached_auth; --").value(),
            (db::WorkspaceSettings{1, true}));

  std::filesystem::remove(path);
  ASSERT_TRUE(db::save_workspace_settings(path, "o", {60, true}));
  // The store came back whole, not as a file holding only this table.
  EXPECT_TRUE(db::save_auth(path, "orgId", "o"));
  EXPECT_TRUE(db::queue_request(path, "POST", "http://x/y", "{}", std::nullopt));
}

}  // namespace
}  // namespace vandrel::commands
