#include "commands/queries.hpp"

#include "api/client.hpp"
#include "commands/rows.hpp"
#include "commands/schedule.hpp"

namespace vandrel::commands {
namespace {

constexpr const char* kNoOrg = "No org selected";

// The organisation URL for a path, checked before anything else (even the token).
Result<std::string> org_url(const AppState& state, const std::string& path) {
  auto url = state.get_org_url(path);
  if (!url) return fail(kNoOrg);
  return std::move(*url);
}

// "?name=value" when a value is given and not empty.
std::string optional_query(std::string_view name, const std::optional<std::string>& value) {
  if (!value || value->empty()) return {};
  return "?" + std::string(name) + "=" + percent_encode_component(*value);
}

Result<json> org_get(AppState& state, const std::string& path) {
  const auto url = org_url(state, path);
  if (!url) return std::unexpected(url.error());
  return api::api_get(state, *url);
}

bool has_text(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

Result<json> get_current_user(AppState& state) { return api::api_get(state, state.api_base_url + "/api/auth/me"); }

Result<json> update_user_preferences(AppState& state, const json& updates) {
  return api::api_put(state, state.api_base_url + "/api/auth/preferences", updates);
}

Result<json> get_settings(AppState& state) {
  // The workspace asked for, so an answer that comes back after a switch is kept for its own.
  const auto org_id = state.sign_in.active_org_id.get();
  auto settings = org_get(state, "/settings");
  if (settings && org_id) take_settings(state, *org_id, *settings);
  return settings;
}

Result<json> get_daily_stats(AppState& state) { return org_get(state, "/sessions/daily-stats"); }

Result<json> get_projects(AppState& state) { return org_get(state, "/projects"); }

Result<json> get_tasks(AppState& state, const std::string& project_id) {
  return org_get(state, "/projects/" + percent_encode_component(project_id) + "/tasks");
}

Result<json> get_app_activity_today(AppState& state, const std::optional<std::string>& user_id) {
  return org_get(state, "/app-activity/summary" + optional_query("userId", user_id));
}

Result<json> get_manual_time_requests(AppState& state, const std::optional<std::string>& status) {
  return org_get(state, "/manual-time-requests" + optional_query("status", status));
}

json manual_time_request_body(const ManualTimeRequest& request) {
  json body = json::object();
  body["date"] = request.date;
  body["requestedSeconds"] = request.requested_seconds;
  body["reason"] = request.reason;
  if (has_text(request.project_id)) body["projectId"] = *request.project_id;
  if (has_text(request.task_id)) body["taskId"] = *request.task_id;
  return body;
}

Result<json> create_manual_time_request(AppState& state, const ManualTimeRequest& request) {
  const auto url = org_url(state, "/manual-time-requests");
  if (!url) return std::unexpected(url.error());
  return api::answer_or_queued(api::api_post(state, *url, manual_time_request_body(request), api::kWhileConnected));
}

std::vector<dispatch::Row> query_rows() {
  using dispatch::ArgType;
  using dispatch::Context;
  using dispatch::Mode;
  using dispatch::answer_result;
  return {
      {"get_current_user", Mode::async, false, true, {},
       [](Context& ctx) { return answer_result(get_current_user(*ctx.state)); }},
      {"update_user_preferences", Mode::async, false, true, {{"updates", ArgType::any}},
       [](Context& ctx) { return answer_result(update_user_preferences(*ctx.state, ctx.args.value("updates"))); }},
      {"get_settings", Mode::async, false, true, {},
       [](Context& ctx) { return answer_result(get_settings(*ctx.state)); }},
      {"get_daily_stats", Mode::async, false, true, {},
       [](Context& ctx) { return answer_result(get_daily_stats(*ctx.state)); }},
      {"get_projects", Mode::async, false, true, {},
       [](Context& ctx) { return answer_result(get_projects(*ctx.state)); }},
      {"get_tasks", Mode::async, false, true, {{"projectId", ArgType::text}},
       [](Context& ctx) { return answer_result(get_tasks(*ctx.state, ctx.args.text("projectId"))); }},
      {"get_app_activity_today", Mode::async, false, true, {{"userId", ArgType::optional_text}},
       [](Context& ctx) { return answer_result(get_app_activity_today(*ctx.state, ctx.args.opt_text("userId"))); }},
      {"get_manual_time_requests", Mode::async, false, true, {{"status", ArgType::optional_text}},
       [](Context& ctx) {
         return answer_result(get_manual_time_requests(*ctx.state, ctx.args.opt_text("status")));
       }},
      {"create_manual_time_request", Mode::async, false, true,
       {{"date", ArgType::text},
        {"requestedSeconds", ArgType::unsigned_int},
        {"reason", ArgType::text},
        {"projectId", ArgType::optional_text},
        {"taskId", ArgType::optional_text}},
       [](Context& ctx) {
         const ManualTimeRequest request{ctx.args.text("date"), ctx.args.u64("requestedSeconds"),
                                         ctx.args.text("reason"), ctx.args.opt_text("projectId"),
                                         ctx.args.opt_text("taskId")};
         return answer_result(create_manual_time_request(*ctx.state, request));
       }},
  };
}

}  // namespace vandrel::commands
