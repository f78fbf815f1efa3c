#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "db_test_support.hpp"
#include "support/manual_clock.hpp"
#include "tracking/tracking.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::tracking {
namespace {

using namespace std::chrono;

struct StepClock : testing::ManualClock {
  StepClock() : ManualClock(Calendar(seconds(1'700'000'000))) {}
};

struct ScriptedSampler : ForegroundSampler {
  std::optional<ForegroundSample> next;
  std::optional<ForegroundSample> sample() override { return next; }
};

ForegroundSample app(std::string name, std::string title = "t", std::optional<std::string> url = std::nullopt,
                     std::string category = "app") {
  return {std::move(name), std::move(title), std::move(category), std::move(url)};
}

TEST(WindowTracker, SegmentsCloseOnChangeAndNeedTwoSeconds) {
  StepClock clock;
  WindowTracker t(clock);
  EXPECT_FALSE(t.observe(std::nullopt));  // empty stays empty
  EXPECT_FALSE(t.observe(app("A")));
  clock.advance(milliseconds(1900));
  EXPECT_FALSE(t.observe(app("B")));  // A lasted 1.9 s: nothing
  clock.advance(seconds(7));
  auto seg = t.observe(std::nullopt);  // B closed, tracker empties
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->app_name, "B");
  EXPECT_EQ(seg->duration_seconds, 7);
  clock.advance(seconds(30));
  EXPECT_FALSE(t.observe(std::nullopt));
}

TEST(WindowTracker, SameKeyKeepsFirstCategoryAndStart) {
  StepClock clock;
  WindowTracker t(clock);
  t.observe(app("A", "t", std::nullopt, "browser"));
  clock.advance(seconds(5));
  EXPECT_FALSE(t.observe(app("A", "t", std::string(), "other")));  // missing URL equals empty
  clock.advance(seconds(5));
  auto seg = t.observe(app("A", "t2"));
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->category, "browser");
  EXPECT_EQ(seg->duration_seconds, 10);
}

TEST(WindowTracker, ClockSetBackLeavesNothing) {
  StepClock clock;
  WindowTracker t(clock);
  t.observe(app("A"));
  clock.advance(-seconds(10));
  EXPECT_FALSE(t.observe(app("B")));
}

TEST(WindowTracker, KeyJoinsWithUnitSeparator) {
  EXPECT_EQ(identity_key(app("n", "title", std::string("u"))), "n\x1fu\x1ftitle");
  EXPECT_EQ(identity_key(app("n", "title")), "n\x1f\x1ftitle");
}

TEST(Segment, PageFormKeepsDeclarationOrder) {
  AppActivitySegment s{"Editor", "main.cpp", std::nullopt, "app",
                       system_clock::time_point(seconds(1'700'000'000)),
                       system_clock::time_point(seconds(1'700'000'005) + milliseconds(250)), 5};
  EXPECT_EQ(s.to_json().dump(),
            R"({"appName":"Editor","windowTitle":"main.cpp","url":null,"category":"app",)"
            R"("startedAt":"2023-11-14T22:13:20+00:00","endedAt":"2023-11-14T22:13:25.250+00:00","durationSeconds":5})");
}

TEST(Segment, UploadFormIsSortedWithNulls) {
  db::PendingAppActivity row{7, std::nullopt, "Editor", "w", std::nullopt, "app", "s", "e", 12};
  EXPECT_EQ(segment_to_payload(row).dump(),
            R"({"appName":"Editor","category":"app","durationSeconds":12,"endedAt":"e","sessionId":null,)"
            R"("startedAt":"s","url":null,"windowTitle":"w"})");
}

struct StoreFixture : ::testing::Test {
  testing::TempDir tmp{"vandrel-tracking"};
  const std::filesystem::path dir = tmp.path();
  std::string db_path;
  void SetUp() override {
    db_path = (dir / "vandrel.db").string();
    ASSERT_TRUE(db::init_db(db_path));
  }
};

TEST_F(StoreFixture, TickStoresSegmentsOnlyDuringASession) {
  StepClock clock;
  ScriptedSampler sampler;
  WindowTracker tracker(clock, sampler);
  AppState state(db_path, clock, "http://127.0.0.1:1");

  sampler.next = app("Outside");
  EXPECT_FALSE(tick(tracker, state));
  clock.advance(seconds(5));
  sampler.next = app("Inside");
  auto outside = tick(tracker, state);
  ASSERT_TRUE(outside);  // reaches the page but is not stored
  EXPECT_TRUE(db::get_unsynced_app_activity(db_path, 200)->empty());

  state.session.current_session_id.set("s-1");
  clock.advance(seconds(10));
  sampler.next = std::nullopt;
  auto inside = tick(tracker, state);
  ASSERT_TRUE(inside);
  auto rows = db::get_unsynced_app_activity(db_path, 200);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].app_name, "Inside");
  EXPECT_EQ((*rows)[0].session_id, std::optional<std::string>("s-1"));
  EXPECT_EQ((*rows)[0].duration_seconds, 10);
}

TEST_F(StoreFixture, APausedSessionStoresNoSegmentAndAResumedOneDoes) {
  StepClock clock;
  ScriptedSampler sampler;
  WindowTracker tracker(clock, sampler);
  AppState state(db_path, clock, "http://127.0.0.1:1");
  state.session.current_session_id.set("s-1");
  state.session.session_clock.with([&](SessionClock& c) {
    c.begin(ClockReading::of(clock));
    c.pause(ClockReading::of(clock));
  });
  sampler.next = app("During the pause");
  EXPECT_FALSE(tick(tracker, state));
  clock.advance(seconds(20));
  sampler.next = app("After");
  ASSERT_TRUE(tick(tracker, state)) << "the page still hears of it";
  EXPECT_TRUE(db::get_unsynced_app_activity(db_path, 200)->empty());

  state.session.session_clock.with([&](SessionClock& c) { c.resume(ClockReading::of(clock)); });
  clock.advance(seconds(6));
  sampler.next = std::nullopt;
  ASSERT_TRUE(tick(tracker, state));
  auto rows = db::get_unsynced_app_activity(db_path, 200);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].app_name, "After");
  EXPECT_EQ((*rows)[0].session_id, std::optional<std::string>("s-1"));
}

TEST_F(StoreFixture, ARowTheStoreRefusesIsLoggedAndTheSegmentStillReachesThePage) {
  StepClock clock;
  ScriptedSampler sampler;
  WindowTracker tracker(clock, sampler);
  AppState state(db_path, clock, "http://127.0.0.1:1");
  state.session.current_session_id.set("s-1");
  dbtest::Raw(db_path).exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON app_activity BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  std::optional<testing::LogCapture> logs(std::in_place, "vandrel_lib::tracking=warn");

  sampler.next = app("Editor");
  EXPECT_FALSE(tick(tracker, state));
  clock.advance(seconds(6));
  sampler.next = std::nullopt;
  const auto segment = tick(tracker, state);
  const auto records = logs->all();
  logs.reset();

  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->app_name, "Editor");
  EXPECT_EQ(segment->duration_seconds, 6);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("Failed to persist app activity"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("disk is full"), std::string::npos) << records[0];
  EXPECT_TRUE(db::get_unsynced_app_activity(db_path, 200)->empty());
}

TEST_F(StoreFixture, PlatformWithoutSamplerMakesNothing) {
  WindowTracker tracker;
  AppState state(db_path, system_clock(), "http://127.0.0.1:1");
  state.session.current_session_id.set("s");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(tick(tracker, state));
  EXPECT_TRUE(db::get_unsynced_app_activity(db_path, 200)->empty());
}

}  // namespace
}  // namespace vandrel::tracking
