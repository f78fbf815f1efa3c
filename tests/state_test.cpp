#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vandrel
