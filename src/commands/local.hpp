#pragma once
// Pieces of the local commands, exposed for tests.
#include <string>

#include "core/json.hpp"
#include "core/state.hpp"
#include "shell/app_handle.hpp"

namespace vandrel::commands {

ordered_json launch_info(const AppState& state, const Clock& clock);
std::string activity_level(std::uint64_t mouse, std::uint64_t keyboard);
ordered_json activity_counts(const AppState& state);
ordered_json update_info();
Status focus_main_window(shell::AppHandle& app);
Result<json> local_activity_rows(const AppState& state);
Result<json> recent_screenshot_rows(const AppState& state);

}  // namespace vandrel::commands
