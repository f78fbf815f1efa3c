#include "commands/sessions.hpp"

#include <functional>
#include <utility>

#include "api/client.hpp"
#include "commands/rows.hpp"
#include "commands/schedule.hpp"
#include "commands/session_paths.hpp"

namespace vandrel::commands {
namespace {

// Keeps the backend's id only when it is a string; otherwise whatever we held stays.
void remember_session_id(AppState& state, const json& answer) {
  if (!answer.is_object()) return;
  const auto it = answer.find("id");
  if (it == answer.end() || !it->is_string()) return;
  state.session.current_session_id.set(it->get<std::string>());
}

// A fresh session scores its input from scratch.
void reset_activity(AppState& state) {
  state.activity.mouse_events = 0;
  state.activity.keyboard_events = 0;
  state.activity.injected_events = 0;
  state.activity.fake_detected = false;
  state.activity.risk_score = 0;
  state.activity.detection_reasons.set({});
  state.activity.activity_history.set({});
}

void reset_input_counters(AppState& state) {
  state.activity.mouse_events = 0;
  state.activity.keyboard_events = 0;
  state.activity.injected_events = 0;
}

// Pause and resume take effect here the moment they are asked for, so captures and the session
// clock follow the user's press, whether the backend hears of it now or from the queue later.
// Only a request that is neither delivered nor queued is undone, unless something else changed
// the clock meanwhile.
Result<json> flip_pause(AppState& state, const std::string& url, const std::function<void(SessionClock&)>& flip,
                        const std::function<void()>& also) {
  const auto [before, after] = state.session.session_clock.with([&](SessionClock& c) {
    const SessionClock was = c;
    flip(c);
    return std::pair{was, c};
  });
  auto answer = api::answer_or_queued(api::api_post(state, url, json::object(), api::kWhileConnected));
  if (answer) {
    also();
    return answer;
  }
  state.session.session_clock.with([&](SessionClock& c) {
    if (c == after) c = before;
  });
  return answer;
}

}  // namespace

Result<json> start_session(AppState& state, const std::string& project_id, const std::string& task_id,
                           const Clock& clock) {
  const auto url = state.get_org_url("/sessions/start");
  if (!url) return fail(std::string(kNoOrgSelected));
  json body = {{"projectId", project_id}};
  if (!task_id.empty()) body["taskId"] = task_id;
  // A start the page could not see succeed is rolled back there; replayed later it would open a
  // session on the backend that nobody tracks.
  auto answer = api::api_post_now(state, *url, body);
  if (!answer) return answer;
  const ClockReading started = ClockReading::of(clock);
  // The schedule is the workspace's before the session is, so no capture is counted on another.
  refresh_schedule(state);
  remember_session_id(state, *answer);
  state.session.session_clock.with([&](SessionClock& c) { c.begin(started); });
  reset_activity(state);
  activity::start_monitoring(state);
  return answer;
}

Result<json> stop_session(AppState& state) {
  const auto url = session_url(state, "/stop");
  if (!url) return fail(url.error());
  // A stop waiting in the queue ends the session here as well: the user ended it.
  auto answer = api::answer_or_queued(api::api_post(state, *url, json::object(), api::kWhileConnected));
  if (!answer) return answer;
  // Whatever id is current when the answer arrives goes.
  state.session.current_session_id.set(std::nullopt);
  state.session.session_clock.with([](SessionClock& c) { c.end(); });
  return answer;
}

Result<json> pause_session(AppState& state, const Clock& clock) {
  const auto url = session_url(state, "/pause");
  if (!url) return fail(url.error());
  return flip_pause(state, *url, [&](SessionClock& c) { c.pause(ClockReading::of(clock)); }, [] {});
}

Result<json> resume_session(AppState& state, const Clock& clock) {
  const auto url = session_url(state, "/resume");
  if (!url) return fail(url.error());
  return flip_pause(state, *url, [&](SessionClock& c) { c.resume(ClockReading::of(clock)); },
                    [&] { reset_input_counters(state); });
}

Result<json> switch_task(AppState& state, const std::string& project_id, const std::string& task_id) {
  const auto url = session_url(state, "/switch-task");
  if (!url) return fail(url.error());
  return api::api_post(state, *url, json{{"projectId", project_id}, {"taskId", task_id}});
}

Result<json> update_session_notes(AppState& state, const std::string& notes) {
  const auto url = session_url(state, "/notes");
  if (!url) return fail(url.error());
  return api::answer_or_queued(api::api_put_or_queue(state, *url, json{{"notes", notes}}, api::kWhileConnected));
}

Result<json> discard_session_interval(AppState& state, std::int64_t from_unix, std::int64_t to_unix) {
  const auto url = session_url(state, "/discard-interval");
  if (!url) return fail(url.error());
  return api::api_post(state, *url, json{{"fromUnix", from_unix}, {"toUnix", to_unix}});
}

std::vector<dispatch::Row> session_rows() {
  using dispatch::ArgType;
  using dispatch::Context;
  using dispatch::Mode;
  using dispatch::answer_result;
  return {
      {"switch_task", Mode::async, false, true, {{"projectId", ArgType::text}, {"taskId", ArgType::text}},
       [](Context& c) { return answer_result(switch_task(*c.state, c.args.text("projectId"), c.args.text("taskId"))); }},
      {"stop_session", Mode::async, false, true, {},
       [](Context& c) { return answer_result(stop_session(*c.state)); }},
      {"start_session", Mode::async, false, true, {{"projectId", ArgType::text}, {"taskId", ArgType::text}},
       [](Context& c) {
         return answer_result(start_session(*c.state, c.args.text("projectId"), c.args.text("taskId")));
       }},
      {"pause_session", Mode::async, false, true, {},
       [](Context& c) { return answer_result(pause_session(*c.state)); }},
      {"resume_session", Mode::async, false, true, {},
       [](Context& c) { return answer_result(resume_session(*c.state)); }},
      {"send_heartbeat", Mode::async, false, true, {{"status", ArgType::text}},
       [](Context& c) { return answer_result(send_heartbeat(*c.state, c.args.text("status"))); }},
      {"update_session_notes", Mode::async, false, true, {{"notes", ArgType::text}},
       [](Context& c) { return answer_result(update_session_notes(*c.state, c.args.text("notes"))); }},
      {"discard_session_interval", Mode::async, false, true,
       {{"fromUnix", ArgType::signed_int}, {"toUnix", ArgType::signed_int}},
       [](Context& c) {
         return answer_result(discard_session_interval(*c.state, c.args.i64("fromUnix"), c.args.i64("toUnix")));
       }},
  };
}

}  // namespace vandrel::commands
