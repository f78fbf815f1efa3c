#pragma once
// The current session's organisation URLs, shared by the session and heartbeat commands.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/state.hpp"

namespace vandrel::commands {

inline constexpr std::string_view kNoActiveSession = "No active session";
inline constexpr std::string_view kNoOrgSelected = "No org selected";

// "/sessions/" + the id as one encoded path segment + suffix, so an id can only name a session.
inline std::string session_path(std::string_view session_id, std::string_view suffix) {
  std::string path = "/sessions/";
  path += percent_encode_component(session_id);
  path += suffix;
  return path;
}

// The URL of suffix under the current session: "No active session" first, then "No org selected".
inline Result<std::string> session_url(const AppState& state, std::string_view suffix) {
  const auto id = state.session.current_session_id.get();
  if (!id) return fail(std::string(kNoActiveSession));
  auto url = state.get_org_url(session_path(*id, suffix));
  if (!url) return fail(std::string(kNoOrgSelected));
  return std::move(*url);
}

}  // namespace vandrel::commands
