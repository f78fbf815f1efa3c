#pragma once
// Pieces of the local commands, exposed for tests.
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/state.hpp"
#include "shell/app_handle.hpp"

namespace vandrel::commands {

ordered_json launch_info(const AppState& state, const Clock& clock);
std::string activity_level(std::uint64_t mouse, std::uint64_t keyboard);
ordered_json activity_counts(const AppState& state);
ordered_json update_info();
// A later start of the program passes the activation token its launcher gave it (empty: none);
// with one the window comes forward on that start's behalf instead of only asking for attention.
Status focus_main_window(shell::AppHandle& app, std::string_view activation_token = {});
Result<json> local_activity_rows(const AppState& state);
Result<json> recent_screenshot_rows(const AppState& state);

}  // namespace vandrel::commands
