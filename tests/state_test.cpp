#include <gtest/gtest.h>

#include <atomic>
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
  EXPECT_EQ(s.screenshot_interval_secs.load(), 720u);
  EXPECT_TRUE(s.screenshots_enabled.load());
  EXPECT_TRUE(s.notify_on_screenshot.load());
  EXPECT_FALSE(s.session_paused());
  EXPECT_EQ(s.session_clock.get(), SessionClock{});
  EXPECT_FALSE(s.was_autostarted.load());
  EXPECT_FALSE(s.monitoring_active.load());
  EXPECT_FALSE(s.fake_detected.load());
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
    s.active_org_id.set(c.id);
    EXPECT_EQ(s.get_org_url(c.path).value_or("<none>"), c.want) << c.id;
  }
}

TEST(AppState, AuthHeaderWithEmptyTokenIsBearerAlone) {
  AppState s("db", FixedClock(0), "https://a");
  s.auth_token.set(std::string());
  EXPECT_EQ(s.get_auth_header().value(), "Bearer ");
  s.auth_token.set("t0k");
  EXPECT_EQ(s.get_auth_header().value(), "Bearer t0k");
}

TEST(AppState, SessionTimeRule) {
  struct Case {
    std::uint64_t start, paused_total, paused_at;
    std::int64_t now;
    std::uint64_t want;
  } cases[] = {
      {1000, 0, 0, 1100, 100},    // running
      {1000, 30, 0, 1100, 70},    // finished pauses subtracted
      {1000, 200, 0, 1100, 0},    // paused longer than elapsed
      {1000, 30, 1080, 1100, 50}, // paused now: frozen at the pause's start
      {1000, 0, 0, 900, 0},       // clock set back before the start
      {0, 30, 50, 1100, 0},       // no session
      {1000, 0, 0, -1, 0},        // clock before the epoch reads as the start
      {1000, 0, 1100, 1100, 100}, // pause beginning now takes nothing yet
  };
  for (const auto& c : cases) {
    AppState s("db", FixedClock(0), "https://a");
    s.session_clock.set({.session_started_at = c.start, .paused_total_secs = c.paused_total, .paused_at = c.paused_at});
    EXPECT_EQ(s.session_elapsed(c.now), c.want) << c.start << "/" << c.paused_total << "/" << c.paused_at << "@" << c.now;
  }
}

// Each cycle pauses a second before the reading time and resumes at it, so every figure that
// ever stands gives an elapsed time no greater than the one before. A reader that saw a resume
// half-applied (its pause ended, its second not yet counted) would see the time go back up.
TEST(AppState, ElapsedIsReadInOneStepWhilePausesAndResumesRace) {
  constexpr std::int64_t kNow = 1'000'000;
  constexpr std::uint64_t kCycles = 20'000;
  AppState s("db", FixedClock(0), "https://a");
  s.session_clock.with([](SessionClock& c) { c.begin(1); });
  const std::uint64_t full = kNow - 1;
  std::atomic<bool> done{false};
  std::atomic<int> readers_started{0};
  auto read_until_done = [&](std::vector<std::uint64_t>& seen) {
    ++readers_started;
    while (!done.load()) seen.push_back(s.session_elapsed(kNow));
    seen.push_back(s.session_elapsed(kNow));
  };
  std::vector<std::vector<std::uint64_t>> seen(3);
  std::vector<std::thread> readers;
  for (auto& v : seen) readers.emplace_back(read_until_done, std::ref(v));
  while (readers_started.load() < 3) std::this_thread::yield();
  for (std::uint64_t i = 0; i < kCycles; ++i) {
    s.session_clock.with([](SessionClock& c) { c.pause(kNow - 1); });
    s.session_clock.with([](SessionClock& c) { c.resume(kNow); });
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
  SessionClock c{.session_started_at = 5, .paused_total_secs = 7, .paused_at = 9, .session_paused = true};
  c.begin(-3);  // a clock before the epoch starts nothing
  EXPECT_EQ(c, SessionClock{});
  c.begin(100);
  EXPECT_EQ(c, (SessionClock{.session_started_at = 100}));
  c.pause(150);
  c.end();
  EXPECT_EQ(c, SessionClock{});
}

}  // namespace
}  // namespace vandrel
