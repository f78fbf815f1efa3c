// Heartbeats: the realtime queue first, HTTPS otherwise, against the fake backend's HTTP and
// WebSocket sides.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/sessions.hpp"
#include "db/db.hpp"
#include "eventually.hpp"
#include "realtime/realtime.hpp"
#include "sessions_support.hpp"
#include "support/fake_backend.hpp"
#include "support/recording_app.hpp"

namespace vandrel::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Reply;
using testing::WsEvent;
using vandrel::testing::TempDir;

constexpr const char* kZeroBody =
    R"({"fakeInputDetected":false,"injectedEvents":0,"inputDetectionReasons":[],"inputRiskScore":0,)"
    R"("keyboardEvents":0,"mouseEvents":0,"status":"active"})";

class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::init_db(db_path()));
    state->sign_in.auth_token.set(backend.seed().token);
    state->sign_in.active_org_id.set(org());
    app.manage_state(state);
  }
  ~HeartbeatTest() override { realtime::stop(*state->realtime_client); }
  std::string db_path() const { return dir.db_path(); }
  const std::string& org() const { return backend.seed().workspaces.at(0).id; }
  std::string path(std::string_view p) const { return "/api/organizations/" + org() + std::string(p); }
  // A session the backend knows, so its heartbeat route answers.
  std::string start_backend_session() {
    auto r = start_session(*state, backend.seed().workspaces.at(0).projects.at(0).id, "");
    EXPECT_TRUE(r) << r.error();
    auto id = state->session.current_session_id.get();
    EXPECT_TRUE(id);
    backend.clear_requests();
    return id.value_or("");
  }
  // Requests other than the realtime upgrade.
  std::size_t http_requests() const {
    std::size_t n = 0;
    for (const auto& r : backend.requests()) n += r.path != path("/ws");
    return n;
  }
  void start_realtime(std::string base, realtime::LoopOptions options = {}) {
    realtime::start(state->realtime_client, app, std::move(base), org(), backend.seed().token, std::move(options));
  }
  bool realtime_connected() const {
    std::lock_guard lock(state->realtime_client->mutex);
    return state->realtime_client->client && state->realtime_client->client->connected();
  }

  TempDir dir;
  FakeBackend backend;
  testing::RecordingApp app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(db_path(), system_clock(), backend.base_url());
};

TEST_F(HeartbeatTest, ConnectedRealtimeClientCarriesTheExactFrameAndNoHttpsRequest) {
  const std::string id = start_backend_session();
  start_realtime(backend.base_url());
  ASSERT_TRUE(backend.wait_for_ws(WsEvent::Kind::connected));
  ASSERT_TRUE(testing::eventually([&] { return realtime_connected(); }));
  state->activity.mouse_events = 4;
  state->activity.keyboard_events = 9;

  auto r = send_heartbeat(*state, "active");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"delivered":true,"transport":"ws"})");

  const auto frame = backend.wait_for_ws(WsEvent::Kind::text);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->data, R"({"payload":{"fakeInputDetected":false,"injectedEvents":0,"inputDetectionReasons":[],)"
                         R"("inputRiskScore":0,"keyboardEvents":9,"mouseEvents":4,"sessionId":")" +
                             id + R"(","status":"active"},"type":"heartbeat"})");
  EXPECT_EQ(http_requests(), 0u);
  EXPECT_EQ(state->activity.mouse_events + state->activity.keyboard_events, 0u) << "the interval is closed";
}

TEST_F(HeartbeatTest, ClientWaitingToReconnectStillTakesTheHeartbeat) {
  start_backend_session();
  backend.set_ws_mode(testing::WsMode::refuse, 503);
  start_realtime(backend.base_url());
  ASSERT_TRUE(backend.wait_for_request("GET", path("/ws")));
  backend.clear_requests();

  auto r = send_heartbeat(*state, "active");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"delivered", false}, {"transport", "ws"}})) << "held in memory, not delivered";
  EXPECT_EQ(http_requests(), 0u);
}

// A backend that stops answering keeps the socket open: the ping it never answers ends the
// connection, and heartbeats from then on say they were not delivered. The one held meanwhile
// goes out once the backend takes connections again.
TEST_F(HeartbeatTest, AFrozenConnectionIsGivenUpAndItsHeartbeatsSayNotDelivered) {
  const std::string id = start_backend_session();
  realtime::LoopOptions options;
  options.idle_timeout = 600ms;
  options.handshake_timeout = 400ms;
  start_realtime(backend.base_url(), options);
  ASSERT_TRUE(backend.wait_for_ws(WsEvent::Kind::connected));
  ASSERT_TRUE(testing::eventually([&] { return realtime_connected(); }));
  auto live = send_heartbeat(*state, "active");
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ((*live)["delivered"], true);

  backend.set_ws_mode(testing::WsMode::refuse, 503);  // and no new connection meanwhile
  backend.ws_go_silent();
  ASSERT_TRUE(testing::eventually([&] { return !realtime_connected(); })) << "the silent connection is given up";
  state->activity.mouse_events = 3;
  auto held = send_heartbeat(*state, "active");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, json({{"delivered", false}, {"transport", "ws"}}));
  EXPECT_EQ(http_requests(), 0u) << "the realtime queue still holds it";

  backend.set_ws_mode(testing::WsMode::accept);
  const auto frame = backend.wait_for_ws_event([](const WsEvent& e) {
    return e.kind == WsEvent::Kind::text && e.data.find(R"("mouseEvents":3)") != std::string::npos;
  }, 30s);
  ASSERT_TRUE(frame) << "the held heartbeat arrives after the reconnection";
  EXPECT_NE(frame->data.find(id), std::string::npos);
}

TEST_F(HeartbeatTest, WithoutAUsableClientTheFiguresGoOverHttpsWithoutTheSessionId) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"empty slot", [] {}},
      {"client whose loop has ended",
       [&] {
         start_realtime("not a url");
         std::shared_ptr<realtime::RealtimeClient> client;
         {
           std::lock_guard lock(state->realtime_client->mutex);
           client = state->realtime_client->client;
         }
         ASSERT_TRUE(client);
         ASSERT_TRUE(client->task()->wait_ended(5s));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = start_backend_session();
    c.arrange();
    auto r = send_heartbeat(*state, "active");
    ASSERT_TRUE(r) << r.error();
    const auto reqs = backend.requests_to("POST", path("/sessions/" + id + "/heartbeat"));
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, kZeroBody);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + backend.seed().token);
    EXPECT_TRUE(r->is_object()) << "the backend's answer, unwrapped: " << r->dump();
    realtime::stop(*state->realtime_client);
  }
}

TEST_F(HeartbeatTest, HttpsBodyCarriesTheScoredFiguresInSortedOrder) {
  backend.set_require_auth(false);
  state->session.current_session_id.set("s/1");
  backend.on("POST", path("/sessions/s%2F1/heartbeat"), Reply::data({{"ok", true}}));
  state->activity.mouse_events = 3;
  state->activity.keyboard_events = 2;
  state->activity.injected_events = 1;

  auto r = send_heartbeat(*state, "idle");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"ok", true}}));
  const auto reqs = backend.requests_to("POST", path("/sessions/s%2F1/heartbeat"));
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body,
            R"({"fakeInputDetected":true,"injectedEvents":1,)"
            R"("inputDetectionReasons":["OS reported injected keyboard/mouse events"],"inputRiskScore":75,)"
            R"("keyboardEvents":2,"mouseEvents":3,"status":"idle"})");
}

TEST_F(HeartbeatTest, NoActiveSessionResetsNothingAndTheNextHeartbeatReportsTheCounts) {
  state->sign_in.active_org_id.set(std::nullopt);
  state->activity.mouse_events = 6;
  auto r = send_heartbeat(*state, "active");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No active session");
  EXPECT_EQ(state->activity.mouse_events, 6u);
  EXPECT_TRUE(state->activity.activity_history.get().empty()) << "no interval was scored";

  backend.set_require_auth(false);
  state->sign_in.active_org_id.set(org());
  state->session.current_session_id.set("s-9");
  backend.on("POST", path("/sessions/s-9/heartbeat"), Reply::ok(json::object()));
  ASSERT_TRUE(send_heartbeat(*state, "active"));
  const auto reqs = backend.requests_to("POST", path("/sessions/s-9/heartbeat"));
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].json_body()["mouseEvents"], 6);
  EXPECT_EQ(backend.request_count(), 1u);
}

TEST_F(HeartbeatTest, HttpsPathWithoutAnOrganisationFailsAfterClosingTheInterval) {
  state->session.current_session_id.set("s-1");
  state->sign_in.active_org_id.set(std::nullopt);
  state->activity.keyboard_events = 8;
  auto r = send_heartbeat(*state, "active");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No org selected");
  EXPECT_EQ(state->activity.keyboard_events, 0u);
  EXPECT_EQ(state->activity.activity_history.get().size(), 1u);
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(HeartbeatTest, UnsentHttpsHeartbeatIsQueuedWithTheSameBody) {
  state->session.current_session_id.set("s-1");
  backend.on("POST", path("/sessions/s-1/heartbeat"), Reply::close_before_status());
  ASSERT_FALSE(send_heartbeat(*state, "active"));
  auto queued = db::get_pending_requests(db_path());
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ((*queued)[0].url, backend.base_url() + path("/sessions/s-1/heartbeat"));
  EXPECT_EQ((*queued)[0].payload, kZeroBody);
}

}  // namespace
}  // namespace vandrel::commands
