#pragma once
// A stand-in for the backend service: HTTP/1.1 and WebSocket on one loopback port.
//
// Start one per test (it binds 127.0.0.1 on a free port), point AppState at base_url(), and
// wait on what it records:
//
//   testing::FakeBackend backend;
//   AppState state(db_path, system_clock(), backend.base_url());
//   state.sign_in.auth_token.set(backend.seed().token);
//   state.sign_in.active_org_id.set(backend.seed().workspaces[0].id);
//   backend.on("GET", "/api/organizations/org-1/projects", Reply::status(404, "Nope"));
//   ... run the code under test ...
//   auto req = backend.wait_for_request("GET", "/api/organizations/org-1/projects");
//   ASSERT_TRUE(req);
//
// Waits take a deadline and return nullopt / false when it passes; never sleep in a test.
//
// Routes it serves by default (seeded, stateful: started sessions, pairings, uploads). Org
// routes are under /api/organizations/{org}; {org} must be a seeded workspace id (else 404)
// and, unless set_require_auth(false), every route marked "auth" needs
// `Authorization: Bearer <token>` with a token this backend knows (else 401).
//
//   method path                               auth body sent by the client           answer
//   POST   /api/desktop/auth/init             -    {"deviceName","os"}                {"authUrl","interval":2,"state"}
//   POST   /api/desktop/auth/poll             -    {"state"}                          first poll of a state: {"status":"pending"};
//                                                                                    later: {"deviceToken","status":"verified"};
//                                                                                    unknown state: {"status":"expired"}
//   GET    /pair?state=…                      -    (the browser page of authUrl)           a short HTML page
//   GET    /api/auth/me                       yes  -                                  {"memberships":[{"organizationId",...}×2],"user"}
//   PUT    /api/auth/preferences              yes  any JSON                           {"data": the body}
//   GET    {org}/settings                     yes  -                                  {"data":{"screenshotIntervalSeconds":720,"screenshotsEnabled":true,...}}
//   GET    {org}/sessions/daily-stats         yes  -                                  {"data":{"totalSeconds",...}}
//   GET    {org}/projects                     yes  -                                  {"data":[project...]}
//   GET    {org}/projects/{project}/tasks     yes  -                                  {"data":[task...]} (404 for an unknown project)
//   GET    {org}/app-activity/summary[?userId=] yes -                                 {"data":{"apps":[],"totalSeconds":0}}
//   GET    {org}/manual-time-requests[?status=] yes -                                 {"data":[request...]}
//   POST   {org}/manual-time-requests         yes  {"date","projectId"?,"reason","requestedSeconds","taskId"?}
//                                                                                    {"data": the stored request}
//   POST   {org}/sessions/start               yes  {"projectId","taskId"?}            {"data":{"id":"sess-N",...}}
//   POST   {org}/sessions/{id}/stop           yes  {}                                 {"data": the session}
//   POST   {org}/sessions/{id}/pause          yes  {}                                 {"data": the session}
//   POST   {org}/sessions/{id}/resume         yes  {}                                 {"data": the session}
//   POST   {org}/sessions/{id}/switch-task    yes  {"projectId","taskId"}             {"data": the session}
//   PUT    {org}/sessions/{id}/notes          yes  {"notes"}                          {"data": the session}
//   POST   {org}/sessions/{id}/discard-interval yes {"fromUnix","toUnix"}            {"data": the session}
//   POST   {org}/sessions/{id}/heartbeat      yes  {"fakeInputDetected","injectedEvents","inputDetectionReasons",
//                                                   "inputRiskScore","keyboardEvents","mouseEvents","status"}
//                                                                                    {"data":{"ok":true,...}}
//          (an unknown session id answers 404)
//   POST   {org}/screenshots/upload-url       yes  {"capturedAt","contentType","filename","sessionId"}
//                                                                                    {"screenshotId","storageKey","uploadUrl"} (no envelope;
//                                                                                    uploadUrl points at this backend's object storage)
//   PUT    /storage/{storageKey}?signature=…  -    PNG bytes, Content-Type image/png  200, empty body; the bytes land in storage_dir()
//                                                                                    (403 for a key this backend did not issue)
//   POST   {org}/screenshots/confirm          yes  {"fileSizeBytes","screenshotId","storageKey"}
//                                                                                    {"data":{"id": screenshotId,...}}
//   POST   {org}/app-activity                 yes  {"items":[segment...]}             {"data":{"accepted": n}}
//   GET    {org}/ws?token=…                   token WebSocket upgrade (refused with 401 for an unknown token)
//
// Any route can be overridden per method and path with on() / once(); every request is
// recorded whatever answered it. WebSocket clients can be fed frames and closed from the test.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "http/http.hpp"

namespace vandrel::testing {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kDefaultWait = 5s;

// Transfer time-outs for tests: a stalled server is given up on within a second or two
// instead of a minute. The speed floor is raised too: curl averages over several seconds, so
// a request's own upload would otherwise keep a stalled POST above 1 byte/s for a while.
inline constexpr http::Timeouts kQuickTimeouts{
    .connect = 2s, .low_speed_time = 1s, .low_speed_bytes = 1000};

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;    // target without the query
  std::string query;   // after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;                                          // raw bytes

  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  // The body as JSON; null when it does not parse.
  json json_body() const;
  // A query value by name (not decoded), when present.
  std::optional<std::string> query_value(std::string_view name) const;
};

// How the backend answers one request.
struct Reply {
  enum class Kind {
    respond,              // status line, headers, body
    truncate,             // announces the full length, sends only the first `sent_bytes`, then closes
    trickle,              // as truncate, but then holds the connection open without another byte
    stall,                // reads the request, never answers (until the client gives up or shutdown)
    close_before_status,  // reads the request and closes the connection without a byte
  };
  Kind kind = Kind::respond;
  unsigned status = 200;
  std::string reason;  // empty: the standard phrase
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t sent_bytes = 0;           // truncate and trickle only
  std::chrono::milliseconds delay{0};   // before answering

  static Reply json_body(unsigned status, const json& body);
  static Reply ok(const json& body) { return json_body(200, body); }
  // 200 with {"data": value}.
  static Reply data(const json& value);
  // A bare status with an optional custom reason phrase and raw body.
  static Reply status_only(unsigned status, std::string reason = {}, std::string body = {});
  static Reply text(unsigned status, std::string body, std::string content_type = "text/plain");
  static Reply truncated(unsigned status, std::string full_body, std::size_t sent_bytes);
  static Reply trickled(unsigned status, std::string full_body, std::size_t sent_bytes);
  static Reply stall();
  static Reply close_before_status();
  // What a network in the way answers instead of the backend: a hotel's or airport's sign-in
  // page (200, HTML), a redirect to it (302 with Location), a gateway's error page (502 HTML).
  static Reply portal_page();
  static Reply redirect(std::string location, unsigned status = 302);
  static Reply gateway_page(unsigned status = 502);
  // A busy answer naming its wait: 429 or 503 with Retry-After (seconds, or an HTTP date).
  static Reply busy(unsigned status, std::string retry_after);
  Reply with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  Reply after(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// What a WebSocket upgrade request gets.
enum class WsMode {
  accept,            // handshake, then read frames and answer pings
  refuse,            // answer `ws_refuse_status` instead of 101
  accept_and_close,  // handshake, then a close frame right away
  accept_silent,     // handshake, then neither read nor write (pings go unanswered)
  stall,             // reads the upgrade request and never answers it (a frozen server)
};

// Something that happened on a WebSocket connection, as seen by the backend.
struct WsEvent {
  enum class Kind { connected, text, binary, ping, pong, close, disconnected };
  Kind kind;
  int connection = 0;     // ids count from 1 in connect order
  std::string data;       // frame payload; for connected: the request target; for close: the reason
  int close_code = 0;     // close only; 0 when the frame had no code
};

// The seeded account and its data.
struct SeedTask {
  std::string id;
  std::string name;
};
struct SeedProject {
  std::string id;
  std::string name;
  std::vector<SeedTask> tasks;
};
struct SeedWorkspace {
  std::string id;
  std::string name;
  std::vector<SeedProject> projects;
};
struct SeedData {
  std::string user_id;
  std::string email;
  std::string name;
  std::string token;  // accepted as "Bearer <token>" and as the realtime query token
  std::vector<SeedWorkspace> workspaces;
};

// One stored object of the storage PUT.
struct StoredObject {
  std::string key;
  std::string content_type;
  std::string bytes;
  std::filesystem::path file;
};

struct FakeBackendOptions {
  std::uint16_t port = 0;             // 0: a free port
  std::filesystem::path storage_dir;  // empty: a fresh temporary folder, removed at shutdown
  bool log_requests = false;          // one line per request on standard error (the standalone program)
};

class FakeBackend {
 public:
  explicit FakeBackend(FakeBackendOptions options = {});
  ~FakeBackend();  // closes every connection and joins its thread
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>", no trailing slash
  // base_url() + "/api/organizations/" + org + path.
  std::string org_url(std::string_view org, std::string_view path = {}) const;

  const SeedData& seed() const;
  const std::filesystem::path& storage_dir() const;

  // --- answers -----------------------------------------------------------------------------
  // Persistent override for one method ("*" for any) and exact path (no query).
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Handler handler);
  // One-shot overrides, used in order before any persistent one.
  void once(std::string method, std::string path, Reply reply);
  // Drops every override (the seeded routes answer again).
  void clear_overrides();
  // Every HTTP request, whatever its method and path, gets this reply while it is set (a
  // captive portal or a proxy in the way); nothing: the routes answer again. Still recorded.
  void answer_everything(std::optional<Reply> reply);
  // When off, "auth" routes accept a missing or unknown token.
  void set_require_auth(bool require);
  // Accepts this token as well as the seeded one.
  void add_token(std::string token);
  // The upload-url answer and the storage path: the address a given storage key is PUT to.
  std::string upload_url_for(std::string_view storage_key) const;

  // --- recorded requests ---------------------------------------------------------------------
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Requests for one method and path (query ignored).
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  // Waits until a recorded request (from the start, not only new ones) satisfies pred.
  std::optional<RecordedRequest> wait_for_request(const std::function<bool(const RecordedRequest&)>& pred,
                                                  std::chrono::milliseconds deadline = kDefaultWait) const;
  std::optional<RecordedRequest> wait_for_request(std::string_view method, std::string_view path,
                                                  std::chrono::milliseconds deadline = kDefaultWait) const;
  // Waits until at least n requests have been recorded in total.
  bool wait_for_request_count(std::size_t n, std::chrono::milliseconds deadline = kDefaultWait) const;
  void clear_requests();

  // --- object storage ------------------------------------------------------------------------
  std::vector<StoredObject> stored_objects() const;

  // --- WebSocket -----------------------------------------------------------------------------
  void set_ws_mode(WsMode mode, unsigned refuse_status = 401);
  // Upgrades carrying this realtime token get `mode` (refuse answers 503) instead of the mode
  // above; nothing: the mode above again. Open connections of the token follow at once: refuse
  // drops them, stall and accept_silent make them silent. Safe to call from a handler.
  void set_ws_mode_for_token(std::string token, std::optional<WsMode> mode);
  // Frames to connected clients; connection 0 means every open connection.
  void ws_push_text(std::string text, int connection = 0);
  void ws_push_binary(std::string bytes, int connection = 0);
  void ws_push_ping(std::string payload, int connection = 0);
  void ws_close(int code = 1000, std::string reason = {}, int connection = 0);
  // Stops reading and writing on the connection(s): the socket stays open, nothing moves.
  void ws_go_silent(int connection = 0);
  // Drops the TCP connection(s) without a close frame.
  void ws_drop(int connection = 0);

  std::vector<WsEvent> ws_events() const;
  int ws_open_connections() const;
  std::optional<WsEvent> wait_for_ws_event(const std::function<bool(const WsEvent&)>& pred,
                                           std::chrono::milliseconds deadline = kDefaultWait) const;
  // The k-th (1-based) event of that kind, e.g. the 2nd connection.
  std::optional<WsEvent> wait_for_ws(WsEvent::Kind kind, std::size_t k = 1,
                                     std::chrono::milliseconds deadline = kDefaultWait) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback port that refuses connections for as long as this object lives: bound but not
// listening, so no other test can take it over meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace vandrel::testing
