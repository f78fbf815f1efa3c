// The remembered sign-in as start-up resumes it, in-process: a real store and keyring, the
// fake backend for the realtime channel, and a recording shell.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "activity/activity.hpp"
#include "db/db.hpp"
#include "lib/setup_steps.hpp"
#include "realtime/realtime.hpp"
#include "shell_subprocess.hpp"
#include "support/fake_backend.hpp"
#include "support/recording_app.hpp"

namespace vandrel::lib {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::WsEvent;

bool realtime_running(AppState& state) {
  std::lock_guard lock(state.realtime_client->mutex);
  return state.realtime_client->client != nullptr;
}

TEST(ResumeRememberedSignIn, MonitoringNeedsATokenAndTheChannelAnOrganisationToo) {
  FakeBackend backend;
  const std::string token = backend.seed().token;
  const std::string org = backend.seed().workspaces[0].id;
  const struct Case {
    const char* what;
    std::optional<std::string> token;
    std::optional<std::string> org;
    bool monitoring;
    bool realtime;
  } cases[] = {
      {"token and organisation", token, org, true, true},
      {"token without organisation", token, std::nullopt, true, false},
      {"organisation without token", std::nullopt, org, false, false},
      {"nothing remembered", std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string db = (dir.path() / "vandrel.db").string();
    ASSERT_TRUE(db::init_db(db));
    if (c.token) ASSERT_TRUE(db::save_auth(db, "token", *c.token)) << "keyring needed";
    if (c.org) ASSERT_TRUE(db::save_auth(db, "orgId", *c.org));
    const std::size_t connections_before = backend.ws_events().size();

    testing::RecordingApp app{dir.path()};
    auto state = std::make_shared<AppState>(db, system_clock(), backend.base_url());
    resume_remembered_sign_in(app, state);

    EXPECT_EQ(app.state(), state);
    EXPECT_EQ(state->sign_in.auth_token.get(), c.token);
    EXPECT_EQ(state->sign_in.active_org_id.get(), c.org);
    EXPECT_EQ(state->activity.monitoring_active.load(), c.monitoring);
    // The channel is started (or not) before the call returns, so its absence is final here.
    EXPECT_EQ(realtime_running(*state), c.realtime);
    if (c.realtime) {
      const auto connected = backend.wait_for_ws_event(
          [&](const WsEvent& e) { return e.kind == WsEvent::Kind::connected && e.connection > int(connections_before); },
          10s);
      ASSERT_TRUE(connected);
      EXPECT_EQ(connected->data.rfind("/api/organizations/" + org + "/ws?", 0), 0u) << connected->data;
    }

    realtime::stop(*state->realtime_client);
    activity::stop_monitoring(*state);
    ASSERT_TRUE(db::clear_auth(db));
  }
}

}  // namespace
}  // namespace vandrel::lib
