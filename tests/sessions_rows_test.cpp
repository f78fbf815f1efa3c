// The session rows through the real dispatcher: the page's argument keys and types reach the
// bodies, and answers come back as the page sees them.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "commands/rows.hpp"
#include "db/db.hpp"
#include "dispatch/dispatcher.hpp"
#include "realtime/realtime.hpp"
#include "sessions_support.hpp"
#include "support/fake_backend.hpp"
#include "support/recording_app.hpp"

namespace vandrel::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Reply;

struct Answer {
  bool ok;
  std::string text;
};

class PromiseResponder final : public dispatch::Responder {
 public:
  void resolve(std::string json_text) override { promise_.set_value({true, std::move(json_text)}); }
  void reject(std::string error_text) override { promise_.set_value({false, std::move(error_text)}); }
  std::future<Answer> future() { return promise_.get_future(); }

 private:
  std::promise<Answer> promise_;
};

class SessionRowsTest : public ::testing::Test {
 protected:
  SessionRowsTest() {
    state = std::make_shared<AppState>(dir.db_path(), system_clock(), backend.base_url());
    EXPECT_TRUE(db::init_db(state->db_path));
    state->sign_in.auth_token.set(backend.seed().token);
    state->sign_in.active_org_id.set(backend.seed().workspaces.at(0).id);
    app.manage_state(state);
  }
  ~SessionRowsTest() override {
    realtime::stop(*state->realtime_client);
  }
  std::string path(std::string_view p) const {
    return "/api/organizations/" + backend.seed().workspaces.at(0).id + std::string(p);
  }
  // Dispatches one call and waits for its answer.
  std::optional<Answer> call(std::string name, json args) {
    auto responder = std::make_shared<PromiseResponder>();
    auto answer = responder->future();
    dispatch::Call c{std::move(name), std::move(args), responder};
    if (!dispatcher.dispatch(c)) return std::nullopt;
    if (answer.wait_for(10s) != std::future_status::ready) return Answer{false, "no answer in time"};
    return answer.get();
  }

  vandrel::testing::TempDir dir;
  FakeBackend backend;
  testing::RecordingApp app;
  std::shared_ptr<AppState> state;
  dispatch::Dispatcher dispatcher{session_rows(), app};
};

TEST_F(SessionRowsTest, EveryRowReachesItsBodyWithThePagesArguments) {
  backend.set_require_auth(false);
  state->session.current_session_id.set("s-1");
  struct Case {
    const char* name;
    json args;
    const char* method;
    const char* route;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"start_session", {{"projectId", "p"}, {"taskId", "t"}}, "POST", "/sessions/start",
       R"({"projectId":"p","taskId":"t"})"},
      {"switch_task", {{"projectId", "p"}, {"taskId", "t"}, {"extra", 1}}, "POST", "/sessions/s-1/switch-task",
       R"({"projectId":"p","taskId":"t"})"},
      {"pause_session", json::object(), "POST", "/sessions/s-1/pause", "{}"},
      {"resume_session", json::object(), "POST", "/sessions/s-1/resume", "{}"},
      {"update_session_notes", {{"notes", "n"}}, "PUT", "/sessions/s-1/notes", R"({"notes":"n"})"},
      {"discard_session_interval", {{"fromUnix", -5}, {"toUnix", 10}}, "POST", "/sessions/s-1/discard-interval",
       R"({"fromUnix":-5,"toUnix":10})"},
      {"send_heartbeat", {{"status", "active"}}, "POST", "/sessions/s-1/heartbeat", nullptr},
      {"stop_session", json::object(), "POST", "/sessions/s-1/stop", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.on(c.method, path(c.route), Reply::data({{"answered", c.name}}));
    state->session.current_session_id.set("s-1");
    backend.clear_requests();
    const auto answer = call(c.name, c.args);
    ASSERT_TRUE(answer) << "not handled";
    ASSERT_TRUE(answer->ok) << answer->text;
    EXPECT_EQ(answer->text, json({{"answered", c.name}}).dump());
    const auto reqs = backend.requests_to(c.method, path(c.route));
    ASSERT_EQ(reqs.size(), 1u);
    if (c.body) {
      EXPECT_EQ(reqs[0].body, c.body);
    }
  }
}

TEST_F(SessionRowsTest, WrongArgumentsAreRefusedBeforeAnyRequest) {
  state->session.current_session_id.set("s-1");
  const std::vector<std::pair<const char*, json>> cases = {
      {"start_session", {{"projectId", "p"}}},
      {"start_session", {{"projectId", "p"}, {"taskId", nullptr}}},
      {"switch_task", {{"projectId", 5}, {"taskId", "t"}}},
      {"update_session_notes", json::object()},
      {"discard_session_interval", {{"fromUnix", 1.5}, {"toUnix", 2}}},
      {"discard_session_interval", {{"fromUnix", 1}}},
      {"send_heartbeat", {{"status", true}}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(std::string(name) + " " + args.dump());
    const auto answer = call(name, args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
  }
  EXPECT_EQ(backend.request_count(), 0u);
}

// Not connected yet (the backend refuses the channel), so the heartbeat waits in memory.
TEST_F(SessionRowsTest, HeartbeatHeldOnTheRealtimeQueueAnswersNotDelivered) {
  state->session.current_session_id.set("s-1");
  backend.set_ws_mode(testing::WsMode::refuse, 503);
  realtime::start(state->realtime_client, app, backend.base_url(), backend.seed().workspaces.at(0).id,
                  backend.seed().token);
  const auto answer = call("send_heartbeat", {{"status", "active"}});
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->text;
  EXPECT_EQ(answer->text, R"({"delivered":false,"transport":"ws"})");

  state->session.current_session_id.set(std::nullopt);
  const auto refused = call("send_heartbeat", {{"status", "active"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text, "No active session");
}

}  // namespace
}  // namespace vandrel::commands
