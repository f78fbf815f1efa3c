#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "activity/activity.hpp"
#include "activity/input_hook.hpp"
#include "capture_fixture.hpp"
#include "eventually.hpp"
#include "core/log.hpp"
#include "support/log_capture.hpp"

namespace vandrel::activity {
namespace {

using Counts = std::pair<std::uint64_t, std::uint64_t>;

constexpr const char* kInjected = "OS reported injected keyboard/mouse events";
constexpr const char* kIdleLong = "No input activity for an extended period";
constexpr const char* kIdleMinute = "No input activity detected for ~1 minute";
constexpr const char* kIdleLow = "Very low input activity in last interval";
constexpr const char* kRateVeryHigh = "Very high event rate in short interval";
constexpr const char* kRateHigh = "Elevated event rate pattern";
constexpr const char* kRepeated = "Repeated identical input pattern";
constexpr const char* kBackToBack = "Back-to-back similar input window";
constexpr const char* kRatio = "Abnormal keyboard-to-mouse ratio";
constexpr const char* kStable = "Unnaturally stable activity windows";

// Ends one interval whose counters were set as given.
ActivitySnapshot score(AppState& state, std::uint64_t m, std::uint64_t k, std::uint64_t i = 0) {
  state.activity.mouse_events = m;
  state.activity.keyboard_events = k;
  state.activity.injected_events = i;
  return get_and_reset_snapshot(state);
}

struct ScoringCase {
  const char* name;
  std::vector<Counts> earlier;  // intervals scored first, oldest first
  Counts now;
  std::uint64_t injected;
  unsigned risk;
  bool fake;
  std::vector<std::string> reasons;
};

class Scoring : public ::testing::TestWithParam<ScoringCase> {};

TEST_P(Scoring, GivesRiskFlagAndReasonsInRuleOrder) {
  const ScoringCase& c = GetParam();
  AppState state(":memory:");
  for (auto [m, k] : c.earlier) score(state, m, k);
  const ActivitySnapshot s = score(state, c.now.first, c.now.second, c.injected);
  EXPECT_EQ(s.risk_score, c.risk);
  EXPECT_EQ(s.fake_detected, c.fake);
  EXPECT_EQ(s.detection_reasons, c.reasons);
  EXPECT_EQ(s.mouse_events, c.now.first);
  EXPECT_EQ(s.keyboard_events, c.now.second);
  EXPECT_EQ(s.injected_events, c.injected);
  // The verdict is also what a later reading sees.
  const ActivitySnapshot latest = get_latest_snapshot(state);
  EXPECT_EQ(latest.risk_score, c.risk);
  EXPECT_EQ(latest.fake_detected, c.fake);
  EXPECT_EQ(latest.detection_reasons, c.reasons);
}

const std::vector<Counts> kZero(2, Counts{0, 0});
const std::vector<Counts> kStableWindows{{30, 0}, {31, 0}, {29, 0}, {30, 0}};

INSTANTIATE_TEST_SUITE_P(
    Rules, Scoring,
    ::testing::Values(
        ScoringCase{"FirstZeroInterval", {}, {0, 0}, 0, 0, false, {}},
        ScoringCase{"SecondZeroInterval", {{0, 0}}, {0, 0}, 0, 0, false, {}},
        ScoringCase{"ThirdZeroIntervalRepeats", kZero, {0, 0}, 0, 40, false, {kRepeated}},
        ScoringCase{"ManyZeroIntervalsOnlyRepeat", std::vector<Counts>(12, {0, 0}), {0, 0}, 0, 40, false, {kRepeated}},
        ScoringCase{"InjectedOnEmptyHistory", {}, {0, 0}, 1, 75, true, {kInjected}},
        ScoringCase{"IdleMinuteAndBackToBackReachFake", {{5, 0}, {1, 0}}, {1, 0}, 0, 55, true, {kIdleMinute, kBackToBack}},
        ScoringCase{"FirstIdleAfterActivity", {{5, 0}}, {0, 0}, 0, 15, false, {kIdleLow}},
        ScoringCase{"SecondIdleAfterActivity", {{5, 0}, {0, 0}}, {1, 0}, 0, 40, false, {kIdleMinute}},
        ScoringCase{"ThirdIdleAfterActivity", {{5, 0}, {0, 0}, {1, 0}}, {0, 2}, 0, 60, true, {kIdleLong}},
        ScoringCase{"IdleWithoutEarlierActivity", {{1, 1}, {2, 0}}, {0, 1}, 0, 0, false, {}},
        ScoringCase{"ActiveEntryEndsTheIdleRun", {{9, 0}, {0, 0}, {0, 0}, {4, 0}}, {0, 0}, 0, 15, false, {kIdleLow}},
        ScoringCase{"RateExactly30", {}, {900, 0}, 0, 0, false, {}},
        ScoringCase{"RateJustAbove30", {}, {901, 0}, 0, 20, false, {kRateHigh}},
        ScoringCase{"RateExactly45", {}, {1350, 0}, 0, 20, false, {kRateHigh}},
        ScoringCase{"RateJustAbove45", {}, {1351, 0}, 0, 40, false, {kRateVeryHigh}},
        ScoringCase{"RateCountsBothDevices", {}, {451, 450}, 0, 20, false, {kRateHigh}},
        ScoringCase{"RatioExactly50", {}, {8, 400}, 0, 0, false, {}},
        ScoringCase{"RatioAbove50", {}, {8, 401}, 0, 25, false, {kRatio}},
        ScoringCase{"RatioAbove50MouseHeavy", {}, {401, 8}, 0, 25, false, {kRatio}},
        ScoringCase{"RatioNeedsEightOfEach", {}, {7, 1000}, 0, 20, false, {kRateHigh}},
        ScoringCase{"BackToBackNeedsTwoEntries", {{3, 4}}, {3, 4}, 0, 0, false, {}},
        ScoringCase{"BackToBackOnce", {{1, 9}, {3, 4}}, {3, 4}, 0, 15, false, {kBackToBack}},
        ScoringCase{"RepeatedTwice", {{3, 4}, {3, 4}}, {3, 4}, 0, 40, false, {kRepeated}},
        ScoringCase{"RepeatComparesPairsNotTotals", {{4, 3}, {3, 4}}, {3, 4}, 0, 15, false, {kBackToBack}},
        ScoringCase{"StableWindows", kStableWindows, {32, 0}, 0, 20, false, {kStable}},
        ScoringCase{"StableSpreadOfFour", kStableWindows, {33, 0}, 0, 0, false, {}},
        ScoringCase{"StableNeedsFourEntries", {{31, 0}, {29, 0}, {30, 0}}, {32, 0}, 0, 0, false, {}},
        ScoringCase{"StableLooksAtNewestFourOnly", {{100, 0}, {30, 0}, {31, 0}, {29, 0}, {30, 0}}, {32, 0}, 0, 20, false,
                    {kStable}},
        ScoringCase{"StableBelow26", {{25, 0}, {24, 1}, {23, 2}, {22, 3}}, {21, 4}, 0, 0, false, {}},
        ScoringCase{"EveryRuleAtOnceCapsAt100",
                    std::vector<Counts>(4, {10, 1500}),
                    {10, 1500},
                    1,
                    100,
                    true,
                    {kInjected, kRateVeryHigh, kRepeated, kRatio, kStable}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActivityHistory, KeepsEightIntervalsAndForgetsOlderActivity) {
  AppState state(":memory:");
  score(state, 5, 0);
  for (int n = 0; n < 7; ++n) score(state, 0, 0);
  // The active interval is still the oldest of eight.
  EXPECT_EQ(score(state, 0, 0).detection_reasons, (std::vector<std::string>{kIdleLong, kRepeated}));
  EXPECT_EQ(state.activity.activity_history.get().size(), kHistoryLength);
  // Now it has been dropped: nothing left to have gone idle from.
  const ActivitySnapshot s = score(state, 0, 0);
  EXPECT_EQ(s.detection_reasons, std::vector<std::string>{kRepeated});
  EXPECT_EQ(s.risk_score, 40);
  EXPECT_EQ(state.activity.activity_history.get().size(), kHistoryLength);
}

TEST(ActivityCounters, EachCountIsReportedOnce) {
  AppState state(":memory:");
  count_mouse_event(state);
  count_mouse_event(state);
  count_keyboard_event(state);
  count_injected_event(state);
  const ActivitySnapshot peek = get_latest_snapshot(state);
  EXPECT_EQ(peek.mouse_events, 2u);
  EXPECT_EQ(peek.keyboard_events, 1u);
  EXPECT_EQ(peek.injected_events, 1u);
  EXPECT_EQ(peek.risk_score, 0);  // a reading scores nothing
  EXPECT_TRUE(state.activity.activity_history.get().empty());

  const ActivitySnapshot first = get_and_reset_snapshot(state);
  EXPECT_EQ(first.mouse_events, 2u);
  EXPECT_EQ(first.keyboard_events, 1u);
  EXPECT_EQ(first.injected_events, 1u);
  const ActivitySnapshot second = get_and_reset_snapshot(state);
  EXPECT_EQ(second.mouse_events, 0u);
  EXPECT_EQ(second.keyboard_events, 0u);
  EXPECT_EQ(second.injected_events, 0u);
}

TEST(ActivityCounters, NoEventIsLostWhileIntervalsEnd) {
  AppState state(":memory:");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> hooks;
  for (int t = 0; t < kThreads; ++t) {
    hooks.emplace_back([&] {
      for (int n = 0; n < kPerThread; ++n) {
        count_mouse_event(state);
        count_keyboard_event(state);
      }
    });
  }
  std::uint64_t mouse = 0;
  std::uint64_t keyboard = 0;
  std::vector<std::thread> heartbeats;
  std::mutex sums;
  for (int t = 0; t < 2; ++t) {
    heartbeats.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        const ActivitySnapshot s = get_and_reset_snapshot(state);
        std::lock_guard lock(sums);
        mouse += s.mouse_events;
        keyboard += s.keyboard_events;
      }
    });
  }
  for (auto& h : hooks) h.join();
  for (auto& h : heartbeats) h.join();
  const ActivitySnapshot rest = get_and_reset_snapshot(state);
  EXPECT_EQ(mouse + rest.mouse_events, std::uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(keyboard + rest.keyboard_events, std::uint64_t{kThreads} * kPerThread);
  EXPECT_LE(state.activity.activity_history.get().size(), kHistoryLength);
}

// Sets or removes $DISPLAY for one test and puts it back afterwards.
class DisplayVariable {
 public:
  explicit DisplayVariable(const char* value) {
    if (const char* old = getenv("DISPLAY")) saved_ = old;
    if (value) setenv("DISPLAY", value, 1);
    else unsetenv("DISPLAY");
  }
  ~DisplayVariable() {
    if (saved_) setenv("DISPLAY", saved_->c_str(), 1);
    else unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ActivityMonitoring, StartsOnceWithItsWarningAndResets) {
  DisplayVariable no_display(nullptr);  // no X display: no input hook
  testing::LogCapture capture;
  AppState state(":memory:");
  score(state, 40, 40);
  score(state, 8, 500);  // leaves a verdict and history behind
  ASSERT_FALSE(state.activity.detection_reasons.get().empty());
  state.activity.mouse_events = 3;

  start_monitoring(state);
  EXPECT_TRUE(state.activity.monitoring_active);
  const ActivitySnapshot fresh = get_latest_snapshot(state);
  EXPECT_EQ(fresh, ActivitySnapshot{});
  EXPECT_TRUE(state.activity.activity_history.get().empty());
  ASSERT_EQ(capture.all().size(), 1u);
  EXPECT_NE(capture.all()[0].find(
                " WARN  vandrel_lib::activity] Activity monitoring on this OS is not implemented; input counters "
                "will remain at zero until native support lands\n"),
            std::string::npos)
      << capture.all()[0];

  // Already monitoring: a second start changes nothing and says nothing.
  score(state, 6, 0);
  state.activity.keyboard_events = 2;
  start_monitoring(state);
  EXPECT_EQ(state.activity.keyboard_events, 2u);
  EXPECT_EQ(state.activity.activity_history.get().size(), 1u);
  EXPECT_EQ(capture.all().size(), 1u);

  // Stopped (by the commands that do so) and started again: everything is reset again.
  state.activity.monitoring_active = false;
  start_monitoring(state);
  EXPECT_EQ(state.activity.keyboard_events, 0u);
  EXPECT_TRUE(state.activity.activity_history.get().empty());
  EXPECT_EQ(capture.all().size(), 2u);
}

using testing::eventually;

TEST(ActivityMonitoring, WithADisplayTheInputHookCountsUntilStopped) {
  auto xvfb = testing::Xvfb::start("320x240");
  ASSERT_TRUE(xvfb);
  DisplayVariable display(xvfb->display().c_str());
  const auto press = [&](const char* key) {
    return testing::run_and_wait({"env", "DISPLAY=" + xvfb->display(), "xdotool", "key", key});
  };
  testing::LogCapture capture;
  AppState state(":memory:");

  start_monitoring(state);
  const auto records = capture.all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(" INFO  vandrel_lib::activity] Activity monitoring started: input is counted through "
                            "XInput 2\n"),
            std::string::npos)
      << records[0];
  ASSERT_EQ(press("a"), 0);
  ASSERT_TRUE(eventually([&] { return state.activity.keyboard_events.load() == 1; }));
  EXPECT_EQ(state.activity.injected_events.load(), 1u);  // xdotool sends through XTEST
  start_monitoring(state);                      // already running: no second hook
  ASSERT_EQ(press("b"), 0);
  ASSERT_TRUE(eventually([&] { return state.activity.keyboard_events.load() == 2; }));
  EXPECT_EQ(state.activity.injected_events.load(), 2u);

  stop_monitoring(state);
  EXPECT_FALSE(state.activity.monitoring_active);
  EXPECT_EQ(state.activity.input_hook.hook, nullptr);
  ASSERT_EQ(press("c"), 0);  // the hook's thread has been joined: nothing counts this
  EXPECT_EQ(state.activity.keyboard_events.load(), 2u);

  start_monitoring(state);
  EXPECT_EQ(state.activity.keyboard_events.load(), 0u);
  ASSERT_EQ(press("d"), 0);
  ASSERT_TRUE(eventually([&] { return state.activity.keyboard_events.load() == 1; }));
  EXPECT_EQ(capture.all().size(), 2u);  // one info record per start, no warning
  // The state goes with its hook still running: its destructor stops it first.
}

}  // namespace
}  // namespace vandrel::activity
