#pragma once
// The authenticated request helpers every backend command goes through. Plain blocking calls:
// run them from a task on the runtime's blocking pool, never from the main thread.
//
// Each attaches "Authorization: Bearer <token>" (PUT and POST also "Content-Type:
// application/json" and the body as compact JSON), sends one request on a fresh client and
// turns the answer into a value:
//   - no token: "Not authenticated", nothing sent;
//   - no status received: the client's description (a POST is queued first for the sync
//     loop to replay, and still fails);
//   - 401: local sign-out (token, organisation, stored credentials), then the refusal below;
//   - 2xx: the body parsed as JSON (a bad or empty body fails with the parser's text), with a
//     lone "data" member unwrapped once;
//   - anything else: "API error: <code> <standard phrase>".
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state.hpp"
#include "http/http.hpp"

namespace vandrel::commands {

Result<json> api_get(AppState& state, const std::string& url);
Result<json> api_put(AppState& state, const std::string& url, const json& body);
Result<json> api_post(AppState& state, const std::string& url, const json& body);

// The same with other transfer time-outs (tests use short ones).
Result<json> api_get(AppState& state, const std::string& url, const http::Timeouts& timeouts);
Result<json> api_put(AppState& state, const std::string& url, const json& body, const http::Timeouts& timeouts);
Result<json> api_post(AppState& state, const std::string& url, const json& body, const http::Timeouts& timeouts);

// The backend refused our token: forget it locally. Makes no request; the session, monitoring
// and the realtime client are left running.
void try_refresh_token(AppState& state);

// {"data": X} (exactly that one member) becomes X; every other value is returned unchanged.
json unwrap_data(json value);

}  // namespace vandrel::commands
