#include "core/state.hpp"

namespace vandrel {

AppState::AppState(std::string db_path_, const Clock& clock, std::string api_base_url_)
    : api_base_url(std::move(api_base_url_)),
      db_path(std::move(db_path_)),
      launched_at_unix(static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.unix_seconds()))) {}

std::optional<std::string> AppState::get_org_url(std::string_view path) const {
  return sign_in.active_org_id.with([&](const std::optional<std::string>& id) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    std::string url = api_base_url;
    url += "/api/organizations/";
    url += percent_encode_component(*id);
    url += path;
    return url;
  });
}

std::optional<std::string> AppState::get_auth_header() const {
  return sign_in.auth_token.with([](const std::optional<std::string>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    return "Bearer " + *t;
  });
}

std::uint64_t AppState::session_elapsed(std::chrono::steady_clock::time_point now) const {
  return session.session_clock.with([&](const SessionClock& c) { return c.elapsed(now); });
}

bool AppState::session_paused() const {
  return session.session_clock.with([](const SessionClock& c) { return c.session_paused; });
}

}  // namespace vandrel
