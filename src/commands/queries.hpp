#pragma once
// Account, settings and data queries: thin bodies around the request helpers. Ids and query
// values from the page are percent-encoded, so they can only ever name a resource.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state.hpp"

namespace vandrel::commands {

Result<json> get_current_user(AppState& state);
Result<json> update_user_preferences(AppState& state, const json& updates);
// Also takes the capture interval and switch for the workspace's schedule (commands/schedule.hpp).
Result<json> get_settings(AppState& state);
Result<json> get_daily_stats(AppState& state);
Result<json> get_projects(AppState& state);
Result<json> get_tasks(AppState& state, const std::string& project_id);
Result<json> get_app_activity_today(AppState& state, const std::optional<std::string>& user_id);
Result<json> get_manual_time_requests(AppState& state, const std::optional<std::string>& status);

struct ManualTimeRequest {
  std::string date;
  std::uint64_t requested_seconds = 0;
  std::string reason;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
};
// The POST body: optional ids only when given and not empty.
json manual_time_request_body(const ManualTimeRequest& request);
Result<json> create_manual_time_request(AppState& state, const ManualTimeRequest& request);

}  // namespace vandrel::commands
