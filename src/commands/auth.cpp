// Device pairing: start a pairing, poll it, and on a verified sign-in adopt the token, the
// profile's first workspace and the realtime channel.
#include "commands/auth.hpp"

#include <utility>

#include "activity/activity.hpp"
#include "api/client.hpp"
#include "commands/rows.hpp"
#include "commands/schedule.hpp"
#include "db/db.hpp"
#include "http/http.hpp"

namespace vandrel::commands {
namespace {

constexpr std::uint32_t kDefaultPollInterval = 2;
constexpr const char* kCannotStoreSignIn =
    "Cannot store the sign-in: the system keyring is locked or not running";

// The body as text for an error message: unreadable counts as empty, invalid UTF-8 is replaced.
std::string body_text(const http::Response& response) {
  return with_invalid_utf8_replaced(response.text_or_empty());
}

Result<json> json_body(const http::Response& response) {
  auto text = response.text();
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_json_limited(*text);
}

std::string text_or_empty(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A pairing request: JSON body, no Authorization.
Result<http::Response> post_pairing(const AppState& state, std::string_view path, const json& body) {
  http::Request request;
  request.method = "POST";
  request.url = state.api_base_url + std::string(path);
  request.headers = api::headers(std::nullopt, true);
  request.body = dump_for_page(body);
  return http::perform(request);
}

Result<http::Response> get_profile(const AppState& state, const std::string& token) {
  http::Request request;
  request.method = "GET";
  request.url = state.api_base_url + "/api/auth/me";
  request.headers = api::headers("Bearer " + token, false);
  return http::perform(request);
}

// The profile's parts the page gets back, copied as they are.
SyncResponse read_profile(const json& profile) {
  SyncResponse sync{nullptr, {}};
  if (!profile.is_object()) return sync;
  if (const auto user = profile.find("user"); user != profile.end()) sync.user = *user;
  if (const auto list = profile.find("memberships"); list != profile.end() && list->is_array())
    sync.memberships.assign(list->begin(), list->end());
  return sync;
}

std::optional<std::string> first_organization(const SyncResponse& sync) {
  if (sync.memberships.empty()) return std::nullopt;
  const json& first = sync.memberships.front();
  if (!first.is_object()) return std::nullopt;
  const auto it = first.find("organizationId");
  if (it == first.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ordered_json to_json(const DesktopAuthInit& init) {
  ordered_json out = ordered_json::object();
  out["state"] = init.state;
  out["authUrl"] = init.auth_url;
  out["interval"] = init.interval;
  return out;
}

ordered_json to_json(const SyncResponse& sync) {
  ordered_json out = ordered_json::object();
  out["user"] = ordered_json(sync.user);
  ordered_json list = ordered_json::array();
  for (const auto& m : sync.memberships) list.push_back(ordered_json(m));
  out["memberships"] = std::move(list);
  return out;
}

DesktopAuthInit parse_pairing_init(const json& answer) {
  DesktopAuthInit init{text_or_empty(answer, "state"), text_or_empty(answer, "authUrl"), kDefaultPollInterval};
  if (answer.is_object()) {
    const auto it = answer.find("interval");
    if (it != answer.end() && it->is_number_unsigned())
      init.interval = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  return init;
}

Result<DesktopAuthInit> desktop_auth_init(AppState& state, const std::optional<std::string>& device_name,
                                          const std::optional<std::string>& os) {
  const json body = {{"deviceName", device_name.value_or("")}, {"os", os.value_or(kDefaultPairingOs)}};
  auto response = post_pairing(state, "/api/desktop/auth/init", body);
  if (!response) return std::unexpected(std::move(response.error()));
  if (!response->ok()) return fail("Pairing init failed: " + body_text(*response));
  auto answer = json_body(*response);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return parse_pairing_init(*answer);
}

Result<std::optional<SyncResponse>> desktop_auth_poll(shell::AppHandle& app, AppState& state,
                                                      const std::string& pairing_state) {
  auto response = post_pairing(state, "/api/desktop/auth/poll", json{{"state", pairing_state}});
  if (!response) return std::unexpected(std::move(response.error()));
  if (!response->ok()) return fail("Poll failed: " + body_text(*response));
  auto answer = json_body(*response);
  if (!answer) return std::unexpected(std::move(answer.error()));

  const std::string status = text_or_empty(*answer, "status");
  if (status == "expired") return fail("Sign-in window expired \u2014 please try again.");
  if (status != "verified") return std::optional<SyncResponse>();
  const auto token_it = answer->find("deviceToken");
  if (token_it == answer->end() || !token_it->is_string()) return fail("Server returned no device token");
  const std::string token = token_it->get<std::string>();

  // A sign-in the keyring cannot keep would be gone at the next start, and every request that
  // failed meanwhile could not be queued: refuse it while the page can still offer it again.
  if (!db::save_auth(state.db_path, "token", token)) return fail(kCannotStoreSignIn);
  // From here on the device is signed in, even when the profile cannot be loaded.
  state.sign_in.auth_token.set(token);
  activity::start_monitoring(state);

  auto profile_response = get_profile(state, token);
  if (!profile_response) return std::unexpected(std::move(profile_response.error()));
  if (!profile_response->ok()) return fail("Could not load profile after sign-in");
  auto profile = json_body(*profile_response);
  if (!profile) return std::unexpected(std::move(profile.error()));

  SyncResponse sync = read_profile(*profile);
  if (auto org = first_organization(sync)) {
    state.sign_in.active_org_id.set(*org);
    (void)db::save_auth(state.db_path, "orgId", *org);
    use_stored_schedule(state, *org);
  }
  start_realtime_if_ready(app, state);
  return std::optional<SyncResponse>(std::move(sync));
}

std::vector<dispatch::Row> auth_rows() {
  using dispatch::ArgType;
  using dispatch::Context;
  using dispatch::Mode;
  return {
      {"desktop_auth_init", Mode::async, false, true,
       {{"deviceName", ArgType::optional_text}, {"os", ArgType::optional_text}},
       [](Context& ctx) -> Result<std::string> {
         auto init = desktop_auth_init(*ctx.state, ctx.args.opt_text("deviceName"), ctx.args.opt_text("os"));
         if (!init) return std::unexpected(std::move(init.error()));
         return dispatch::answer(to_json(*init));
       }},
      {"desktop_auth_poll", Mode::async, true, true, {{"pairingState", ArgType::text}},
       [](Context& ctx) -> Result<std::string> {
         auto sync = desktop_auth_poll(*ctx.app, *ctx.state, ctx.args.text("pairingState"));
         if (!sync) return std::unexpected(std::move(sync.error()));
         if (!*sync) return dispatch::answer(json(nullptr));
         return dispatch::answer(to_json(**sync));
       }},
      {"logout", Mode::async, false, true, {},
       [](Context& ctx) -> Result<std::string> {
         logout(*ctx.state);
         return dispatch::answer(json(nullptr));
       }},
      {"set_active_org", Mode::sync, true, true, {{"orgId", ArgType::text}},
       [](Context& ctx) -> Result<std::string> {
         auto done = set_active_org(*ctx.app, *ctx.state, ctx.args.text("orgId"));
         if (!done) return std::unexpected(std::move(done.error()));
         return dispatch::answer(json(nullptr));
       }},
  };
}

}  // namespace vandrel::commands
