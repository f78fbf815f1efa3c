#include "commands/api.hpp"

#include <fmt/format.h>

#include "db/db.hpp"

namespace vandrel::commands {

namespace {

constexpr const char* kNotAuthenticated = "Not authenticated";

enum class Queue { never, on_transport_failure };

Result<json> read_answer(AppState& state, const http::Response& response) {
  if (response.status == 401) try_refresh_token(state);
  if (!response.ok()) return fail(fmt::format("API error: {}", http::status_text(response.status)));
  auto text = response.text();
  if (!text) return fail(text.error());
  auto value = parse_json_limited(*text);
  if (!value) return fail(value.error());
  return unwrap_data(std::move(*value));
}

Result<json> send(AppState& state, const std::string& method, const std::string& url, const json* body,
                  const http::Timeouts& timeouts, Queue queue) {
  const auto auth = state.get_auth_header();
  if (!auth) return fail(kNotAuthenticated);

  http::Request request{.method = method, .url = url, .headers = {{"Authorization", *auth}}, .timeouts = timeouts};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // Compact, keys sorted; never throws on a stray invalid UTF-8 byte.
    request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  auto response = http::perform(request);
  if (!response) {
    // The sync loop replays it later; the command still reports the failure. A store
    // failure changes nothing about this answer.
    if (queue == Queue::on_transport_failure)
      (void)db::queue_request(state.db_path, method, url, request.body, *auth);
    return fail(response.error());
  }
  return read_answer(state, *response);
}

}  // namespace

Result<json> api_get(AppState& state, const std::string& url) { return api_get(state, url, http::Timeouts{}); }
Result<json> api_put(AppState& state, const std::string& url, const json& body) {
  return api_put(state, url, body, http::Timeouts{});
}
Result<json> api_post(AppState& state, const std::string& url, const json& body) {
  return api_post(state, url, body, http::Timeouts{});
}

Result<json> api_get(AppState& state, const std::string& url, const http::Timeouts& timeouts) {
  return send(state, "GET", url, nullptr, timeouts, Queue::never);
}
Result<json> api_put(AppState& state, const std::string& url, const json& body, const http::Timeouts& timeouts) {
  return send(state, "PUT", url, &body, timeouts, Queue::never);
}
Result<json> api_post(AppState& state, const std::string& url, const json& body, const http::Timeouts& timeouts) {
  return send(state, "POST", url, &body, timeouts, Queue::on_transport_failure);
}

void try_refresh_token(AppState& state) {
  state.auth_token.set(std::nullopt);
  state.active_org_id.set(std::nullopt);
  (void)db::clear_auth(state.db_path);
}

json unwrap_data(json value) {
  if (value.is_object() && value.size() == 1 && value.contains("data")) return std::move(value["data"]);
  return value;
}

}  // namespace vandrel::commands
