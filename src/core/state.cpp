#include "core/state.hpp"

namespace vandrel {

AppState::AppState(std::string db_path_, const Clock& clock, std::string api_base_url_)
    : api_base_url(std::move(api_base_url_)),
      db_path(std::move(db_path_)),
      launched_at_unix(static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.unix_seconds()))) {}

std::optional<std::string> AppState::get_org_url(std::string_view path) const {
  return active_org_id.with([&](const std::optional<std::string>& id) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    std::string url = api_base_url;
    url += "/api/organizations/";
    url += percent_encode_component(*id);
    url += path;
    return url;
  });
}

std::optional<std::string> AppState::get_auth_header() const {
  return auth_token.with([](const std::optional<std::string>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    return "Bearer " + *t;
  });
}

std::uint64_t AppState::session_elapsed(std::int64_t now_unix) const {
  const std::uint64_t start = session_started_at.load();
  if (start == 0) return 0;
  const std::uint64_t now = now_unix < 0 ? start : static_cast<std::uint64_t>(now_unix);
  if (now < start) return 0;
  const auto floored = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  const std::uint64_t paused_total = paused_total_secs.load();
  const std::uint64_t paused = paused_at.load();
  std::uint64_t elapsed = floored(now - start, paused_total);
  if (paused != 0 && paused < now) elapsed = floored(elapsed, now - paused);
  return elapsed;
}

}  // namespace vandrel
