// The work-session commands against the fake backend on 127.0.0.1, a real store in a temporary
// folder and a clock the test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/sessions.hpp"
#include "db/db.hpp"
#include "sessions_support.hpp"
#include "support/fake_backend.hpp"

namespace vandrel::commands {
namespace {

using testing::FakeBackend;
using testing::Reply;
using sessions_testing::SetClock;
using vandrel::testing::TempDir;

// Everything a session command may change, read in one go for before/after comparisons.
struct Local {
  std::optional<std::string> session_id;
  std::uint64_t started_at, paused_total, paused_at;
  bool paused;
  std::uint64_t mouse, keyboard, injected, risk;
  bool fake, monitoring;
  std::vector<std::string> reasons;
  std::size_t history;
  bool operator==(const Local&) const = default;
};

Local read_local(const AppState& s) {
  const SessionClock c = s.session.session_clock.get();
  const ActivityState& a = s.activity;
  return {s.session.current_session_id.get(), c.session_started_at, c.paused_total_secs(), c.paused_at,
          c.session_paused,
          a.mouse_events, a.keyboard_events, a.injected_events, a.risk_score, a.fake_detected,
          a.monitoring_active, a.detection_reasons.get(), a.activity_history.get().size()};
}

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::init_db(db_path())) << "store";
    state.sign_in.auth_token.set(backend.seed().token);
    state.sign_in.active_org_id.set(org());
  }
  std::string db_path() const { return dir.db_path(); }
  // Time passing: both clocks move on to the calendar second t.
  void pass_to(std::int64_t t) { clock.advance(std::chrono::seconds(t - clock.unix_seconds())); }
  // The steady reading that goes with the calendar second t.
  std::chrono::steady_clock::time_point steady_at(std::int64_t t) const {
    return clock.steady_now() + std::chrono::seconds(t - clock.unix_seconds());
  }
  const std::string& org() const { return backend.seed().workspaces.at(0).id; }
  std::string path(std::string_view p) const { return "/api/organizations/" + org() + std::string(p); }
  // Dirty activity fields, so resets show.
  void stir_activity() {
    state.activity.mouse_events = 11;
    state.activity.keyboard_events = 12;
    state.activity.injected_events = 13;
    state.activity.risk_score = 40;
    state.activity.fake_detected = true;
    state.activity.detection_reasons.set({"Repeated identical input pattern"});
    state.activity.activity_history.set({{1, 2}, {3, 4}});
  }

  TempDir dir;
  FakeBackend backend;
  SetClock clock;
  AppState state{db_path(), clock, backend.base_url()};
};

TEST_F(SessionsTest, AWholeDayKeepsTheClockFiguresStepByStep) {
  stir_activity();
  pass_to(1000);
  auto started = start_session(state, "p1", "t1", clock);
  ASSERT_TRUE(started) << started.error();
  const auto start_req = backend.requests_to("POST", path("/sessions/start"));
  ASSERT_EQ(start_req.size(), 1u);
  EXPECT_EQ(start_req[0].body, R"({"projectId":"p1","taskId":"t1"})");
  EXPECT_EQ(start_req[0].header("Authorization"), "Bearer " + backend.seed().token);
  ASSERT_TRUE(started->is_object() && started->contains("id")) << started->dump();
  const std::string id = (*started)["id"].get<std::string>();
  EXPECT_EQ(read_local(state), (Local{id, 1000, 0, 0, false, 0, 0, 0, 0, false, true, {}, 0}));

  struct Step {
    const char* what;
    std::int64_t at;
    std::function<Result<json>()> command;
    const char* suffix;  // request path under the session; null: none expected
    std::uint64_t paused_total, paused_at;
    bool paused;
    std::int64_t check_at;
    std::uint64_t elapsed;
  };
  const std::vector<Step> steps = {
      {"pause", 1100, [&] { return pause_session(state, clock); }, "/pause", 0, 1100, true, 1190, 100},
      {"resume after 90 s", 1190, [&] { return resume_session(state, clock); }, "/resume", 90, 0, false, 1200, 110},
      {"second pause", 1250, [&] { return pause_session(state, clock); }, "/pause", 90, 1250, true, 1400, 160},
      {"pause again moves the start", 1260, [&] { return pause_session(state, clock); }, "/pause", 90, 1260, true,
       1265, 170},
      {"resume adds only from the later pause", 1270, [&] { return resume_session(state, clock); }, "/resume", 100,
       0, false, 1300, 200},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    state.activity.mouse_events = 7;
    pass_to(step.at);
    const std::size_t before = backend.requests_to("POST", path("/sessions/" + id + step.suffix)).size();
    auto r = step.command();
    ASSERT_TRUE(r) << r.error();
    const auto reqs = backend.requests_to("POST", path("/sessions/" + id + step.suffix));
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().body, "{}");
    EXPECT_EQ(state.session.session_clock.get().paused_total_secs(), step.paused_total);
    EXPECT_EQ(state.session.session_clock.get().paused_at, step.paused_at);
    EXPECT_EQ(state.session.session_clock.get().session_paused, step.paused);
    EXPECT_EQ(state.session.session_clock.get().session_started_at, 1000u);
    EXPECT_EQ(state.session.current_session_id.get(), id);
    // A resume starts a fresh input interval; a pause leaves the counters alone.
    EXPECT_EQ(state.activity.mouse_events, step.paused ? 7u : 0u);
    EXPECT_EQ(state.session_elapsed(steady_at(step.check_at)), step.elapsed);
  }

  state.activity.mouse_events = 5;
  pass_to(1300);
  auto stopped = stop_session(state);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(backend.requests_to("POST", path("/sessions/" + id + "/stop")).size(), 1u);
  // Monitoring and the counters outlive the session.
  EXPECT_EQ(read_local(state), (Local{std::nullopt, 0, 0, 0, false, 5, 0, 0, 0, false, true, {}, 0}));
  EXPECT_EQ(state.session_elapsed(steady_at(1400)), 0u);
}

TEST_F(SessionsTest, ARefusedOrUnsentCommandChangesNothingLocally) {
  struct Case {
    const char* what;
    const char* route;  // under the session, or the start path
    Reply reply;
    std::function<Result<json>()> command;
    std::string error;  // empty: the transport error, whatever its words
  };
  const std::string id = "s-1";
  const std::vector<Case> cases = {
      {"start 500", "/sessions/start", Reply::status_only(500),
       [&] { return start_session(state, "p1", "", clock); }, "API error: 500 Internal Server Error"},
      {"stop 500", "/sessions/s-1/stop", Reply::status_only(500), [&] { return stop_session(state); },
       "API error: 500 Internal Server Error"},
      {"stop 404", "/sessions/s-1/stop", Reply::status_only(404), [&] { return stop_session(state); },
       "API error: 404 Not Found"},
      {"start unsent", "/sessions/start", Reply::close_before_status(),
       [&] { return start_session(state, "p1", "", clock); }, ""},
      {"pause 500", "/sessions/s-1/pause", Reply::status_only(500), [&] { return pause_session(state, clock); },
       "API error: 500 Internal Server Error"},
      {"resume 400", "/sessions/s-1/resume", Reply::status_only(400), [&] { return resume_session(state, clock); },
       "API error: 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend.clear_overrides();
    backend.on("POST", path(c.route), c.reply);
    stir_activity();
    state.session.current_session_id.set(id);
    clock.set_unix(900);
    state.session.session_clock.with([&](SessionClock& f) {
      f.begin(ClockReading::of(clock));
      f.paused_total = std::chrono::seconds(20);
      f.pause(ClockReading::of(clock));
    });
    pass_to(1000);
    const SessionClock clock_before = state.session.session_clock.get();
    const Local before = read_local(state);

    auto r = c.command();
    ASSERT_FALSE(r) << r->dump();
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(read_local(state), before);
    EXPECT_EQ(state.session.session_clock.get(), clock_before);
    auto queued = db::get_pending_requests(db_path());
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_TRUE(queued->empty()) << "nothing waits to be sent later";
  }
}

// An answer that is not the backend's (an empty body, a sign-in page in its place) did not
// reach it: the resume is queued and holds locally, as one that was never sent.
TEST_F(SessionsTest, AResumeAnsweredByAnythingButTheBackendIsQueuedAndHolds) {
  for (const Reply& reply : {Reply::text(200, ""), Reply::text(200, "<html><body>Sign in to the Wi-Fi</body></html>")}) {
    backend.clear_overrides();
    backend.on("POST", path("/sessions/s-1/resume"), reply);
    ASSERT_TRUE(db::init_db(db_path()));
    state.session.current_session_id.set("s-1");
    clock.set_unix(900);
    state.session.session_clock.with([&](SessionClock& f) {
      f.begin(ClockReading::of(clock));
      f.pause(ClockReading::of(clock));
    });
    auto r = resume_session(state, clock);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json({{"status", "queued_offline"}}));
    EXPECT_EQ(state.session.session_clock.get().paused_at, 0u);
    auto queued = db::get_pending_requests(db_path());
    ASSERT_TRUE(queued) << queued.error();
    ASSERT_EQ(queued->size(), 1u);
    EXPECT_EQ((*queued)[0].url, backend.base_url() + path("/sessions/s-1/resume"));
    ASSERT_TRUE(db::remove_request(db_path(), (*queued)[0].id));
  }
}

// The user's pause, resume, stop or note waits in the queue when the backend cannot be reached:
// the command says so, and the session here is as the user asked.
TEST_F(SessionsTest, AnUnsentSessionCommandIsQueuedOnceAnsweredAsQueuedAndTakesEffect) {
  struct Case {
    const char* what;
    const char* method;
    const char* suffix;
    bool paused_before;
    std::function<Result<json>()> command;
    const char* payload;
    std::optional<std::string> session_after;
    bool paused_after;
  };
  const std::vector<Case> cases = {
      {"pause", "POST", "/pause", false, [&] { return pause_session(state, clock); }, "{}", "s-1", true},
      {"resume", "POST", "/resume", true, [&] { return resume_session(state, clock); }, "{}", "s-1", false},
      {"stop", "POST", "/stop", false, [&] { return stop_session(state); }, "{}", std::nullopt, false},
      {"note", "PUT", "/notes", false, [&] { return update_session_notes(state, "wrote the report"); },
       R"({"notes":"wrote the report"})", "s-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db::init_db(db_path()));
    backend.clear_overrides();
    backend.on(c.method, path(std::string("/sessions/s-1") + c.suffix), Reply::close_before_status());
    state.session.current_session_id.set("s-1");
    clock.set_unix(900);
    state.session.session_clock.with([&](SessionClock& f) {
      f = SessionClock{};
      f.begin(ClockReading::of(clock));
      if (c.paused_before) f.pause(ClockReading::of(clock));
    });

    auto r = c.command();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json({{"status", "queued_offline"}}));
    EXPECT_EQ(state.session.current_session_id.get(), c.session_after);
    EXPECT_EQ(state.session.session_clock.get().session_paused, c.paused_after);
    auto queued = db::get_pending_requests(db_path());
    ASSERT_TRUE(queued) << queued.error();
    ASSERT_EQ(queued->size(), 1u) << "queued once";
    EXPECT_EQ((*queued)[0].method, c.method);
    EXPECT_EQ((*queued)[0].url, backend.base_url() + path(std::string("/sessions/s-1") + c.suffix));
    EXPECT_EQ((*queued)[0].payload, c.payload);
    EXPECT_EQ(backend.requests_to(c.method, path(std::string("/sessions/s-1") + c.suffix)).size(), 1u)
        << "tried once, not again by the command";
    ASSERT_TRUE(db::remove_request(db_path(), (*queued)[0].id));
    backend.clear_requests();
  }
}

// A refused note is the backend's answer, not something to send again.
TEST_F(SessionsTest, ARefusedNoteIsNotQueued) {
  state.session.current_session_id.set("s-1");
  backend.on("PUT", path("/sessions/s-1/notes"), Reply::status_only(500));
  auto r = update_session_notes(state, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "API error: 500 Internal Server Error");
  auto queued = db::get_pending_requests(db_path());
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_TRUE(queued->empty());
}

TEST_F(SessionsTest, StartKeepsOnlyAStringIdButStartsTheClockAnyway) {
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::string> held_before;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain id", Reply::ok({{"id", "s1"}, {"status", "running"}}), std::nullopt, "s1"},
      {"enveloped id", Reply::data({{"id", "s2"}}), std::nullopt, "s2"},
      {"replaces an earlier id", Reply::ok({{"id", "s3"}}), "old", "s3"},
      {"numeric id", Reply::ok({{"id", 5}}), std::nullopt, std::nullopt},
      {"no id", Reply::ok(json::object()), std::nullopt, std::nullopt},
      {"no id keeps an earlier one", Reply::ok({{"session", "x"}}), "old", "old"},
      {"array answer", Reply::ok(json::array({1, 2})), std::nullopt, std::nullopt},
  };
  std::int64_t t = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend.clear_overrides();
    backend.on("POST", path("/sessions/start"), c.reply);
    state.session.current_session_id.set(c.held_before);
    state.activity.monitoring_active = false;
    state.session.session_clock.with([&](SessionClock& f) { f.paused_total = std::chrono::seconds(33); });
    clock.set_unix(++t);
    auto r = start_session(state, "p", "t", clock);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(state.session.current_session_id.get(), c.expected);
    EXPECT_EQ(state.session.session_clock.get().session_started_at, static_cast<std::uint64_t>(t));
    EXPECT_EQ(state.session.session_clock.get().paused_total_secs(), 0u);
    EXPECT_TRUE(state.session.session_clock.get().running);
    EXPECT_TRUE(state.activity.monitoring_active);
  }
}

TEST_F(SessionsTest, ChecksComeInOrderAndSendNothing) {
  using Command = std::function<Result<json>()>;
  const std::vector<std::pair<const char*, Command>> session_commands = {
      {"stop", [&] { return stop_session(state); }},
      {"pause", [&] { return pause_session(state, clock); }},
      {"resume", [&] { return resume_session(state, clock); }},
      {"switch", [&] { return switch_task(state, "p", "t"); }},
      {"notes", [&] { return update_session_notes(state, "n"); }},
      {"discard", [&] { return discard_session_interval(state, 1, 2); }},
  };
  for (const auto& [what, command] : session_commands) {
    SCOPED_TRACE(what);
    state.session.current_session_id.set(std::nullopt);
    state.sign_in.active_org_id.set(std::nullopt);
    EXPECT_EQ(command().error().text(), "No active session");
    state.session.current_session_id.set("s-1");
    EXPECT_EQ(command().error().text(), "No org selected");
    state.sign_in.active_org_id.set(org());
    state.sign_in.auth_token.set(std::nullopt);
    EXPECT_EQ(command().error().text(), "Not authenticated");
    state.sign_in.auth_token.set(backend.seed().token);
  }
  state.sign_in.active_org_id.set(std::nullopt);
  state.sign_in.auth_token.set(std::nullopt);
  EXPECT_EQ(start_session(state, "p", "t", clock).error().text(), "No org selected");
  state.sign_in.active_org_id.set(org());
  EXPECT_EQ(start_session(state, "p", "t", clock).error().text(), "Not authenticated");
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(state.session.session_clock.get().session_started_at, 0u);
}

TEST_F(SessionsTest, PathsAndBodiesAsTheBackendReceivesThem) {
  backend.set_require_auth(false);
  struct Case {
    const char* what;
    std::function<Result<json>()> command;
    const char* method;
    const char* suffix;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"start without a task", [&] { return start_session(state, "p1", "", clock); }, "POST", "/start",
       R"({"projectId":"p1"})"},
      {"switch keeps empty ids", [&] { return switch_task(state, "", ""); }, "POST", "/ID/switch-task",
       R"({"projectId":"","taskId":""})"},
      {"notes as given", [&] { return update_session_notes(state, "déjà \"vu\""); }, "PUT", "/ID/notes",
       R"({"notes":"déjà \"vu\""})"},
      {"discard with negative times", [&] { return discard_session_interval(state, -5, 10); }, "POST",
       "/ID/discard-interval", R"({"fromUnix":-5,"toUnix":10})"},
      {"discard reversed", [&] { return discard_session_interval(state, 20, 10); }, "POST", "/ID/discard-interval",
       R"({"fromUnix":20,"toUnix":10})"},
  };
  // An id with path syntax stays one segment: it cannot reach another route.
  const std::string id = "a/../b?c#d e";
  const std::string encoded = "a%2F..%2Fb%3Fc%23d%20e";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string suffix = c.suffix;
    if (auto at = suffix.find("ID"); at != std::string::npos) suffix.replace(at, 2, encoded);
    const std::string route = path("/sessions" + suffix);
    backend.on(c.method, route, Reply::data({{"ok", c.what}}));
    state.session.current_session_id.set(id);
    backend.clear_requests();
    auto r = c.command();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json({{"ok", c.what}}));
    // A start also reads the workspace's capture settings (its own test below); that read aside,
    // each command sends exactly its one request.
    auto reqs = backend.requests();
    std::erase_if(reqs, [&](const auto& r) { return r.method == "GET" && r.target == path("/settings"); });
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].target, route);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  }
}

TEST_F(SessionsTest, ResumeAddsThePauseAsTheSteadyClockMeasuredIt) {
  backend.set_require_auth(false);
  backend.on("POST", path("/sessions/s-1/resume"), Reply::ok(json::object()));
  state.session.current_session_id.set("s-1");
  struct Case {
    const char* what;
    bool paused;
    std::chrono::seconds paused_for;
    std::function<void()> move_calendar;
    std::uint64_t total_after;
  };
  const std::vector<Case> cases = {
      {"not paused: no figure moves", false, std::chrono::seconds(30), [] {}, 30},
      {"calendar set back before the pause: the pause still counts", true, std::chrono::seconds(30),
       [&] { clock.set(clock.now() - std::chrono::hours(1)); }, 60},
      {"calendar set an hour forward: only the 30 s count", true, std::chrono::seconds(30),
       [&] { clock.set(clock.now() + std::chrono::hours(1)); }, 60},
      {"calendar before the epoch: the pause still counts", true, std::chrono::seconds(30),
       [&] { clock.set(std::chrono::seconds(-5)); }, 60},
      {"resume at the pause's moment adds nothing", true, std::chrono::seconds(0), [] {}, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.set_unix(1000);
    state.session.session_clock.with([&](SessionClock& f) {
      f.begin(ClockReading::of(clock));
      f.paused_total = std::chrono::seconds(30);
      if (c.paused) f.pause(ClockReading::of(clock));
    });
    state.activity.mouse_events = 3;
    state.activity.keyboard_events = 4;
    state.activity.injected_events = 5;
    state.activity.activity_history.set({{9, 9}});
    clock.advance(c.paused_for);
    c.move_calendar();
    ASSERT_TRUE(resume_session(state, clock));
    EXPECT_EQ(state.session.session_clock.get().paused_total_secs(), c.total_after);
    EXPECT_EQ(state.session.session_clock.get().paused_at, 0u);
    EXPECT_FALSE(state.session.session_clock.get().session_paused);
    EXPECT_EQ(state.activity.mouse_events + state.activity.keyboard_events + state.activity.injected_events, 0u);
    EXPECT_EQ(state.activity.activity_history.get().size(), 1u) << "a resume keeps the history";
  }
}

}  // namespace
}  // namespace vandrel::commands
