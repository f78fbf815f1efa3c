#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "auth_support.hpp"
#include "commands/auth.hpp"
#include "commands/rows.hpp"
#include "core/log.hpp"
#include "realtime/realtime.hpp"
#include "support/log_capture.hpp"

namespace vandrel::commands {
namespace {

using testing::BackendFixture;
using testing::Reply;
using testing::WsEvent;
using namespace std::chrono_literals;

constexpr const char* kInit = "/api/desktop/auth/init";
constexpr const char* kPoll = "/api/desktop/auth/poll";
constexpr const char* kMe = "/api/auth/me";

bool has_client(const AppState& state) {
  std::lock_guard lock(state.realtime_client->mutex);
  return state.realtime_client->client != nullptr;
}

class Pairing : public BackendFixture {
 protected:
  Result<std::optional<SyncResponse>> poll(const std::string& pairing_state) {
    return desktop_auth_poll(app, *state, pairing_state);
  }
  // Nothing of a sign-in has happened.
  void expect_signed_out() {
    EXPECT_FALSE(state->sign_in.auth_token.get());
    EXPECT_FALSE(state->sign_in.active_org_id.get());
    EXPECT_FALSE(state->activity.monitoring_active.load());
    EXPECT_EQ(db::get_auth(db_path(), "token").value_or(std::optional<std::string>("store error")), std::nullopt);
    EXPECT_FALSE(has_client(*state));
  }
};

TEST_F(Pairing, InitPendingVerifiedSignsInAndConnectsTheFirstWorkspace) {
  auto init = desktop_auth_init(*state, std::nullopt, std::nullopt);
  ASSERT_TRUE(init) << init.error();
  EXPECT_FALSE(init->state.empty());
  EXPECT_FALSE(init->auth_url.empty());
  EXPECT_EQ(init->interval, 2u);

  auto sent = backend.wait_for_request("POST", kInit);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->json_body(), (json{{"deviceName", ""}, {"os", "linux"}}));
  EXPECT_EQ(sent->header("Content-Type"), "application/json");
  EXPECT_FALSE(sent->has_header("Authorization"));

  auto pending = poll(init->state);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_FALSE(*pending);
  EXPECT_FALSE(state->sign_in.auth_token.get());

  auto verified = poll(init->state);
  ASSERT_TRUE(verified) << verified.error();
  ASSERT_TRUE(*verified);
  const auto token = state->sign_in.auth_token.get();
  ASSERT_TRUE(token);

  // The poll carried only the pairing state; the profile request only the new token.
  const auto polls = backend.requests_to("POST", kPoll);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1].json_body(), (json{{"state", init->state}}));
  EXPECT_FALSE(polls[1].has_header("Authorization"));
  const auto me = backend.requests_to("GET", kMe);
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), "Bearer " + *token);
  EXPECT_FALSE(me[0].has_header("Content-Type"));

  // The token lives in the keyring, never in the store file.
  EXPECT_EQ(db::get_auth(db_path(), "token").value_or(std::nullopt), token);
  EXPECT_EQ(testing::store_bytes(db_path()).find(*token), std::string::npos);

  ASSERT_GE((*verified)->memberships.size(), 1u);
  const std::string first_org = (*verified)->memberships[0].at("organizationId").get<std::string>();
  EXPECT_EQ(state->sign_in.active_org_id.get(), first_org);
  EXPECT_EQ(db::get_auth(db_path(), "orgId").value_or(std::nullopt), first_org);
  EXPECT_TRUE(state->activity.monitoring_active.load());
  EXPECT_TRUE((*verified)->user.is_object());

  auto connected = backend.wait_for_ws(WsEvent::Kind::connected);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->data, "/api/organizations/" + first_org + "/ws?token=" + percent_encode_component(*token));

  const ordered_json answer = to_json(**verified);
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer.begin().key(), "user");
  EXPECT_EQ(answer["memberships"].size(), (*verified)->memberships.size());
}

TEST_F(Pairing, InitSendsGivenNameAndOs) {
  ASSERT_TRUE(desktop_auth_init(*state, "Work laptop", "debian"));
  auto sent = backend.wait_for_request("POST", kInit);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->json_body(), (json{{"deviceName", "Work laptop"}, {"os", "debian"}}));
}

TEST_F(Pairing, InitReadsTheIntervalOnlyAsAWholeNonNegativeNumber) {
  struct Case {
    const char* answer;
    std::uint32_t interval;
  } cases[] = {
      {R"({"state":"s","authUrl":"u"})", 2},
      {R"({"state":"s","authUrl":"u","interval":5})", 5},
      {R"({"state":"s","authUrl":"u","interval":0})", 0},
      {R"({"state":"s","authUrl":"u","interval":-3})", 2},
      {R"({"state":"s","authUrl":"u","interval":2.5})", 2},
      {R"({"state":"s","authUrl":"u","interval":"5"})", 2},
      {R"({"state":"s","authUrl":"u","interval":null})", 2},
      {R"({"state":"s","authUrl":"u","interval":4294967298})", 2},
      {R"({"state":"s","authUrl":"u","interval":4294967301})", 5},
  };
  for (const auto& c : cases) {
    backend.once("POST", kInit, Reply::text(200, c.answer, "application/json"));
    auto init = desktop_auth_init(*state, std::nullopt, std::nullopt);
    ASSERT_TRUE(init) << c.answer << ": " << init.error();
    EXPECT_EQ(init->interval, c.interval) << c.answer;
    EXPECT_EQ(init->state, "s");
    EXPECT_EQ(init->auth_url, "u");
  }
}

TEST_F(Pairing, InitAnswerIsWrittenInDeclaredOrderWithEmptyTextsForMissingMembers) {
  backend.once("POST", kInit, Reply::ok(json{{"authUrl", 7}, {"interval", 9}}));
  auto init = desktop_auth_init(*state, std::nullopt, std::nullopt);
  ASSERT_TRUE(init) << init.error();
  EXPECT_EQ(dispatch::answer(to_json(*init)), R"({"state":"","authUrl":"","interval":9})");
}

TEST_F(Pairing, InitFailures) {
  backend.once("POST", kInit, Reply::text(503, "maintenance window"));
  auto refused = desktop_auth_init(*state, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Pairing init failed: maintenance window");

  backend.once("POST", kInit, Reply::text(200, "<html>", "text/html"));
  auto garbage = desktop_auth_init(*state, std::nullopt, std::nullopt);
  ASSERT_FALSE(garbage);
  EXPECT_FALSE(garbage.error().text().empty());
  EXPECT_EQ(garbage.error().text().find("Pairing init failed"), std::string::npos);

  // A 401 is an ordinary refusal: a held sign-in stays.
  sign_in();
  backend.once("POST", kInit, Reply::text(401, "no"));
  auto unauthorised = desktop_auth_init(*state, std::nullopt, std::nullopt);
  ASSERT_FALSE(unauthorised);
  EXPECT_EQ(unauthorised.error().text(), "Pairing init failed: no");
  EXPECT_EQ(state->sign_in.auth_token.get(), token());
}

TEST_F(Pairing, PollAnswersThatAreNotAVerifiedSignInChangeNothing) {
  struct Case {
    json answer;
    std::optional<std::string> error;  // none: answers null
  } cases[] = {
      {{{"status", "pending"}}, std::nullopt},
      {json::object(), std::nullopt},
      {{{"status", 1}}, std::nullopt},
      {{{"status", "VERIFIED"}, {"deviceToken", "t"}}, std::nullopt},
      {{{"data", {{"status", "verified"}, {"deviceToken", "t"}}}}, std::nullopt},
      {{{"status", "expired"}}, "Sign-in window expired \u2014 please try again."},
      {{{"status", "verified"}}, "Server returned no device token"},
      {{{"status", "verified"}, {"deviceToken", 42}}, "Server returned no device token"},
      {{{"status", "verified"}, {"deviceToken", nullptr}}, "Server returned no device token"},
  };
  for (const auto& c : cases) {
    backend.once("POST", kPoll, Reply::ok(c.answer));
    auto r = poll("s");
    if (c.error) {
      ASSERT_FALSE(r) << c.answer;
      EXPECT_EQ(r.error().text(), *c.error);
    } else {
      ASSERT_TRUE(r) << c.answer << ": " << r.error();
      EXPECT_FALSE(*r) << c.answer;
    }
    expect_signed_out();
  }
  EXPECT_TRUE(backend.requests_to("GET", kMe).empty());
}

TEST_F(Pairing, PollRefusalCarriesTheBodyAndSignsNobodyOut) {
  sign_in();
  backend.once("POST", kPoll, Reply::text(401, "stale pairing"));
  auto r = poll("s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Poll failed: stale pairing");
  EXPECT_EQ(state->sign_in.auth_token.get(), token());
  EXPECT_EQ(state->sign_in.active_org_id.get(), org());

  backend.once("POST", kPoll, Reply::status_only(500));
  auto empty = poll("s");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "Poll failed: ");
}

TEST_F(Pairing, ProfileFailureKeepsTheTokenButAdoptsNoWorkspace) {
  backend.once("POST", kPoll, Reply::ok({{"status", "verified"}, {"deviceToken", token()}}));
  backend.once("GET", kMe, Reply::text(500, "boom"));
  auto r = poll("s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Could not load profile after sign-in");
  EXPECT_EQ(state->sign_in.auth_token.get(), token());
  EXPECT_EQ(db::get_auth(db_path(), "token").value_or(std::nullopt), token());
  EXPECT_TRUE(state->activity.monitoring_active.load());
  EXPECT_FALSE(state->sign_in.active_org_id.get());
  EXPECT_EQ(db::get_auth(db_path(), "orgId").value_or(std::nullopt), std::nullopt);
  EXPECT_FALSE(has_client(*state));
  EXPECT_TRUE(backend.ws_events().empty());

  // A profile that is not JSON fails with the client's text, not the profile text.
  backend.once("POST", kPoll, Reply::ok({{"status", "verified"}, {"deviceToken", token()}}));
  backend.once("GET", kMe, Reply::text(200, "not json"));
  auto garbage = poll("s");
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().text(), "Could not load profile after sign-in");
  EXPECT_FALSE(has_client(*state));
}

TEST_F(Pairing, ProfileWithoutMembershipsKeepsTheHeldWorkspace) {
  state->sign_in.active_org_id.set(org(1));
  backend.once("POST", kPoll, Reply::ok({{"status", "verified"}, {"deviceToken", token()}}));
  backend.once("GET", kMe, Reply::ok({{"user", {{"id", "u"}}}, {"memberships", {{"organizationId", 5}}}}));
  auto r = poll("s");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ(state->sign_in.active_org_id.get(), org(1));
  // An organisation was already held, so the client starts for it.
  auto connected = backend.wait_for_ws(WsEvent::Kind::connected);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->data.rfind("/api/organizations/" + org(1) + "/ws?", 0), 0u);
}

TEST_F(Pairing, ProfileShapesAreCopiedAsTheyAre) {
  struct Case {
    json profile;
    json user;
    std::size_t memberships;
    bool adopts;
  } cases[] = {
      {{{"user", {{"id", "u"}}}, {"memberships", json::array()}}, {{"id", "u"}}, 0, false},
      {{{"memberships", {{"organizationId", "x"}}}}, nullptr, 0, false},  // an object, not an array
      {{{"user", "plain"}, {"memberships", {{{"organizationId", "o-a"}}, {{"organizationId", "o-b"}}}}},
       "plain", 2, true},
      {json::array({1, 2}), nullptr, 0, false},
  };
  for (const auto& c : cases) {
    state->sign_in.active_org_id.set(std::nullopt);
    backend.once("POST", kPoll, Reply::ok({{"status", "verified"}, {"deviceToken", token()}}));
    backend.once("GET", kMe, Reply::ok(c.profile));
    auto r = poll("s");
    ASSERT_TRUE(r) << c.profile << ": " << r.error();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->user, c.user) << c.profile;
    EXPECT_EQ((*r)->memberships.size(), c.memberships) << c.profile;
    EXPECT_EQ(state->sign_in.active_org_id.get(), c.adopts ? std::optional<std::string>("o-a") : std::nullopt);
    if (c.adopts) {
      EXPECT_EQ(db::get_auth(db_path(), "orgId").value_or(std::nullopt), "o-a");
    }
  }
}

// --- sign-out ------------------------------------------------------------------------------


using SignOut = BackendFixture;

TEST_F(SignOut, ClearsTheSignInAndSessionButKeepsTheQueue) {
  sign_in();
  ASSERT_TRUE(db::save_auth(db_path(), "token", token()));
  ASSERT_TRUE(db::save_auth(db_path(), "orgId", org()));
  const std::string queued_url = backend.org_url(org(), "/sessions/start");
  ASSERT_TRUE(db::queue_request(db_path(), "POST", queued_url, "{}", "Bearer " + token()));
  state->session.current_session_id.set("sess-1");
  state->session.session_clock.with([](SessionClock& c) {
    c.begin({1000, std::chrono::steady_clock::time_point(std::chrono::seconds(1000))});
    c.pause({1100, std::chrono::steady_clock::time_point(std::chrono::seconds(1100))});
  });
  state->activity.monitoring_active.store(true);
  state->activity.mouse_events.store(7);
  state->capture.screenshot_interval_secs.store(300);
  start_realtime_if_ready(app, *state);
  ASSERT_TRUE(backend.wait_for_ws(WsEvent::Kind::connected));

  // Records of the activity target (the realtime loop logs too while the test runs).
  const std::string kActivityHead = std::string(log::kActivity) + "]";
  testing::LogCapture logs;
  logout(*state);

  EXPECT_FALSE(state->sign_in.auth_token.get());
  EXPECT_FALSE(state->sign_in.active_org_id.get());
  EXPECT_FALSE(state->session.current_session_id.get());
  const SessionClock after = state->session.session_clock.get();
  EXPECT_EQ(after, SessionClock{});
  EXPECT_FALSE(state->activity.monitoring_active.load());
  EXPECT_FALSE(has_client(*state));
  EXPECT_EQ(db::get_auth(db_path(), "token").value_or(std::optional<std::string>("error")), std::nullopt);
  EXPECT_EQ(db::get_auth(db_path(), "orgId").value_or(std::optional<std::string>("error")), std::nullopt);
  // Left alone: counters, capture settings and the queued request with its own sign-in.
  EXPECT_EQ(state->activity.mouse_events.load(), 7u);
  EXPECT_EQ(state->capture.screenshot_interval_secs.load(), 300u);
  auto queued = db::get_pending_requests(db_path());
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ((*queued)[0].url, queued_url);
  EXPECT_EQ((*queued)[0].auth_header, "Bearer " + token());

  const auto records = logs.containing(kActivityHead);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(" INFO  vandrel_lib::activity] Activity monitoring stopped\n"), std::string::npos)
      << records[0];

  // The dropped client closes its connection.
  EXPECT_TRUE(backend.wait_for_ws_event([](const WsEvent& e) {
    return e.kind == WsEvent::Kind::close || e.kind == WsEvent::Kind::disconnected;
  }));

  // A second sign-out changes nothing more and still logs.
  logout(*state);
  EXPECT_FALSE(state->sign_in.auth_token.get());
  EXPECT_EQ(logs.containing(kActivityHead).size(), 2u);
  EXPECT_EQ(db::get_pending_requests(db_path()).value_or(std::vector<db::PendingRequest>{}).size(), 1u);
}

// --- organisation choice -------------------------------------------------------------------

using Workspace = BackendFixture;

TEST_F(Workspace, ARunningOrPausedSessionRefusesTheSwitch) {
  sign_in();
  for (bool paused : {false, true}) {
    state->session.current_session_id.set("sess-1");
    state->session.session_clock.with([&](SessionClock& c) { c.session_paused = paused; });
    for (const char* id : {"other", "", " "}) {
      auto r = set_active_org(app, *state, id);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "Stop the current session before switching workspaces.");
      EXPECT_EQ(state->sign_in.active_org_id.get(), org());
    }
  }
  EXPECT_EQ(db::get_auth(db_path(), "orgId").value_or(std::nullopt), std::nullopt);
  EXPECT_FALSE(has_client(*state));
}

TEST_F(Workspace, BlankIdsAreRefusedAndOthersStoredUntrimmed) {
  struct Case {
    const char* id;
    bool blank;
  } cases[] = {
      {"", true},
      {" ", true},
      {"\t\n\r\v\f", true},
      {"\u00A0", true},             // no-break space
      {"\u3000 \u2003", true},      // ideographic and em spaces
      {"\u2028\u2029\u0085", true}, // line and paragraph separators, next line
      {"\u200B", false},            // zero-width space is not white space
      {" org-2 ", false},
      {"o", false},
  };
  for (const auto& c : cases) {
    state->sign_in.active_org_id.set("before");
    auto r = set_active_org(app, *state, c.id);
    if (c.blank) {
      ASSERT_FALSE(r) << '"' << c.id << '"';
      EXPECT_EQ(r.error().text(), "Empty organization id");
      EXPECT_EQ(state->sign_in.active_org_id.get(), "before");
    } else {
      ASSERT_TRUE(r) << '"' << c.id << '"' << r.error();
      EXPECT_EQ(state->sign_in.active_org_id.get(), c.id);
      EXPECT_EQ(db::get_auth(db_path(), "orgId").value_or(std::nullopt), c.id);
    }
  }
  // Signed out: the id is kept, but no client starts without a token.
  EXPECT_FALSE(has_client(*state));
}

TEST_F(Workspace, SwitchingReconnectsToTheNewWorkspace) {
  sign_in(0);
  start_realtime_if_ready(app, *state);
  auto first = backend.wait_for_ws(WsEvent::Kind::connected, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data.rfind("/api/organizations/" + org(0) + "/ws?", 0), 0u);

  ASSERT_TRUE(set_active_org(app, *state, org(1)));
  auto second = backend.wait_for_ws(WsEvent::Kind::connected, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data, "/api/organizations/" + org(1) + "/ws?token=" + percent_encode_component(token()));
  EXPECT_EQ(db::get_auth(db_path(), "orgId").value_or(std::nullopt), org(1));
  // The first workspace's connection is closed.
  EXPECT_TRUE(backend.wait_for_ws_event([&](const WsEvent& e) {
    return e.connection == first->connection &&
           (e.kind == WsEvent::Kind::close || e.kind == WsEvent::Kind::disconnected);
  }));
}

TEST_F(Workspace, SwitchWhileSignedOutEmptiesTheSlot) {
  sign_in();
  start_realtime_if_ready(app, *state);
  ASSERT_TRUE(has_client(*state));
  state->sign_in.auth_token.set(std::nullopt);
  ASSERT_TRUE(set_active_org(app, *state, org(1)));
  EXPECT_FALSE(has_client(*state));
}

TEST_F(Workspace, StartWithoutBothTokenAndWorkspaceKeepsTheHeldClient) {
  sign_in();
  start_realtime_if_ready(app, *state);
  std::shared_ptr<realtime::RealtimeClient> held;
  {
    std::lock_guard lock(state->realtime_client->mutex);
    held = state->realtime_client->client;
  }
  ASSERT_TRUE(held);
  state->sign_in.active_org_id.set(std::nullopt);
  start_realtime_if_ready(app, *state);
  std::lock_guard lock(state->realtime_client->mutex);
  EXPECT_EQ(state->realtime_client->client, held);
}

// --- dispatcher rows -----------------------------------------------------------------------

TEST_F(BackendFixture, AuthRowsDecodeAndAnswerThroughTheDispatcher) {
  dispatch::Dispatcher dispatcher(auth_rows(), app);
  const auto call = [&](std::string name, json args) {
    return testing::call_command(dispatcher, std::move(name), std::move(args));
  };

  auto init = call("desktop_auth_init", json{{"deviceName", nullptr}});
  ASSERT_TRUE(init.second) << init.first;
  const json init_answer = json::parse(init.first);
  EXPECT_EQ(init.first.rfind("{\"state\":", 0), 0u);

  EXPECT_EQ(call("desktop_auth_poll", json{{"pairingState", init_answer["state"]}}),
            std::make_pair(std::string("null"), true));
  EXPECT_FALSE(call("desktop_auth_poll", json::object()).second);
  auto verified = call("desktop_auth_poll", json{{"pairingState", init_answer["state"]}});
  ASSERT_TRUE(verified.second) << verified.first;
  EXPECT_EQ(verified.first.rfind("{\"user\":", 0), 0u);

  EXPECT_FALSE(call("set_active_org", json{{"orgId", 5}}).second);
  EXPECT_EQ(call("set_active_org", json{{"orgId", org(1)}}), std::make_pair(std::string("null"), true));
  EXPECT_EQ(state->sign_in.active_org_id.get(), org(1));
  EXPECT_EQ(call("logout", json::object()), std::make_pair(std::string("null"), true));
  EXPECT_FALSE(state->sign_in.auth_token.get());
}

}  // namespace
}  // namespace vandrel::commands
