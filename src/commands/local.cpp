// Commands answered from the native side alone: launch info, the window, links, activity
// counts, the session clock, the autostart and updater switches, and the local lists.
#include <ctime>

#include "activity/activity.hpp"
#include "commands/local.hpp"
#include "commands/rows.hpp"
#include "core/log.hpp"
#include "db/db.hpp"
#include "platform/open_url.hpp"

namespace vandrel::commands {

using dispatch::answer;
using dispatch::ArgType;
using dispatch::Context;
using dispatch::Mode;
using dispatch::Row;

ordered_json launch_info(const AppState& state, const Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
  std::tm local{};
  localtime_r(&now, &local);
  const bool working_day = local.tm_wday >= 1 && local.tm_wday <= 5;
  ordered_json j;
  j["launchedAtUnix"] = state.launched_at_unix;
  j["wasAutostarted"] = state.settings.was_autostarted.load();
  j["isWorkingDay"] = working_day;
  j["autostartEnabled"] = false;
  j["platform"] = "linux";
  return j;
}

std::string activity_level(std::uint64_t mouse, std::uint64_t keyboard) {
  const std::uint64_t total = mouse + keyboard;
  if (total > 100) return "high";
  if (total <= 40) return "low";
  return "medium";
}

ordered_json activity_counts(const AppState& state) {
  const auto s = activity::get_latest_snapshot(state);
  ordered_json j;
  j["mouse"] = s.mouse_events;
  j["keyboard"] = s.keyboard_events;
  j["injectedEvents"] = s.injected_events;
  j["level"] = activity_level(s.mouse_events, s.keyboard_events);
  j["fakeDetected"] = s.fake_detected;
  j["riskScore"] = s.risk_score;
  j["detectionReasons"] = s.detection_reasons;
  return j;
}

ordered_json update_info() {
  ordered_json j;
  j["available"] = false;
  j["version"] = nullptr;
  j["body"] = nullptr;
  return j;
}

Status focus_main_window(shell::AppHandle& app, std::string_view activation_token) {
  auto window = app.get_window("main");
  if (!window) return fail("main window not found");
  // A question that fails counts as "no change needed".
  if (auto minimized = window->is_minimized(); minimized && *minimized) {
    if (auto r = window->unminimize(); !r) return r;
  }
  if (auto visible = window->is_visible(); visible && !*visible) {
    if (auto r = window->show(); !r) return r;
  }
  if (activation_token.empty()) {
    (void)window->request_user_attention_critical();
  } else {
    (void)window->present_with_startup_id(activation_token);
  }
  return {};
}

Result<json> local_activity_rows(const AppState& state) {
  auto rows = db::get_app_activity_for_today(state.db_path);
  if (!rows) return fail(rows.error());
  json out = json::array();
  for (const auto& r : *rows) {
    out.push_back(json{{"appName", r.app_name},
                       {"category", r.category},
                       {"durationSeconds", r.duration_seconds},
                       {"endedAt", r.ended_at},
                       {"startedAt", r.started_at},
                       {"url", r.url ? json(*r.url) : json(nullptr)},
                       {"windowTitle", r.window_title}});
  }
  return out;
}

Result<json> recent_screenshot_rows(const AppState& state) {
  auto rows = db::get_recent_screenshots(state.db_path);
  if (!rows) return fail(rows.error());
  json out = json::array();
  for (const auto& r : *rows) {
    out.push_back(json{{"capturedAt", r.captured_at},
                       {"id", r.screenshot_id},
                       {"thumbnailPath", r.thumbnail_path ? json(*r.thumbnail_path) : json(nullptr)}});
  }
  return out;
}

std::vector<Row> local_rows() {
  std::vector<Row> rows;
  rows.push_back({"restart_app", Mode::sync, true, false, {}, [](Context& c) -> Result<std::string> {
                    c.app->restart();  // does not return: the call is never answered
                    return fail("restart failed");
                  }});
  rows.push_back({"get_launch_info", Mode::sync, false, true, {}, [](Context& c) -> Result<std::string> {
                    return answer(launch_info(*c.state, system_clock()));
                  }});
  rows.push_back({"focus_main_window", Mode::sync, true, false, {}, [](Context& c) -> Result<std::string> {
                    if (auto r = focus_main_window(*c.app); !r) return fail(r.error());
                    return answer(json(nullptr));
                  }});
  rows.push_back({"open_external_url", Mode::sync, false, false, {{"url", ArgType::text}},
                  [](Context& c) -> Result<std::string> {
                    if (auto r = platform::open_external(c.args.text("url")); !r) return fail(r.error());
                    return answer(json(nullptr));
                  }});
  rows.push_back({"get_activity_counts", Mode::sync, false, true, {}, [](Context& c) -> Result<std::string> {
                    return answer(activity_counts(*c.state));
                  }});
  rows.push_back({"get_session_elapsed", Mode::sync, false, true, {}, [](Context& c) -> Result<std::string> {
                    return answer(json(c.state->session_elapsed(system_clock().steady_now())));
                  }});
  rows.push_back({"set_autostart_enabled", Mode::sync, false, false, {{"enable", ArgType::flag}},
                  [](Context& c) -> Result<std::string> {
                    if (c.args.flag("enable")) return fail("Autostart is only supported on Windows in this build");
                    return answer(json(false));
                  }});
  rows.push_back({"stop_activity_monitor", Mode::sync, false, true, {}, [](Context& c) -> Result<std::string> {
                    activity::stop_monitoring(*c.state);
                    log::info(log::kActivity, "Activity monitoring stopped");
                    return answer(json(nullptr));
                  }});
  rows.push_back({"get_app_activity_local", Mode::sync, false, true, {}, [](Context& c) -> Result<std::string> {
                    return dispatch::answer_result(local_activity_rows(*c.state));
                  }});
  rows.push_back({"get_recent_screenshots", Mode::sync, false, true, {}, [](Context& c) -> Result<std::string> {
                    return dispatch::answer_result(recent_screenshot_rows(*c.state));
                  }});
  rows.push_back({"check_for_updates", Mode::async, true, false, {},
                  [](Context&) -> Result<std::string> { return answer(update_info()); }});
  rows.push_back({"install_update", Mode::async, true, false, {},
                  [](Context&) -> Result<std::string> { return fail("Updater is not configured yet"); }});
  return rows;
}

}  // namespace vandrel::commands
