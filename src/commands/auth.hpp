#pragma once
// Signing in by pairing with a browser sign-in, signing out, and choosing the workspace.
// Pairing talks to the backend directly: no Authorization on the pairing requests, no "data"
// unwrapping, no queueing and no local sign-out on a 401.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/app_handle.hpp"

namespace vandrel::commands {

// What the page needs to run a pairing: the state to poll with, the browser address and the
// seconds between polls.
struct DesktopAuthInit {
  std::string state;
  std::string auth_url;
  std::uint32_t interval = 2;
};
ordered_json to_json(const DesktopAuthInit& init);

// The signed-in profile handed to the page after a completed pairing.
struct SyncResponse {
  json user;                     // null when the profile has none
  std::vector<json> memberships;  // empty unless the profile's member is an array
};
ordered_json to_json(const SyncResponse& sync);

// Platform name sent when the page passes none.
inline constexpr const char* kDefaultPairingOs = "linux";

// Reads a pairing start answer: texts default to empty, the interval to 2 seconds unless it
// is a non-negative whole number (then its low 32 bits).
DesktopAuthInit parse_pairing_init(const json& answer);

Result<DesktopAuthInit> desktop_auth_init(AppState& state, const std::optional<std::string>& device_name,
                                          const std::optional<std::string>& os);
// None while the browser sign-in is pending; the profile once it is verified.
Result<std::optional<SyncResponse>> desktop_auth_poll(shell::AppHandle& app, AppState& state,
                                                      const std::string& pairing_state);

// Forgets the sign-in and the session figures, stops monitoring and the realtime client.
void logout(AppState& state);
Status set_active_org(shell::AppHandle& app, AppState& state, const std::string& org_id);
// Starts (or replaces) the realtime client once both a token and an organisation are held.
void start_realtime_if_ready(shell::AppHandle& app, AppState& state);

// True when the text is empty or holds only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace vandrel::commands
