#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/state.hpp"
#include "support/manual_clock.hpp"

namespace vandrel {
namespace {

struct FixedClock : testing::ManualClock {
  explicit FixedClock(std::int64_t secs) : ManualClock(Calendar(std::chrono::seconds(secs))) {}
};

TEST(AppState, FreshStateHasBuiltInValues) {
  AppState s("/tmp/x.db", FixedClock(1700000000), "https://api.example.test");
  EXPECT_FALSE(s.get_org_url("/projects"));
  EXPECT_FALSE(s.get_auth_header());
  EXPECT_EQ(s.capture.screenshot_interval_secs.load(), 720u);
  EXPECT_TRUE(s.capture.screenshots_enabled.load());
  EXPECT_TRUE(s.settings.notify_on_screenshot.load());
  EXPECT_FALSE(s.session_paused());
  EXPECT_EQ(s.session.session_clock.get(), SessionClock{});
  EXPECT_FALSE(s.settings.was_autostarted.load());
  EXPECT_FALSE(s.activity.monitoring_active.load());
  EXPECT_FALSE(s.activity.fake_detected.load());
  EXPECT_EQ(s.launched_at_unix, 1700000000u);
  EXPECT_EQ(s.db_path, "/tmp/x.db");
}

TEST(AppState, ClockBeforeEpochGivesLaunchZero) {
  AppState s("db", FixedClock(-5), "https://a");
  EXPECT_EQ(s.launched_at_unix, 0u);
}

TEST(AppState, OrgUrlJoinsBaseIdAndPathWithIdAsOneSegment) {
  AppState s("db", FixedClock(0), "https://api.example.test");
  struct Case {
    std::string id, path, want;
  } cases[] = {
      {"o1", "/projects", "https://api.example.test/api/organizations/o1/projects"},
      {"o1", "", "https://api.example.test/api/organizations/o1"},
      {"", "/x", "https://api.example.test/api/organizations//x"},
      {"a/b c", "/p", "https://api.example.test/api/organizations/a%2Fb%20c/p"},
      {"..", "/p", "https://api.example.test/api/organizations/%2E%2E/p"},
      {"x?y#z", "", "https://api.example.test/api/organizations/x%3Fy%23z"},
      {"Ab-1._~", "", "https://api.example.test/api/organizations/Ab-1._~"},
  };
  for (const auto& c : cases) {
    s.sign_in.active_org_id.set(c.id);
    EXPECT_EQ(s.get_org_url(c.path).value_or("<none>"), c.want) << c.id;
  }
}

TEST(AppState, AuthHeaderWithEmptyTokenIsBearerAlone) {
  AppState s("db", FixedClock(0), "https://a");
  s.sign_in.auth_token.set(std::string());
  EXPECT_EQ(s.get_auth_header().value(), "Bearer ");
  s.sign_in.auth_token.set("t0k");
  EXPECT_EQ(s.get_auth_header().value(), "Bearer t0k");
}

// A reading whose steady part is `steady` seconds and whose calendar part is `unix` (the same
// number unless a case moves the calendar apart).
ClockReading at(std::int64_t steady, std::optional<std::int64_t> unix = std::nullopt) {
  return {unix.value_or(steady), std::chrono::steady_clock::time_point(std::chrono::seconds(steady))};
}
std::chrono::steady_clock::time_point steady_at(std::int64_t secs) { return at(secs).steady; }

TEST(AppState, SessionTimeRuleRunsOnTheSteadyClock) {
  struct Case {
    const char* what;
    std::vector<std::function<void(SessionClock&)>> steps;
    std::int64_t read_at;  // steady seconds
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {"running", {[](SessionClock& c) { c.begin(at(1000)); }}, 1100, 100},
      {"finished pauses subtracted",
       {[](SessionClock& c) { c.begin(at(1000)); }, [](SessionClock& c) { c.pause(at(1010)); },
        [](SessionClock& c) { c.resume(at(1040)); }},
       1100, 70},
      {"paused now: frozen at the pause's start",
       {[](SessionClock& c) { c.begin(at(1000)); }, [](SessionClock& c) { c.pause(at(1080)); }}, 1100, 80},
      {"a pause beginning now takes nothing yet",
       {[](SessionClock& c) { c.begin(at(1000)); }, [](SessionClock& c) { c.pause(at(1100)); }}, 1100, 100},
      {"pause during a pause counts from the later one",
       {[](SessionClock& c) { c.begin(at(1000)); }, [](SessionClock& c) { c.pause(at(1010)); },
        [](SessionClock& c) { c.pause(at(1050)); }, [](SessionClock& c) { c.resume(at(1060)); }},
       1100, 90},
      {"no session", {}, 1100, 0},
      {"a reading before the start", {[](SessionClock& c) { c.begin(at(1000)); }}, 900, 0},
      {"calendar set forward an hour and back before the epoch mid-session",
       {[](SessionClock& c) { c.begin(at(1000)); }, [](SessionClock& c) { c.pause(at(1010, 1010 + 3600)); },
        [](SessionClock& c) { c.resume(at(1040, -5)); }},
       1100, 70},
      {"calendar before the epoch at the start still starts the clock",
       {[](SessionClock& c) { c.begin(at(1000, -3)); }}, 1100, 100},
  };
  for (const auto& c : cases) {
    AppState s("db", FixedClock(0), "https://a");
    for (const auto& step : c.steps) s.session.session_clock.with(step);
    EXPECT_EQ(s.session_elapsed(steady_at(c.read_at)), c.want) << c.what;
  }
}

TEST(SessionClock, CalendarStampsTheStartAndThePauseOnly) {
  SessionClock c;
  c.begin(at(50, 1'700'000'000));
  EXPECT_TRUE(c.running);
  EXPECT_EQ(c.session_started_at, 1'700'000'000u);
  c.pause(at(80, 1'700'003'600));  // an hour later on the calendar, 30 s on the steady clock
  EXPECT_EQ(c.paused_at, 1'700'003'600u);
  EXPECT_TRUE(c.session_paused);
  c.resume(at(95, 1'699'990'000));  // calendar set back: the pause still lasted 15 s
  EXPECT_EQ(c.paused_total_secs(), 15u);
  EXPECT_EQ(c.paused_at, 0u);
  EXPECT_FALSE(c.session_paused);
  EXPECT_EQ(c.elapsed(steady_at(110)), 45u);
  c.begin(at(10, -3));
  EXPECT_EQ(c.session_started_at, 0u) << "a calendar before the epoch stamps 0";
}

// Each cycle pauses a second before the reading time and resumes at it, so every figure that
// ever stands gives an elapsed time no greater than the one before. A reader that saw a resume
// half-applied (its pause ended, its second not yet counted) would see the time go back up.
TEST(AppState, ElapsedIsReadInOneStepWhilePausesAndResumesRace) {
  constexpr std::int64_t kNow = 1'000'000;
  constexpr std::uint64_t kCycles = 20'000;
  AppState s("db", FixedClock(0), "https://a");
  s.session.session_clock.with([](SessionClock& c) { c.begin(at(1)); });
  const std::uint64_t full = kNow - 1;
  std::atomic<bool> done{false};
  std::atomic<int> readers_started{0};
  auto read_until_done = [&](std::vector<std::uint64_t>& seen) {
    ++readers_started;
    while (!done.load()) seen.push_back(s.session_elapsed(steady_at(kNow)));
    seen.push_back(s.session_elapsed(steady_at(kNow)));
  };
  std::vector<std::vector<std::uint64_t>> seen(3);
  std::vector<std::thread> readers;
  for (auto& v : seen) readers.emplace_back(read_until_done, std::ref(v));
  while (readers_started.load() < 3) std::this_thread::yield();
  for (std::uint64_t i = 0; i < kCycles; ++i) {
    s.session.session_clock.with([](SessionClock& c) { c.pause(at(kNow - 1)); });
    s.session.session_clock.with([](SessionClock& c) { c.resume(at(kNow)); });
  }
  done = true;
  for (auto& t : readers) t.join();

  for (const auto& v : seen) {
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back(), full - kCycles);
    for (std::size_t k = 0; k < v.size(); ++k) {
      ASSERT_LE(v[k], full);
      ASSERT_GE(v[k], full - kCycles);
      if (k > 0) ASSERT_LE(v[k], v[k - 1]) << "read " << k << " went back up";
    }
  }
}

TEST(SessionClock, BeginAndEndLeaveNoFigureBehind) {
  SessionClock c;
  c.begin(at(5));
  c.pause(at(9));
  c.begin(at(100));
  SessionClock fresh;
  fresh.begin(at(100));
  EXPECT_EQ(c, fresh) << "a new start forgets the old pauses";
  EXPECT_EQ(c.paused_total_secs(), 0u);
  c.pause(at(150));
  c.resume(at(160));
  c.end();
  EXPECT_EQ(c, SessionClock{});
}

}  // namespace
}  // namespace vandrel
