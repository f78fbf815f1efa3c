#include "api/client.hpp"

#include "api/answer.hpp"
#include "db/db.hpp"

namespace vandrel::api {

namespace {

enum class Queue { never, on_transport_failure };

Result<json> read_answer(AppState& state, const http::Response& response) {
  if (response.status == 401) try_refresh_token(state);
  auto value = backend_answer(response, Expect::json);
  if (!value) return fail(std::move(value.error()));
  return unwrap_data(std::move(*value));
}

Result<json> send(AppState& state, const std::string& method, const std::string& url, const json* body,
                  const http::Timeouts& timeouts, Queue queue) {
  const auto auth = state.get_auth_header();
  if (!auth) return fail(std::string(kNotAuthenticated));

  http::Request request = body ? json_request(method, url, auth, *body, timeouts)
                               : http::Request{.method = method, .url = url, .headers = headers(auth, false),
                                               .timeouts = timeouts};
  auto response = http::perform(request);
  Result<json> answer = response ? read_answer(state, *response) : fail(std::move(response.error()));
  if (!answer && answer.error().kind() == ErrorKind::transport && queue == Queue::on_transport_failure) {
    // The sync loop replays it later; the command still reports the failure, unless the
    // request could not be kept: then it is lost unless the user tries again, so say why.
    if (auto queued = db::queue_request(state.db_path, method, url, request.body, *auth); !queued)
      return fail(not_saved(queued.error()));
  }
  return answer;
}

}  // namespace

http::Headers headers(const std::optional<std::string>& auth, bool json_body) {
  http::Headers out;
  if (auth) out.emplace_back("Authorization", *auth);
  if (json_body) out.emplace_back("Content-Type", "application/json");
  return out;
}

http::Request json_request(std::string method, std::string url, const std::optional<std::string>& auth,
                           const json& body, const http::Timeouts& timeouts) {
  return {.method = std::move(method),
          .url = std::move(url),
          .headers = headers(auth, true),
          .body = dump_for_page(body),
          .timeouts = timeouts};
}

Error api_error(long status) { return Error(ErrorKind::refused, "API error: " + http::status_text(status), status); }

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

Result<json> api_put_or_queue(AppState& state, const std::string& url, const json& body,
                              const http::Timeouts& timeouts) {
  return send(state, "PUT", url, &body, timeouts, Queue::on_transport_failure);
}
Result<json> api_post_now(AppState& state, const std::string& url, const json& body) {
  return send(state, "POST", url, &body, http::Timeouts{}, Queue::never);
}

json queued_answer() { return json{{"status", "queued_offline"}}; }

// send() turns a request it could not keep into a local "Not saved" failure, so a transport
// failure that comes back from a queueing helper is one that waits in the queue.
bool was_queued(const Error& error) { return error.kind() == ErrorKind::transport; }

Result<json> answer_or_queued(Result<json> answer) {
  if (!answer && was_queued(answer.error())) return queued_answer();
  return answer;
}

void try_refresh_token(AppState& state) {
  state.sign_in.auth_token.set(std::nullopt);
  state.sign_in.active_org_id.set(std::nullopt);
  (void)db::clear_auth(state.db_path);
}

json unwrap_data(json value) {
  if (value.is_object() && value.size() == 1 && value.contains("data")) return std::move(value["data"]);
  return value;
}

}  // namespace vandrel::api
