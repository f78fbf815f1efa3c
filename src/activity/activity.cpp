#include "activity/activity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "activity/input_hook.hpp"
#include "core/log.hpp"
#include "platform/session.hpp"

namespace vandrel::activity {
namespace {

using Entry = std::pair<std::uint64_t, std::uint64_t>;
using History = std::deque<Entry>;

struct Verdict {
  unsigned score = 0;
  std::vector<std::string> reasons;
  void add(unsigned points, const char* reason) {
    score += points;
    reasons.emplace_back(reason);
  }
};

std::uint64_t total(const Entry& e) { return e.first + e.second; }

// This interval plus the idle intervals just before it, back to the last active one.
std::size_t trailing_idle_count(const History& history) {
  std::size_t count = 1;
  for (auto it = history.rbegin(); it != history.rend() && total(*it) < 3; ++it) ++count;
  return count;
}

// How many intervals just before this one had exactly these counts.
std::size_t repeat_count(const History& history, const Entry& now) {
  std::size_t count = 0;
  for (auto it = history.rbegin(); it != history.rend() && *it == now; ++it) ++count;
  return count;
}

void rule_injected(std::uint64_t injected, Verdict& v) {
  if (injected > 0) v.add(75, "OS reported injected keyboard/mouse events");
}

void rule_idle(const History& history, std::uint64_t t, Verdict& v) {
  if (t >= 3) return;
  const bool was_active = std::any_of(history.begin(), history.end(), [](const Entry& e) { return total(e) >= 3; });
  if (!was_active) return;
  const std::size_t idle = trailing_idle_count(history);
  if (idle >= 3) {
    v.add(60, "No input activity for an extended period");
  } else if (idle == 2) {
    v.add(40, "No input activity detected for ~1 minute");
  } else {
    v.add(15, "Very low input activity in last interval");
  }
}

void rule_rate(std::uint64_t t, Verdict& v) {
  const double rate = static_cast<double>(t) / kIntervalSeconds;
  if (rate > 45.0) {
    v.add(40, "Very high event rate in short interval");
  } else if (rate > 30.0) {
    v.add(20, "Elevated event rate pattern");
  }
}

void rule_repeat(const History& history, const Entry& now, Verdict& v) {
  if (history.size() < 2) return;
  const std::size_t repeats = repeat_count(history, now);
  if (repeats >= 2) {
    v.add(40, "Repeated identical input pattern");
  } else if (repeats == 1) {
    v.add(15, "Back-to-back similar input window");
  }
}

void rule_ratio(std::uint64_t m, std::uint64_t k, Verdict& v) {
  if (m < 8 || k < 8) return;
  const double hi = static_cast<double>(std::max(m, k));
  const double lo = static_cast<double>(std::min(m, k));
  if (hi / lo > 50.0) v.add(25, "Abnormal keyboard-to-mouse ratio");
}

void rule_stable(const History& history, std::uint64_t t, Verdict& v) {
  if (history.size() < 4) return;
  std::uint64_t hi = t;
  std::uint64_t lo = t;
  for (auto it = history.rbegin(); it != history.rbegin() + 4; ++it) {
    hi = std::max(hi, total(*it));
    lo = std::min(lo, total(*it));
  }
  if (hi >= 26 && hi - lo <= 3) v.add(20, "Unnaturally stable activity windows");
}

Verdict score_interval(const History& history, std::uint64_t m, std::uint64_t k, std::uint64_t i) {
  const std::uint64_t t = m + k;
  Verdict v;
  rule_injected(i, v);
  rule_idle(history, t, v);
  rule_rate(t, v);
  rule_repeat(history, {m, k}, v);
  rule_ratio(m, k, v);
  rule_stable(history, t, v);
  return v;
}

void start_input_hook(AppState& state) {
  std::lock_guard lock(state.activity.input_hook.mutex);
  // A hook left from a start whose stop only cleared the flag.
  if (auto old = std::move(state.activity.input_hook.hook)) old->stop();
  // A stop that came in meanwhile wins.
  if (!state.activity.monitoring_active.load()) return;
  const auto backends = platform::backends();
  const platform::InputSource& source = backends->input;
  auto hook = source.start ? source.start(state)
                           : Result<std::unique_ptr<platform::InputHook>>(
                                 fail(fmt::format("{} sessions show no program the input of others",
                                                  platform::name_of(backends->session.server))));
  if (!hook) {
    log::debug(log::kActivity, "No input hook: {}", hook.error());
    log::warn(log::kActivity,
              "Activity monitoring on this OS is not implemented; input counters will remain at zero until native "
              "support lands");
    return;
  }
  state.activity.input_hook.hook = std::move(*hook);
  log::info(log::kActivity, "Activity monitoring started: input is counted through {}", source.name);
}

}  // namespace

void start_monitoring(AppState& state) {
  if (state.activity.monitoring_active.exchange(true)) return;
  state.activity.mouse_events.store(0);
  state.activity.keyboard_events.store(0);
  state.activity.injected_events.store(0);
  state.activity.fake_detected.store(false);
  state.activity.risk_score.store(0);
  state.activity.detection_reasons.with([](std::vector<std::string>& r) { r.clear(); });
  state.activity.activity_history.with([](History& h) { h.clear(); });
  start_input_hook(state);
}

void stop_monitoring(AppState& state) {
  state.activity.monitoring_active.store(false);
  std::lock_guard lock(state.activity.input_hook.mutex);
  // Joined under the lock, so a start that follows finds the old hook fully gone.
  if (auto hook = std::move(state.activity.input_hook.hook)) hook->stop();
}

ActivitySnapshot get_latest_snapshot(const AppState& state) {
  ActivitySnapshot s;
  s.mouse_events = state.activity.mouse_events.load();
  s.keyboard_events = state.activity.keyboard_events.load();
  s.injected_events = state.activity.injected_events.load();
  s.fake_detected = state.activity.fake_detected.load();
  s.risk_score = static_cast<std::uint8_t>(std::min<std::uint64_t>(state.activity.risk_score.load(), 100));
  s.detection_reasons = state.activity.detection_reasons.get();
  return s;
}

ActivitySnapshot get_and_reset_snapshot(AppState& state) {
  const std::uint64_t m = state.activity.mouse_events.exchange(0);
  const std::uint64_t k = state.activity.keyboard_events.exchange(0);
  const std::uint64_t i = state.activity.injected_events.exchange(0);
  // The history lock is held through the verdict's publication so that two heartbeats never
  // score against the same history; the reasons' lock nests inside it, never the other way.
  return state.activity.activity_history.with([&](History& history) {
    Verdict v = score_interval(history, m, k, i);
    const bool fake = v.score >= kFakeThreshold;
    const auto risk = static_cast<std::uint8_t>(std::min(v.score, 100u));
    history.emplace_back(m, k);
    while (history.size() > kHistoryLength) history.pop_front();
    state.activity.fake_detected.store(fake);
    state.activity.risk_score.store(risk);
    state.activity.detection_reasons.with([&](std::vector<std::string>& r) { r = v.reasons; });
    return ActivitySnapshot{m, k, i, fake, risk, std::move(v.reasons)};
  });
}

}  // namespace vandrel::activity
