#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "auth_support.hpp"
#include "commands/queries.hpp"
#include "commands/rows.hpp"

namespace vandrel::commands {
namespace {

using testing::BackendFixture;
using testing::Reply;

class Queries : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    sign_in();
  }
  std::string org_path(std::string_view path) const { return "/api/organizations/" + org() + std::string(path); }
  // The one request that reached the backend.
  testing::RecordedRequest only_request() {
    auto all = backend.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? testing::RecordedRequest{} : all.back();
  }
};

TEST_F(Queries, OrganisationCommandsNeedAWorkspaceBeforeAToken) {
  using Query = std::function<Result<json>(AppState&)>;
  const std::vector<std::pair<const char*, Query>> queries = {
      {"get_settings", [](AppState& s) { return get_settings(s); }},
      {"get_daily_stats", [](AppState& s) { return get_daily_stats(s); }},
      {"get_projects", [](AppState& s) { return get_projects(s); }},
      {"get_tasks", [](AppState& s) { return get_tasks(s, "p1"); }},
      {"get_app_activity_today", [](AppState& s) { return get_app_activity_today(s, "u"); }},
      {"get_manual_time_requests", [](AppState& s) { return get_manual_time_requests(s, "pending"); }},
      {"create_manual_time_request",
       [](AppState& s) { return create_manual_time_request(s, {"2026-01-02", 60, "forgot", "p", "t"}); }},
  };
  for (const auto& [name, query] : queries) {
    state->sign_in.auth_token.set(std::nullopt);
    state->sign_in.active_org_id.set(std::nullopt);
    auto no_org = query(*state);
    ASSERT_FALSE(no_org) << name;
    EXPECT_EQ(no_org.error().text(), "No org selected") << name;

    state->sign_in.active_org_id.set(org());
    auto no_token = query(*state);
    ASSERT_FALSE(no_token) << name;
    EXPECT_EQ(no_token.error().text(), "Not authenticated") << name;
  }
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_TRUE(db::get_pending_requests(db_path()).value_or(std::vector<db::PendingRequest>{1}).empty());

  auto user = get_current_user(*state);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().text(), "Not authenticated");
}

TEST_F(Queries, RequestsGoToTheirPathsWithEncodedIdsAndOptionalQueries) {
  struct Case {
    const char* name;
    std::function<Result<json>(AppState&)> query;
    std::string target;
  } cases[] = {
      {"projects", [](AppState& s) { return get_projects(s); }, "/projects"},
      {"daily stats", [](AppState& s) { return get_daily_stats(s); }, "/sessions/daily-stats"},
      {"tasks", [](AppState& s) { return get_tasks(s, "p1"); }, "/projects/p1/tasks"},
      {"tasks of empty id", [](AppState& s) { return get_tasks(s, ""); }, "/projects//tasks"},
      {"tasks of a hostile id", [](AppState& s) { return get_tasks(s, "../x?y#z"); }, "/projects/..%2Fx%3Fy%23z/tasks"},
      {"tasks of a dot segment", [](AppState& s) { return get_tasks(s, ".."); }, "/projects/%2E%2E/tasks"},
      {"summary", [](AppState& s) { return get_app_activity_today(s, std::nullopt); }, "/app-activity/summary"},
      {"summary of empty", [](AppState& s) { return get_app_activity_today(s, ""); }, "/app-activity/summary"},
      {"summary of user", [](AppState& s) { return get_app_activity_today(s, "u-1"); },
       "/app-activity/summary?userId=u-1"},
      {"summary of hostile user", [](AppState& s) { return get_app_activity_today(s, "a&status=x"); },
       "/app-activity/summary?userId=a%26status%3Dx"},
      {"requests", [](AppState& s) { return get_manual_time_requests(s, std::nullopt); }, "/manual-time-requests"},
      {"requests of empty", [](AppState& s) { return get_manual_time_requests(s, ""); }, "/manual-time-requests"},
      {"pending requests", [](AppState& s) { return get_manual_time_requests(s, "pending"); },
       "/manual-time-requests?status=pending"},
  };
  for (const auto& c : cases) {
    backend.clear_requests();
    backend.set_require_auth(false);
    (void)c.query(*state);
    auto sent = only_request();
    EXPECT_EQ(sent.method, "GET") << c.name;
    EXPECT_EQ(sent.target, org_path(c.target)) << c.name;
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + token()) << c.name;
  }
}

TEST_F(Queries, AnswersArriveUnwrapped) {
  auto projects = get_projects(*state);
  ASSERT_TRUE(projects) << projects.error();
  ASSERT_TRUE(projects->is_array());
  ASSERT_FALSE(projects->empty());

  const std::string project = backend.seed().workspaces[0].projects.at(0).id;
  auto tasks = get_tasks(*state, project);
  ASSERT_TRUE(tasks) << tasks.error();
  EXPECT_TRUE(tasks->is_array());

  auto user = get_current_user(*state);
  ASSERT_TRUE(user) << user.error();
  EXPECT_TRUE(user->contains("memberships"));
  EXPECT_EQ(backend.requests_to("GET", "/api/auth/me").size(), 1u);
}

TEST_F(Queries, PreferencesArePutAsGiven) {
  const json updates = {{"notifyOnScreenshot", true}};
  backend.once("PUT", "/api/auth/preferences", Reply::ok({{"notifyOnScreenshot", true}, {"theme", "dark"}}));
  auto r = update_user_preferences(*state, updates);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"notifyOnScreenshot", true}, {"theme", "dark"}}));
  auto sent = only_request();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/api/auth/preferences");
  EXPECT_EQ(sent.body, R"({"notifyOnScreenshot":true})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

TEST_F(Queries, SettingsUpdateTheStateOnlyByTheirTypes) {
  struct Case {
    const char* answer;
    std::uint32_t interval;
    bool enabled;
  } cases[] = {
      {R"({"data":{"screenshotIntervalSeconds":300,"screenshotsEnabled":false}})", 300, false},
      {R"({"screenshotIntervalSeconds":450,"screenshotsEnabled":false})", 450, false},
      {R"({"data":{"screenshotIntervalSeconds":300.5,"screenshotsEnabled":"false"}})", 720, true},
      {R"({"data":{"screenshotIntervalSeconds":"300","screenshotsEnabled":0}})", 720, true},
      {R"({"data":{"screenshotIntervalSeconds":-5,"screenshotsEnabled":null}})", 720, true},
      {R"({"data":{"screenshotIntervalSeconds":0}})", 0, true},
      // Past the 32-bit range: clamped, never wrapped to a few seconds.
      {R"({"data":{"screenshotIntervalSeconds":4294967301}})", 4294967295u, true},
      {R"({"data":{"screenshotIntervalSeconds":4294967596}})", 4294967295u, true},
      {R"({"data":{"screenshotIntervalSeconds":18446744073709551615}})", 4294967295u, true},
      {R"({"data":{"screenshotIntervalSeconds":4294967295}})", 4294967295u, true},
      {R"({"data":{"screenshotIntervalSeconds":300},"meta":{}})", 720, true},  // not an envelope
      {R"({"data":[300]})", 720, true},
  };
  for (const auto& c : cases) {
    // Each answer meets a workspace whose settings were never read (they are kept per
    // workspace, and a member an answer lacks keeps its stored value).
    std::filesystem::remove(db_path());
    ASSERT_TRUE(db::init_db(db_path()));
    state->capture.screenshot_interval_secs.store(720);
    state->capture.screenshots_enabled.store(true);
    backend.once("GET", org_path("/settings"), Reply::text(200, c.answer, "application/json"));
    auto r = get_settings(*state);
    ASSERT_TRUE(r) << c.answer << ": " << r.error();
    EXPECT_EQ(state->capture.screenshot_interval_secs.load(), c.interval) << c.answer;
    EXPECT_EQ(state->capture.screenshots_enabled.load(), c.enabled) << c.answer;
  }

  backend.once("GET", org_path("/settings"),
               Reply::ok({{"data", {{"screenshotIntervalSeconds", 300}, {"screenshotsEnabled", false}}}}));
  auto unwrapped = get_settings(*state);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(*unwrapped, (json{{"screenshotIntervalSeconds", 300}, {"screenshotsEnabled", false}}));

  state->capture.screenshot_interval_secs.store(720);
  state->capture.screenshots_enabled.store(true);
  backend.once("GET", org_path("/settings"), Reply::status_only(404));
  auto missing = get_settings(*state);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "API error: 404 Not Found");
  EXPECT_EQ(state->capture.screenshot_interval_secs.load(), 720u);
  EXPECT_TRUE(state->capture.screenshots_enabled.load());
}

TEST_F(Queries, ManualTimeRequestBodiesLeaveOutEmptyIds) {
  struct Case {
    std::optional<std::string> project;
    std::optional<std::string> task;
    const char* body;
  } cases[] = {
      {"p1", "t1", R"({"date":"2026-01-02","projectId":"p1","reason":"forgot","requestedSeconds":3600,"taskId":"t1"})"},
      {"", std::nullopt, R"({"date":"2026-01-02","reason":"forgot","requestedSeconds":3600})"},
      {std::nullopt, "t1", R"({"date":"2026-01-02","reason":"forgot","requestedSeconds":3600,"taskId":"t1"})"},
  };
  for (const auto& c : cases) {
    backend.clear_requests();
    auto r = create_manual_time_request(*state, {"2026-01-02", 3600, "forgot", c.project, c.task});
    ASSERT_TRUE(r) << r.error();
    auto sent = only_request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, org_path("/manual-time-requests"));
    EXPECT_EQ(sent.body, c.body);
  }
  EXPECT_TRUE(db::get_pending_requests(db_path()).value_or(std::vector<db::PendingRequest>{1}).empty());
}

TEST_F(BackendFixture, ManualTimeRequestIsQueuedAndAnsweredAsQueuedWhenTheBackendIsUnreachable) {
  // A port that was just free and is closed again.
  std::uint16_t port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  AppState offline(db_path(), system_clock(), "http://127.0.0.1:" + std::to_string(port));
  offline.sign_in.auth_token.set("tok-offline");
  offline.sign_in.active_org_id.set("org-1");
  auto r = create_manual_time_request(offline, {"2026-01-02", 60, "forgot", "p1", std::nullopt});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"status", "queued_offline"}})) << "waiting to be sent, not failed";

  auto queued = db::get_pending_requests(db_path());
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ((*queued)[0].method, "POST");
  EXPECT_EQ((*queued)[0].url, offline.api_base_url + "/api/organizations/org-1/manual-time-requests");
  EXPECT_EQ((*queued)[0].payload, R"({"date":"2026-01-02","projectId":"p1","reason":"forgot","requestedSeconds":60})");
  EXPECT_EQ((*queued)[0].auth_header, "Bearer tok-offline");
  for (const auto& row : *queued) (void)db::remove_request(db_path(), row.id);
}

TEST_F(Queries, RowsRefuseBadArgumentsBeforeAnyRequest) {
  dispatch::Dispatcher dispatcher(query_rows(), app);
  const auto call = [&](std::string name, json args) {
    return testing::call_command(dispatcher, std::move(name), std::move(args));
  };
  const json refused[][2] = {
      {"get_tasks", json::object()},
      {"get_tasks", {{"projectId", nullptr}}},
      {"get_tasks", {{"projectId", 5}}},
      {"get_manual_time_requests", {{"status", 1}}},
      {"create_manual_time_request", {{"date", "d"}, {"requestedSeconds", -1}, {"reason", "r"}}},
      {"create_manual_time_request", {{"date", "d"}, {"requestedSeconds", 3600.5}, {"reason", "r"}}},
      {"create_manual_time_request", {{"requestedSeconds", 3600}, {"reason", "r"}}},
      {"update_user_preferences", json::object()},
  };
  for (const auto& [name, args] : refused) EXPECT_FALSE(call(name.get<std::string>(), args).second) << name << args;
  EXPECT_EQ(backend.request_count(), 0u);

  const std::string project = backend.seed().workspaces[0].projects.at(0).id;
  auto tasks = call("get_tasks", {{"projectId", project}, {"extra", true}});
  EXPECT_TRUE(tasks.second) << tasks.first;
  // Arguments arrive as parsed page JSON.
  auto created = call("create_manual_time_request",
                      json::parse(R"({"date":"d","requestedSeconds":3600,"reason":"r","taskId":null})"));
  ASSERT_TRUE(created.second) << created.first;
  auto posted = backend.requests_to("POST", org_path("/manual-time-requests"));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, R"({"date":"d","reason":"r","requestedSeconds":3600})");
  auto summary = call("get_app_activity_today", {{"userId", nullptr}});
  EXPECT_TRUE(summary.second) << summary.first;
  EXPECT_EQ(backend.requests_to("GET", org_path("/app-activity/summary")).back().target,
            org_path("/app-activity/summary"));
}

}  // namespace
}  // namespace vandrel::commands
