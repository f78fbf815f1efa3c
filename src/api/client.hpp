#pragma once
// The authenticated backend client: how every request on the user's behalf is built (headers,
// body) and how its answer is read. Plain blocking calls: run them from a task on the
// runtime's blocking pool, never from the main thread.
//
// The helpers attach "Authorization: Bearer <token>" (PUT and POST also "Content-Type:
// application/json" and the body as compact JSON), send one request on a fresh client and turn
// the answer into a value:
//   - no token: "Not authenticated", nothing sent (local);
//   - no status received, or an answer that is not the backend's (answer.hpp: a redirect, a
//     2xx that is not JSON): a transport failure; a POST (and api_put_or_queue's PUT) is
//     queued first for the sync loop to replay, and still fails with that text (answer_or_queued
//     turns it into the queued answer); one that cannot be queued fails with "Not saved: " and
//     why (local) instead;
//   - 401: local sign-out (token, organisation, stored credentials), then the refusal below;
//   - 2xx: the body parsed as JSON, with a lone "data" member unwrapped once;
//   - 400 and above: "API error: <code> <standard phrase>" (refused, with the status).
// The screenshot upload, the replays and the activity upload build their requests here too,
// but read their answers themselves: none of them signs out on a 401.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "http/http.hpp"

namespace vandrel::api {

inline constexpr std::string_view kNotAuthenticated = "Not authenticated";

// "Authorization" with `auth` when there is one, then, for a JSON body,
// "Content-Type: application/json".
http::Headers headers(const std::optional<std::string>& auth, bool json_body);
// A request carrying `body` as compact JSON with sorted keys (invalid UTF-8 replaced).
http::Request json_request(std::string method, std::string url, const std::optional<std::string>& auth,
                           const json& body, const http::Timeouts& timeouts = {});
// "API error: 404 Not Found", refused with that status.
Error api_error(long status);

Result<json> api_get(AppState& state, const std::string& url);
Result<json> api_put(AppState& state, const std::string& url, const json& body);
Result<json> api_post(AppState& state, const std::string& url, const json& body);

// The same with other transfer time-outs (tests use short ones).
Result<json> api_get(AppState& state, const std::string& url, const http::Timeouts& timeouts);
Result<json> api_put(AppState& state, const std::string& url, const json& body, const http::Timeouts& timeouts);
Result<json> api_post(AppState& state, const std::string& url, const json& body, const http::Timeouts& timeouts);

// For a request the backend may still act on after a long silence (a server that froze and
// goes on later): it is not given up while its connection lives, as one sent again from the
// queue would then reach the backend twice. A connection that is gone ends it (keep-alive).
inline const http::Timeouts kWhileConnected{.low_speed_time = std::chrono::seconds(0),
                                            .keepalive_idle = std::chrono::seconds(15)};

// The same PUT, queued for the replay like a POST when it could not be sent.
Result<json> api_put_or_queue(AppState& state, const std::string& url, const json& body,
                              const http::Timeouts& timeouts = {});
// The same POST, never queued: for a request that must not happen later unseen (a start the
// page rolled back would run on the backend with nobody watching it).
Result<json> api_post_now(AppState& state, const std::string& url, const json& body);

// What a command answers for a request that waits in the queue: {"status":"queued_offline"}.
json queued_answer();
// True for a failure whose request api_post (or api_put_or_queue) queued.
bool was_queued(const Error& error);
// A success stays; a queued request becomes queued_answer(); any other failure stays.
Result<json> answer_or_queued(Result<json> answer);

// The backend refused our token: forget it locally. Makes no request; the session, monitoring
// and the realtime client are left running.
void try_refresh_token(AppState& state);

// {"data": X} (exactly that one member) becomes X; every other value is returned unchanged.
json unwrap_data(json value);

}  // namespace vandrel::api
