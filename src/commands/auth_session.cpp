// Sign-out, organisation choice and the realtime start that follows both.
#include <cstdint>

#include "activity/activity.hpp"
#include "commands/auth.hpp"
#include "commands/schedule.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "db/db.hpp"
#include "realtime/realtime.hpp"

namespace vandrel::commands {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto cp = decode_utf8(text, i);
    if (!cp || !is_white_space(*cp)) return false;
  }
  return true;
}

void logout(AppState& state) {
  state.sign_in.auth_token.set(std::nullopt);
  state.sign_in.active_org_id.set(std::nullopt);
  state.session.current_session_id.set(std::nullopt);
  state.session.session_clock.with([](SessionClock& c) { c.end(); });
  // The in-memory sign-out is what counts; a store that cannot be written is not reported.
  (void)db::clear_auth(state.db_path);
  activity::stop_monitoring(state);
  log::info(log::kActivity, "Activity monitoring stopped");
  realtime::stop(*state.realtime_client);
}

Status set_active_org(shell::AppHandle& app, AppState& state, const std::string& org_id) {
  if (state.session.current_session_id.get()) return fail("Stop the current session before switching workspaces.");
  if (is_blank(org_id)) return fail("Empty organization id");
  state.sign_in.active_org_id.set(org_id);
  (void)db::save_auth(state.db_path, "orgId", org_id);
  // Another workspace captures on its own schedule, never on the last one's.
  use_stored_schedule(state, org_id);
  realtime::stop(*state.realtime_client);
  start_realtime_if_ready(app, state);
  return {};
}

void start_realtime_if_ready(shell::AppHandle& app, AppState& state) {
  const auto token = state.sign_in.auth_token.get();
  const auto org = state.sign_in.active_org_id.get();
  if (!token || !org) return;
  realtime::start(state.realtime_client, app, state.api_base_url, *org, *token);
}

}  // namespace vandrel::commands
