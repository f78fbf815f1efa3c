// The request helpers against the fake backend, with a real store and the session's keyring.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <random>

#include "api/client.hpp"
#include "db/db.hpp"
#include "db_test_support.hpp"
#include "realtime/realtime.hpp"
#include "support/fake_backend.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::api {
namespace {

using testing::ClosedPort;
using testing::FakeBackend;
using testing::Reply;
using testing::WsEvent;

constexpr http::Timeouts kQuick = testing::kQuickTimeouts;

enum class Method { get, put, post };
constexpr Method kMethods[] = {Method::get, Method::put, Method::post};
const char* name_of(Method m) { return m == Method::get ? "GET" : m == Method::put ? "PUT" : "POST"; }

const json kBody = {{"zeta", "last"}, {"alpha", json::array({1, {{"b", 2}, {"a", true}}})}};
constexpr const char* kBodyText = R"({"alpha":[1,{"a":true,"b":2}],"zeta":"last"})";

class ApiHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = (dir_ / "vandrel.db").string();
    ASSERT_TRUE(db::init_db(db_path_));
    state_ = make_state(backend_.base_url());
  }

  void TearDown() override {
    (void)db::clear_auth(db_path_);
    if (auto rows = db::get_pending_requests(db_path_))
      for (const auto& r : *rows) (void)db::remove_request(db_path_, r.id);
  }

  // Signed in with the seeded token and organisation, in memory and in the store.
  std::unique_ptr<AppState> make_state(const std::string& base) {
    auto state = std::make_unique<AppState>(db_path_, system_clock(), base);
    state->sign_in.auth_token.set(backend_.seed().token);
    state->sign_in.active_org_id.set("org-1");
    EXPECT_TRUE(db::save_auth(db_path_, "token", backend_.seed().token));
    EXPECT_TRUE(db::save_auth(db_path_, "orgId", "org-1"));
    return state;
  }

  Result<json> call(Method m, AppState& state, const std::string& url) {
    switch (m) {
      case Method::get: return api_get(state, url, kQuick);
      case Method::put: return api_put(state, url, kBody, kQuick);
      case Method::post: return api_post(state, url, kBody, kQuick);
    }
    return fail("unreachable");
  }
  Result<json> call(Method m, const std::string& path) { return call(m, *state_, backend_.base_url() + path); }

  std::vector<db::PendingRequest> queued() {
    auto rows = db::get_pending_requests(db_path_);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<db::PendingRequest>{};
  }

  std::optional<std::string> stored(const std::string& key) {
    auto v = db::get_auth(db_path_, key);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : std::nullopt;
  }

  FakeBackend backend_;
  testing::TempDir tmp_{"vandrel-api"};
  const std::filesystem::path dir_ = tmp_.path();
  std::string db_path_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ApiHelpers, RequestsCarryTheTokenAndTheCompactSortedBody) {
  backend_.on("*", "/api/echo", Reply::ok({{"ok", true}}));
  for (Method m : kMethods) {
    SCOPED_TRACE(name_of(m));
    backend_.clear_requests();
    ASSERT_TRUE(call(m, "/api/echo"));
    const auto reqs = backend_.requests_to(name_of(m), "/api/echo");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + backend_.seed().token);
    if (m == Method::get) {
      EXPECT_FALSE(reqs[0].has_header("Content-Type"));
      EXPECT_TRUE(reqs[0].body.empty());
    } else {
      EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
      EXPECT_EQ(reqs[0].body, kBodyText);
    }
  }
}

TEST_F(ApiHelpers, SuccessIsUnwrappedOnceAtTheTopOnly) {
  const std::pair<const char*, json> cases[] = {
      {R"({"data":[1,2]})", json::array({1, 2})},
      {R"({"data":null})", nullptr},
      {R"({"data":{"data":1}})", {{"data", 1}}},
      {R"({"data":"text"})", "text"},
      {R"({"data":1,"meta":{}})", {{"data", 1}, {"meta", json::object()}}},
      {R"({"result":1})", {{"result", 1}}},
      {R"({})", json::object()},
      {R"([{"data":1}])", json::array({{{"data", 1}}})},
      {"null", nullptr},
      {"false", false},
  };
  for (Method m : kMethods)
    for (const auto& [body, expected] : cases) {
      SCOPED_TRACE(std::string(name_of(m)) + " " + body);
      backend_.on("*", "/api/answer", Reply::text(201, body, "application/json"));
      auto r = call(m, "/api/answer");
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, expected);
    }
  EXPECT_TRUE(queued().empty());
}

// Answers that came from the backend but cannot be read fail as such, and are never queued.
TEST_F(ApiHelpers, UnreadableAnswersOfTheBackendFailAndAreNotQueued) {
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
  };
  const Case cases[] = {
      {"204", Reply::status_only(204), "The server sent an empty answer"},
      {"cut short", Reply::truncated(200, R"({"data":{"id":"abc"}})", 6), curl_easy_strerror(CURLE_PARTIAL_FILE)},
  };
  for (Method m : kMethods)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(m)) + " " + c.name);
      backend_.on("*", "/api/bad", c.reply);
      auto r = call(m, "/api/bad");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.expected);
      EXPECT_EQ(r.error().kind(), ErrorKind::bad_answer);
    }
  EXPECT_TRUE(queued().empty()) << "an answer of the backend is never queued";
  EXPECT_TRUE(state_->sign_in.auth_token.get());
}

// Something in the way answers in the backend's place (a sign-in page, a redirect to one, a
// body that is not the API's JSON): that request never reached the backend. A POST is queued
// as on an outage and fails with the same kind of answer; the parser's text is never shown.
TEST_F(ApiHelpers, AnswersThatAreNotTheBackendsAreTransportFailuresAndThePostIsQueued) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    const char* name;
    Reply reply;
    long status;
  };
  const Case cases[] = {
      {"sign-in page", Reply::portal_page(), 200},
      {"redirect to it", Reply::redirect("http://portal.example/login"), 302},
      {"307", Reply::redirect("http://portal.example/login", 307), 307},
      {"empty 200", Reply::status_only(200), 200},
      {"text", Reply::text(201, "<html>oops</html>"), 201},
      {"too deep", Reply::text(200, deep), 200},
  };
  std::size_t posts = 0;
  for (Method m : kMethods)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(m)) + " " + c.name);
      backend_.on("*", "/api/elsewhere", c.reply);
      auto r = call(m, "/api/elsewhere");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::transport);
      EXPECT_EQ(r.error().status(), c.status);
      EXPECT_TRUE(r.error().text().starts_with("Could not reach the server: ")) << r.error();
      EXPECT_EQ(r.error().text().find("json"), std::string::npos) << r.error();
      EXPECT_EQ(r.error().text().find("parse"), std::string::npos) << r.error();
      if (m == Method::post) ++posts;
      const auto rows = queued();
      ASSERT_EQ(rows.size(), posts);
      if (m == Method::post) {
        EXPECT_EQ(rows.back().url, backend_.base_url() + "/api/elsewhere");
        EXPECT_EQ(rows.back().payload, kBodyText);
        EXPECT_EQ(rows.back().retry_count, 0);
      }
    }
  EXPECT_EQ(posts, std::size(cases));
  EXPECT_TRUE(state_->sign_in.auth_token.get());
}

// A POST that can neither go out nor be kept says why instead of the queued answer.
TEST_F(ApiHelpers, PostThatCannotBeQueuedSaysWhyItIsNotSaved) {
  dbtest::Raw(db_path_).exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON pending_requests BEGIN SELECT RAISE(ABORT, 'no room'); END");
  ClosedPort down;
  auto offline = make_state(down.base_url());
  auto r = api_post(*offline, down.base_url() + "/api/x", kBody, kQuick);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Not saved: no room");
  EXPECT_EQ(r.error().kind(), ErrorKind::local);
  backend_.answer_everything(Reply::portal_page());
  r = call(Method::post, "/api/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Not saved: no room");
  EXPECT_TRUE(queued().empty());
  // The store's folder is gone.
  AppState nowhere((dir_ / "gone" / "vandrel.db").string(), system_clock(), down.base_url());
  nowhere.sign_in.auth_token.set(backend_.seed().token);
  r = api_post(nowhere, down.base_url() + "/api/x", kBody, kQuick);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Not saved: the local store cannot be opened");
}

TEST_F(ApiHelpers, RefusalsUseTheStandardPhraseNotTheServers) {
  struct Case {
    unsigned status;
    const char* server_phrase;
    const char* expected;
  };
  const Case cases[] = {
      {404, "Nothing Here At All", "API error: 404 Not Found"},
      {599, "Network Read Timeout", "API error: 599 <unknown status code>"},
      {500, "Oops", "API error: 500 Internal Server Error"},
      {400, "", "API error: 400 Bad Request"},
      {403, "Go Away", "API error: 403 Forbidden"},
      {407, "Proxy Authentication Required", "API error: 407 Proxy Authentication Required"},
      {429, "Slow Down", "API error: 429 Too Many Requests"},
  };
  for (Method m : kMethods)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(m)) + " " + std::to_string(c.status));
      backend_.on("*", "/api/refused", Reply::status_only(c.status, c.server_phrase, R"({"error":"no"})"));
      auto r = call(m, "/api/refused");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.expected);
      EXPECT_EQ(r.error().kind(), ErrorKind::refused);
      EXPECT_EQ(r.error().status(), static_cast<long>(c.status));
    }
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(state_->sign_in.auth_token.get(), backend_.seed().token);
  EXPECT_EQ(stored("orgId"), "org-1");
}

TEST_F(ApiHelpers, UnauthorizedSignsOutLocallyAndLeavesTheSessionRunning) {
  backend_.on("*", "/api/expired", Reply::status_only(401, "Token Expired"));
  for (Method m : kMethods) {
    SCOPED_TRACE(name_of(m));
    state_ = make_state(backend_.base_url());
    state_->session.current_session_id.set("sess-9");
    state_->session.session_clock.with([](SessionClock& c) { c.session_started_at = 1000; });
    state_->activity.monitoring_active = true;

    auto r = call(m, "/api/expired");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "API error: 401 Unauthorized");
    EXPECT_FALSE(state_->sign_in.auth_token.get());
    EXPECT_FALSE(state_->sign_in.active_org_id.get());
    EXPECT_FALSE(stored("token"));
    EXPECT_FALSE(stored("orgId"));
    EXPECT_EQ(state_->session.current_session_id.get(), "sess-9");
    EXPECT_EQ(state_->session.session_clock.get().session_started_at, 1000u);
    EXPECT_TRUE(state_->activity.monitoring_active.load());

    // Exactly one request: the sign-out yields nothing to retry with.
    EXPECT_EQ(backend_.requests_to(name_of(m), "/api/expired").size(), 1u);
    backend_.clear_requests();
    auto next = call(m, "/api/expired");
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().text(), "Not authenticated");
    EXPECT_EQ(backend_.request_count(), 0u);
  }
  EXPECT_TRUE(queued().empty());
}

TEST_F(ApiHelpers, UnauthorizedKeepsTheRealtimeConnection) {
  testing::RecordingApp app(dir_);
  realtime::start(state_->realtime_client, app, backend_.base_url(), "org-1", backend_.seed().token);
  ASSERT_TRUE(backend_.wait_for_ws(WsEvent::Kind::connected));
  auto client = state_->realtime_client->client;
  ASSERT_TRUE(client);

  backend_.on("GET", "/api/expired", Reply::status_only(401));
  ASSERT_FALSE(call(Method::get, "/api/expired"));
  EXPECT_FALSE(state_->sign_in.auth_token.get());
  EXPECT_EQ(state_->realtime_client->client, client);
  EXPECT_TRUE(client->send(json{{"type", "still-here"}}));
  const auto text = backend_.wait_for_ws(WsEvent::Kind::text);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->data, R"({"type":"still-here"})");
  EXPECT_EQ(backend_.ws_open_connections(), 1);

  client.reset();  // the slot held the only other reference
  realtime::stop(*state_->realtime_client);
  EXPECT_TRUE(backend_.wait_for_ws(WsEvent::Kind::close)) << "the loop closes once its queue is gone";
}

TEST_F(ApiHelpers, TransportFailuresQueueOnlyThePostAndStillFail) {
  ClosedPort closed;
  struct Case {
    const char* name;
    std::string base;
    std::optional<Reply> reply;
    CURLcode expected;
    std::vector<Method> methods;
  };
  const std::vector<Method> all(std::begin(kMethods), std::end(kMethods));
  const Case cases[] = {
      {"refused", closed.base_url(), std::nullopt, CURLE_COULDNT_CONNECT, all},
      {"closed before the status", backend_.base_url(), Reply::close_before_status(), CURLE_GOT_NOTHING, all},
      // A few seconds each, so only the method whose outcome differs.
      {"stalled", backend_.base_url(), Reply::stall(), CURLE_OPERATION_TIMEDOUT, {Method::post}},
  };
  for (const auto& c : cases) {
    if (c.reply) backend_.on("*", "/api/organizations/org-1/sessions/start", *c.reply);
    auto state = make_state(c.base);
    const std::string url = *state->get_org_url("/sessions/start");
    for (Method m : c.methods) {
      SCOPED_TRACE(std::string(name_of(m)) + " " + c.name);
      auto r = call(m, *state, url);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), curl_easy_strerror(c.expected));
      EXPECT_EQ(r.error().kind(), ErrorKind::transport);
    }
    const auto rows = queued();
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].method, "POST");
    EXPECT_EQ(rows[0].url, url);
    EXPECT_EQ(rows[0].payload, kBodyText);
    EXPECT_EQ(rows[0].auth_header, "Bearer " + backend_.seed().token);
    EXPECT_EQ(rows[0].retry_count, 0);
    EXPECT_EQ(state->sign_in.auth_token.get(), backend_.seed().token)
        << "a failure to reach the backend signs nobody out";
    ASSERT_TRUE(db::remove_request(db_path_, rows[0].id));
  }
}

TEST_F(ApiHelpers, WithoutATokenNothingIsSentOrQueued) {
  state_->sign_in.auth_token.set(std::nullopt);
  for (Method m : kMethods) {
    SCOPED_TRACE(name_of(m));
    auto r = call(m, "/api/auth/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Not authenticated");
    EXPECT_EQ(r.error().kind(), ErrorKind::local);
  }
  EXPECT_EQ(backend_.request_count(), 0u);
  EXPECT_TRUE(queued().empty());
}

TEST_F(ApiHelpers, AnOrganisationIdCannotRedirectTheRequest) {
  backend_.on("GET", "/api/auth/me", Reply::ok({{"leaked", true}}));
  for (const char* id : {"../../auth/me", "..", ".", "a/b", "x?y#z", "%2e%2e"}) {
    SCOPED_TRACE(id);
    backend_.clear_requests();
    state_->sign_in.auth_token.set(backend_.seed().token);
    state_->sign_in.active_org_id.set(id);
    auto r = api_get(*state_, *state_->get_org_url("/projects"), kQuick);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "API error: 404 Not Found");
    const auto reqs = backend_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/organizations/" + percent_encode_component(id) + "/projects");
  }
}

}  // namespace
}  // namespace vandrel::api
