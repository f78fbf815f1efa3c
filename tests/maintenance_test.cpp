#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "db/db.hpp"
#include "db/retry_policy.hpp"
#include "db/testing.hpp"
#include "db_test_support.hpp"
#include "support/fake_backend.hpp"
#include "sync/maintenance.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::sync {
namespace {

using testing::FakeBackend;
using testing::Reply;

struct Maintenance : ::testing::Test {
  testing::TempDir tmp{"vandrel-maint"};
  const std::filesystem::path dir = tmp.path();
  FakeBackend backend;
  std::unique_ptr<AppState> state;
  std::string org;
  testing::LogCapture logs{"vandrel_lib=debug"};

  void SetUp() override {
    std::filesystem::create_directories(dir / "screenshots");
    ASSERT_TRUE(db::init_db((dir / "vandrel.db").string()));
    state = std::make_unique<AppState>((dir / "vandrel.db").string(), system_clock(), backend.base_url());
    org = backend.seed().workspaces[0].id;
    state->sign_in.auth_token.set(backend.seed().token);
    state->sign_in.active_org_id.set(org);
  }
  std::string auth() const { return "Bearer " + backend.seed().token; }
  std::vector<db::PendingRequest> pending() { return db::get_pending_requests(state->db_path).value(); }
  std::string queued_png(std::string name, std::string bytes) {
    const auto p = dir / "screenshots" / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
};

// Each answer a replay may get, and what it leaves of the row: only the backend's JSON (or its
// 204) delivers; a definite 4xx drops; "later" answers and anything that is not the backend's
// keep the row and spend no try; an answer cut short spends one.
TEST_F(Maintenance, ReplayByAnswer) {
  const std::string base = backend.base_url();
  struct Case {
    std::string path;
    Reply reply;
    bool removed;
    std::string log;
    Outcome outcome;
    ErrorKind kind;
    std::string error;  // exact for refusals, a prefix otherwise
    long status;
    std::int64_t retries;
  } cases[] = {
      {"/r/ok", Reply::ok(json::object()), true, "DEBUG vandrel_lib::sync] Synced pending request", Outcome::sent,
       ErrorKind::local, "", 0, 0},
      {"/r/no-content", Reply::status_only(204), true, "Synced pending request 2", Outcome::sent, ErrorKind::local, "", 0,
       0},
      {"/r/gone", Reply::status_only(401, "Nope"), true, "due to client error 401 Unauthorized", Outcome::refused,
       ErrorKind::refused, "API error: 401 Unauthorized", 401, 0},
      {"/r/missing", Reply::status_only(404), true, "Dropping request 4 due to client error 404 Not Found",
       Outcome::refused, ErrorKind::refused, "API error: 404 Not Found", 404, 0},
      {"/r/busy", Reply::status_only(503), false, "Failed to sync request 5, will retry", Outcome::refused,
       ErrorKind::refused, "API error: 503 Service Unavailable", 503, 0},
      {"/r/gateway", Reply::gateway_page(502), false, "Failed to sync request 6, will retry", Outcome::refused,
       ErrorKind::refused, "API error: 502 Bad Gateway", 502, 0},
      {"/r/slow", Reply::busy(429, "1"), false, "Failed to sync request 7, will retry", Outcome::refused,
       ErrorKind::refused, "API error: 429 Too Many Requests", 429, 0},
      {"/r/proxy", Reply::status_only(407), false, "Failed to sync request 8, will retry", Outcome::refused,
       ErrorKind::refused, "API error: 407 Proxy Authentication Required", 407, 0},
      {"/r/timeout", Reply::status_only(408), false, "Failed to sync request 9, will retry", Outcome::refused,
       ErrorKind::refused, "API error: 408 Request Timeout", 408, 0},
      {"/r/portal", Reply::portal_page(), false, "Failed to sync request 10, will retry", Outcome::unreachable,
       ErrorKind::transport, "Could not reach the server: ", 200, 0},
      {"/r/moved", Reply::redirect("http://portal.example/"), false, "Failed to sync request 11, will retry",
       Outcome::unreachable, ErrorKind::transport, "Could not reach the server: ", 302, 0},
      {"/r/cut", Reply::truncated(200, R"({"data":{"id":"abc"}})", 5), false, "Failed to sync request 12, will retry",
       Outcome::failed, ErrorKind::bad_answer, "", 0, 1},
      {"/r/closed", Reply::close_before_status(), false, "Failed to sync request 13, will retry", Outcome::unreachable,
       ErrorKind::transport, "", 0, 0},
  };
  for (auto& c : cases) {
    backend.on("POST", c.path, c.reply);
    ASSERT_TRUE(db::queue_request(state->db_path, "POST", base + c.path, R"({"a":1})", auth()));
  }
  const RowReport report = replay_requests(*state);
  ASSERT_EQ(report.size(), std::size(cases));
  const auto left = pending();
  for (std::size_t i = 0; i < report.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.path);
    EXPECT_EQ(report[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(report[i].outcome, c.outcome);
    if (c.outcome == Outcome::sent) continue;
    EXPECT_EQ(report[i].error.kind(), c.kind);
    EXPECT_EQ(report[i].error.status(), c.status);
    EXPECT_FALSE(report[i].error.text().empty());
    if (c.kind == ErrorKind::refused) {
      EXPECT_EQ(report[i].error.text(), c.error);
    } else {
      EXPECT_TRUE(report[i].error.text().starts_with(c.error)) << report[i].error;
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto row = std::find_if(left.begin(), left.end(), [&](auto& r) { return r.url == base + c.path; });
    EXPECT_EQ(row != left.end(), !c.removed);
    if (row != left.end()) {
      EXPECT_EQ(row->retry_count, c.retries);
    }
    EXPECT_TRUE(logs.logged(c.log)) << c.log;
    const auto sent = backend.requests_to("POST", c.path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"a":1})");
    EXPECT_EQ(sent[0].header("Authorization").value_or(""), auth());
  }
  EXPECT_EQ(state->sign_in.auth_token.get(), std::optional<std::string>(backend.seed().token));  // nobody signed out
}

TEST_F(Maintenance, ReplayMethodAndHeaders) {
  const std::string url = backend.base_url() + "/r/x";
  ASSERT_TRUE(db::queue_request(state->db_path, "post", url, R"({"b":2})", std::nullopt));
  ASSERT_TRUE(db::queue_request(state->db_path, "PATCH", url, std::nullopt, auth()));
  backend.on("GET", "/r/x", Reply::ok(json::object()));
  backend.on("PATCH", "/r/x", Reply::ok(json::object()));
  replay_requests(*state);
  const auto get = backend.requests_to("GET", "/r/x");
  ASSERT_EQ(get.size(), 1u);  // lower-case "post" is replayed as GET, with its body
  EXPECT_EQ(get[0].body, R"({"b":2})");
  EXPECT_FALSE(get[0].has_header("Authorization"));
  EXPECT_EQ(get[0].header("Content-Type").value_or(""), "application/json");
  const auto patch = backend.requests_to("PATCH", "/r/x");
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0].body, "");
  EXPECT_EQ(patch[0].header("Content-Type").value_or(""), "application/json");
  EXPECT_TRUE(pending().empty());
}

TEST_F(Maintenance, QueuedScreenshotDeliveredRemovesRowAndFile) {
  const std::string png = "\x89PNG fake bytes";
  const auto path = queued_png("screenshot_1.png", png);
  ASSERT_TRUE(db::queue_screenshot(state->db_path, "sess-9", path,
                                   R"({"capturedAt":"2025-01-01T00:00:00+00:00","fileSizeBytes":1,"filename":"screenshot_1.png"})"));
  const RowReport report = retry_screenshots(*state);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].id, 1);
  EXPECT_EQ(report[0].outcome, Outcome::sent);
  EXPECT_TRUE(report[0].error.text().empty());
  EXPECT_TRUE(db::get_pending_screenshots(state->db_path)->empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(logs.logged("INFO  vandrel_lib::screenshot] Retried and uploaded queued screenshot 1"));
  const auto ask = backend.requests_to("POST", backend.org_url(org, "/screenshots/upload-url").substr(backend.base_url().size()));
  ASSERT_EQ(ask.size(), 1u);
  EXPECT_EQ(ask[0].json_body(), json::parse(R"({"capturedAt":"2025-01-01T00:00:00+00:00","contentType":"image/png","filename":"screenshot_1.png","sessionId":"sess-9"})"));
  const auto objects = backend.stored_objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].bytes, png);
  const auto confirm = backend.requests_to("POST", backend.org_url(org, "/screenshots/confirm").substr(backend.base_url().size()));
  ASSERT_EQ(confirm.size(), 1u);
  EXPECT_EQ(confirm[0].json_body()["fileSizeBytes"], png.size());  // the file's length, not the metadata's
}

TEST_F(Maintenance, QueuedScreenshotFailures) {
  const std::string org_path = backend.org_url(org).substr(backend.base_url().size());
  struct Case {
    std::function<void()> arrange;
    std::string metadata;
    bool file;
    std::string error;
    Outcome outcome;
    ErrorKind kind;
  } cases[] = {
      {[] {}, "{}", false, "Failed to read queued screenshot: ", Outcome::failed, ErrorKind::local},
      {[&] { backend.once("POST", org_path + "/screenshots/upload-url", Reply::status_only(500)); }, "{}", true,
       "API error: 500 Internal Server Error", Outcome::refused, ErrorKind::refused},
      {[&] { backend.once("POST", org_path + "/screenshots/upload-url", Reply::ok(json{{"uploadUrl", "x"}})); }, "{}", true,
       "Missing screenshotId", Outcome::failed, ErrorKind::bad_answer},
      {[&] {
         backend.once("POST", org_path + "/screenshots/confirm", Reply::status_only(400));
       },
       "not json", true, "Confirm failed: 400 Bad Request", Outcome::refused, ErrorKind::refused},
  };
  int id = 0;
  for (auto& c : cases) {
    ++id;
    c.arrange();
    const auto path = c.file ? queued_png("q" + std::to_string(id) + ".png", "png")
                             : (dir / "screenshots" / "missing.png").string();
    ASSERT_TRUE(db::queue_screenshot(state->db_path, "s", path, c.metadata));
    const RowReport report = retry_screenshots(*state);
    ASSERT_EQ(report.size(), 1u) << c.error;
    EXPECT_EQ(report[0].id, id);
    EXPECT_EQ(report[0].outcome, c.outcome) << c.error;
    EXPECT_EQ(report[0].error.kind(), c.kind) << c.error;
    EXPECT_TRUE(report[0].error.text().starts_with(c.error)) << report[0].error;
    EXPECT_TRUE(logs.logged("Failed to retry screenshot " + std::to_string(id) + ": " + c.error)) << c.error;
    ASSERT_TRUE(db::remove_screenshot(state->db_path, id));
    logs.clear();
  }
  // Metadata that is not JSON falls back to the defaults.
  bool saw_default = false;
  for (const auto& r : backend.requests())
    if (r.path.ends_with("/screenshots/upload-url") && r.json_body()["filename"] == "screenshot.png" &&
        r.json_body()["capturedAt"] == "")
      saw_default = true;
  EXPECT_TRUE(saw_default);
}

TEST_F(Maintenance, QueuedPathOutsideTheScreenshotsFolderIsNeverRead) {
  const auto outside = dir / "vandrel.db";
  ASSERT_TRUE(db::queue_screenshot(state->db_path, "s", outside.string(), "{}"));
  const RowReport report = retry_screenshots(*state);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].outcome, Outcome::failed);
  EXPECT_TRUE(report[0].error.text().starts_with("Failed to read queued screenshot: ")) << report[0].error;
  EXPECT_TRUE(logs.logged("Failed to retry screenshot 1: Failed to read queued screenshot: "));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(Maintenance, ActivityUploadsOnePassBatchAtATime) {
  const int batch = db::kActivityUploadRules.rows_per_pass;
  const int rest = batch / 4 + 1;
  for (int i = 0; i < batch + rest; ++i) {
    ASSERT_TRUE(db::insert_app_activity(state->db_path, {"App" + std::to_string(i), "w", std::nullopt, "app",
                                                         "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:05+00:00", 5},
                                        "s"));
  }
  flush_app_activity(*state);
  flush_app_activity(*state);
  flush_app_activity(*state);  // nothing left: no request
  const auto uploads = backend.requests_to("POST", backend.org_url(org, "/app-activity").substr(backend.base_url().size()));
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].json_body()["items"].size(), static_cast<std::size_t>(batch));
  EXPECT_EQ(uploads[1].json_body()["items"].size(), static_cast<std::size_t>(rest));
  EXPECT_EQ(uploads[0].json_body()["items"][0]["appName"], "App0");
  EXPECT_EQ(uploads[0].json_body()["items"][0]["sessionId"], "s");
  EXPECT_TRUE(logs.logged("Synced " + std::to_string(batch) + " app activity segments"));
}

TEST_F(Maintenance, ActivityUploadRefusedOrWithoutOrgMarksNothing) {
  ASSERT_TRUE(db::insert_app_activity(state->db_path, {"A", "w", std::nullopt, "app", "s", "e", 5}, std::nullopt));
  backend.on("POST", backend.org_url(org, "/app-activity").substr(backend.base_url().size()), Reply::status_only(500));
  flush_app_activity(*state);
  EXPECT_TRUE(logs.logged("WARN  vandrel_lib::sync] App activity upload failed: HTTP 500 Internal Server Error"));
  EXPECT_EQ(db::get_unsynced_app_activity(state->db_path, 200)->size(), 1u);

  backend.clear_requests();
  logs.clear();
  state->sign_in.active_org_id.set(std::nullopt);
  flush_app_activity(*state);
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_TRUE(logs.all().empty());
}

// The whole pass: purge first (a doomed request is never sent), then the replay, the queued
// capture (its object upload refused, so its retry count rises pass by pass), then activity.
TEST_F(Maintenance, WholePassPurgesReplaysRetriesAndUploadsInThatOrder) {
  const std::string base = backend.base_url();
  const std::string org_path = backend.org_url(org).substr(base.size());
  backend.on("POST", "/r/doomed", Reply::ok(json::object()));
  backend.on("POST", "/r/live", Reply::ok(json::object()));
  backend.on("POST", org_path + "/screenshots/upload-url",
             Reply::ok(json{{"uploadUrl", base + "/storage/never-issued.png"}, {"screenshotId", "shot-x"},
                            {"storageKey", "never-issued.png"}}));
  ASSERT_TRUE(db::queue_request(state->db_path, "POST", base + "/r/doomed", "{}", auth()));
  {
    const auto doomed = pending().front().id;
    for (int i = 0; i <= db::kReplayedRequestRules.max_spent_tries; ++i)
      ASSERT_TRUE(db::increment_retry(state->db_path, doomed));
  }
  ASSERT_TRUE(db::queue_request(state->db_path, "POST", base + "/r/live", "{}", auth()));
  ASSERT_TRUE(db::queue_screenshot(state->db_path, "s", queued_png("refused.png", "png"), "{}"));
  ASSERT_TRUE(db::insert_app_activity(state->db_path, {"A", "w", std::nullopt, "app", "s", "e", 5}, "s"));

  const PassReport report = maintenance_pass(*state);
  ASSERT_EQ(report.requests.size(), 1u);  // the doomed one was purged first
  EXPECT_EQ(report.requests[0].outcome, Outcome::sent);
  ASSERT_EQ(report.screenshots.size(), 1u);
  EXPECT_EQ(report.screenshots[0].outcome, Outcome::refused);
  EXPECT_EQ(report.screenshots[0].error.status(), 403);
  EXPECT_EQ(report.screenshots[0].error.text(), "R2 upload failed: 403 Forbidden");
  std::vector<std::string> order;
  for (const auto& r : backend.requests()) order.push_back(r.method + " " + r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"POST /r/live", "POST " + org_path + "/screenshots/upload-url",
                                             "PUT /storage/never-issued.png", "POST " + org_path + "/app-activity"}));
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(logs.logged("Failed to retry screenshot 1: R2 upload failed: 403 Forbidden"));
  EXPECT_TRUE(db::get_unsynced_app_activity(state->db_path, db::kActivityUploadRules.rows_per_pass)->empty());

  for (int expected = 1; expected <= 2; ++expected) {
    const auto shots = db::get_pending_screenshots(state->db_path);
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 1u);
    EXPECT_EQ(shots->front().retry_count, expected);
    if (expected == 1) maintenance_pass(*state);
  }
}

TEST_F(Maintenance, PurgeDeletesFilesOfPurgedQueuedScreenshots) {
  const auto path = queued_png("old.png", "png");
  ASSERT_TRUE(db::queue_screenshot(state->db_path, "s", path, "{}"));
  for (int i = 0; i <= db::kScreenshotRules.max_spent_tries; ++i)
    ASSERT_TRUE(db::increment_screenshot_retry(state->db_path, 1));
  purge(*state);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Answers that spend the retry budget (a queued request's answer cut short, a capture's
// definite refusal): each row is sent once more than its queue's try limit, then the purge
// ends it, and the queued file with it, without a further attempt, and says so. The two
// queues' limits are their own: each row is followed against its queue's rules.
TEST_F(Maintenance, RowsFailedPastTheirTryLimitArePurgedWithAWarning) {
  const std::string base = backend.base_url();
  const std::string org_path = backend.org_url(org).substr(base.size());
  backend.on("POST", "/r/cut", Reply::truncated(200, R"({"data":{"id":"abc"}})", 5));
  backend.on("POST", org_path + "/screenshots/upload-url", Reply::status_only(403));
  ASSERT_TRUE(db::queue_request(state->db_path, "POST", base + "/r/cut", "{}", auth()));
  const auto png = queued_png("refused.png", "png");
  ASSERT_TRUE(db::queue_screenshot(state->db_path, "s", png, "{}"));
  const int request_tries = db::kReplayedRequestRules.max_spent_tries + 1;
  const int screenshot_tries = db::kScreenshotRules.max_spent_tries + 1;
  const std::string request_purged =
      "WARN  vandrel_lib::sync] Purged 1 queued request that never reached the backend: 1 past the retry limit";
  const std::string screenshot_purged =
      "WARN  vandrel_lib::sync] Purged 1 queued screenshot that never reached the backend, and 1 file: 1 past the "
      "retry limit";
  for (int pass = 1; pass <= std::max(request_tries, screenshot_tries) + 1; ++pass) {
    SCOPED_TRACE(pass);
    maintenance_pass(*state);
    if (pass <= request_tries) {
      ASSERT_EQ(pending().size(), 1u);
      EXPECT_EQ(pending().front().retry_count, pass);
    } else {
      EXPECT_TRUE(pending().empty());
    }
    EXPECT_EQ(logs.count(request_purged), pass > request_tries ? 1u : 0u);

    const auto shots = db::get_pending_screenshots(state->db_path);
    ASSERT_TRUE(shots);
    if (pass < screenshot_tries) {
      ASSERT_EQ(shots->size(), 1u);
      EXPECT_EQ(shots->front().retry_count, pass);
    } else {
      EXPECT_TRUE(shots->empty());  // past its last try: no longer read, purged at the next pass
    }
    EXPECT_EQ(std::filesystem::exists(png), pass <= screenshot_tries);
    EXPECT_EQ(logs.count(screenshot_purged), pass > screenshot_tries ? 1u : 0u);
  }
  EXPECT_EQ(backend.requests_to("POST", "/r/cut").size(), static_cast<std::size_t>(request_tries));
  EXPECT_EQ(backend.requests_to("POST", org_path + "/screenshots/upload-url").size(),
            static_cast<std::size_t>(screenshot_tries));
  EXPECT_EQ(logs.count("Purged"), 2u);
}


// How the purge's warning names a queue's age limit.
std::string aged_out(const db::QueueRules& rules) {
  return "queued more than " + std::to_string(rules.max_age.count()) + " hours ago";
}

// The moments just before and after each queue's age limit, in order.
template <typename Duration>
std::vector<Duration> around_age_limits(Duration before, Duration after) {
  std::vector<Duration> at;
  for (const db::QueueRules* rules : {&db::kReplayedRequestRules, &db::kScreenshotRules}) {
    at.push_back(rules->max_age - before);
    at.push_back(rules->max_age + after);
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

// The age limit counts the time the machine ran since the row was queued: a calendar set
// back two days, or an hour either way, ages nothing; running time past each queue's limit
// ends its rows, their files with them, and says why.
TEST_F(Maintenance, AgeLimitCountsRunningTimeNotTheCalendar) {
  using std::chrono::minutes;
  testing::ManualClock clock = testing::ManualClock::at_unix(1'800'000'000 - 48 * 3600);  // two days slow
  const std::string base = backend.base_url();
  ASSERT_TRUE(db::queue_request(state->db_path, "POST", base + "/r/a", "{}", auth(), clock));
  const auto png = queued_png("aged.png", "png");
  ASSERT_TRUE(db::queue_screenshot(state->db_path, "s", png, "{}", clock));
  dbtest::Raw(state->db_path)
      .exec("UPDATE pending_requests SET created_at = '2027-01-13 08:00:00';"
            "UPDATE pending_screenshots SET created_at = '2027-01-13 08:00:00'");
  minutes ran(0);
  for (const auto jump : {std::chrono::hours(48), std::chrono::hours(1), -std::chrono::hours(1), std::chrono::hours(0)}) {
    clock.set(clock.now() + jump);  // the calendar only
    clock.advance(minutes(1));
    ran += minutes(1);
    purge(*state, clock);
    ASSERT_EQ(pending().size(), 1u);
    ASSERT_EQ(db::get_pending_screenshots(state->db_path)->size(), 1u);
  }
  for (const minutes at : around_age_limits(minutes(1), minutes(1))) {
    SCOPED_TRACE(at.count());
    clock.advance(at - ran);
    ran = at;
    purge(*state, clock);
    const bool request_kept = at < db::kReplayedRequestRules.max_age;
    const bool screenshot_kept = at < db::kScreenshotRules.max_age;
    EXPECT_EQ(pending().size(), request_kept ? 1u : 0u);
    EXPECT_EQ(db::get_pending_screenshots(state->db_path)->size(), screenshot_kept ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(png), screenshot_kept);
  }
  EXPECT_TRUE(logs.logged("WARN  vandrel_lib::sync] Purged 1 queued request that never reached the backend: 1 " +
                          aged_out(db::kReplayedRequestRules)));
  EXPECT_TRUE(logs.logged("WARN  vandrel_lib::sync] Purged 1 queued screenshot that never reached the backend, and 1 "
                          "file: 1 " +
                          aged_out(db::kScreenshotRules)));
  EXPECT_EQ(logs.count("Purged"), 2u);
}

// Rows of an earlier boot, and rows of a store written before running time was kept, age by
// the calendar.
TEST_F(Maintenance, RowsOfAnEarlierBootOrAnOlderStoreAgeByTheCalendar) {
  constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15 08:00:00
  testing::ManualClock clock = testing::ManualClock::at_unix(kNow);
  const std::string base = backend.base_url();
  for (const char* p : {"/r/earlier-boot-old", "/r/earlier-boot-young", "/r/older-store-old", "/r/this-boot"})
    ASSERT_TRUE(db::queue_request(state->db_path, "POST", base + p, "{}", auth(), clock));
  const std::chrono::seconds limit = db::kReplayedRequestRules.max_age;
  const auto stamped = [&](std::chrono::seconds ago) {
    return "datetime(" + std::to_string(kNow - ago.count()) + ", 'unixepoch')";
  };
  dbtest::Raw(state->db_path)
      .exec("UPDATE pending_requests SET created_at = " + stamped(limit + std::chrono::minutes(1)) +
            " WHERE url LIKE '%-old';"
            "UPDATE pending_requests SET created_at = " +
            stamped(limit - std::chrono::minutes(1)) +
            " WHERE url LIKE '%-young';"
            "UPDATE pending_requests SET created_at = " +
            stamped(5 * limit) +
            " WHERE url LIKE '%this-boot';"
            "UPDATE pending_requests SET queued_boot_id = NULL, queued_boottime_ms = NULL WHERE url LIKE '%older-store%'");
  clock.reboot("the-boot-after");
  dbtest::Raw(state->db_path)
      .exec("UPDATE pending_requests SET queued_boot_id = 'the-boot-after' WHERE url LIKE '%this-boot'");
  purge(*state, clock);
  std::vector<std::string> left;
  for (const auto& r : pending()) left.push_back(r.url.substr(base.size()));
  EXPECT_EQ(left, (std::vector<std::string>{"/r/earlier-boot-young", "/r/this-boot"}));
  EXPECT_TRUE(logs.logged("Purged 2 queued requests that never reached the backend: 2 " +
                          aged_out(db::kReplayedRequestRules)));
}

// The stamp a row is queued with is the clock's, in the store's text form, so the age limit
// of a row from an earlier boot is counted on the manual clock: kept to the last second of
// it, purged once it has passed, with its file and a warning.
TEST_F(Maintenance, RowsEndTheirAgeLimitAfterTheClockQueuedThem) {
  using std::chrono::seconds;
  testing::ManualClock clock = testing::ManualClock::at_unix(1'800'000'000);  // 2027-01-15 08:00:00
  const std::string base = backend.base_url();
  ASSERT_TRUE(db::queue_request(state->db_path, "POST", base + "/r/aged", "{}", auth(), clock));
  const auto png = queued_png("aged-by-the-clock.png", "png");
  ASSERT_TRUE(db::queue_screenshot(state->db_path, "s", png, "{}", clock));
  for (const char* table : {"pending_requests", "pending_screenshots"}) {
    EXPECT_EQ(dbtest::Raw(state->db_path).text(std::string("SELECT created_at FROM ") + table),
              "2027-01-15 08:00:00")
        << table;
  }
  clock.reboot("the-boot-after");  // running time no longer says how old the rows are
  std::vector<seconds> steps = around_age_limits(seconds(0), seconds(1));
  steps.insert(steps.begin(), seconds(3600));
  for (const seconds since_queued : steps) {
    SCOPED_TRACE(since_queued.count());
    clock.set_unix(1'800'000'000 + since_queued.count());
    purge(*state, clock);
    const bool request_kept = since_queued <= db::kReplayedRequestRules.max_age;
    const bool screenshot_kept = since_queued <= db::kScreenshotRules.max_age;
    EXPECT_EQ(pending().size(), request_kept ? 1u : 0u);
    EXPECT_EQ(db::get_pending_screenshots(state->db_path)->size(), screenshot_kept ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(png), screenshot_kept);
  }
  EXPECT_TRUE(logs.logged("Purged 1 queued request that never reached the backend: 1 " +
                          aged_out(db::kReplayedRequestRules)));
  EXPECT_TRUE(logs.logged("Purged 1 queued screenshot that never reached the backend, and 1 file: 1 " +
                          aged_out(db::kScreenshotRules)));
}

// A queued capture whose retry cannot reach the backend keeps its count; one refused counts.
TEST_F(Maintenance, UnreachableScreenshotRetryKeepsItsCount) {
  testing::ClosedPort down;
  AppState offline(state->db_path, system_clock(), down.base_url());
  offline.sign_in.auth_token.set(backend.seed().token);
  offline.sign_in.active_org_id.set(org);
  const auto png = queued_png("waiting.png", "png");
  ASSERT_TRUE(db::queue_screenshot(state->db_path, "s", png, "{}"));
  for (int pass = 0; pass < 2; ++pass) {
    const RowReport report = retry_screenshots(offline);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].outcome, Outcome::unreachable);
    EXPECT_EQ(report[0].error.kind(), ErrorKind::transport);
  }
  EXPECT_TRUE(logs.logged("Failed to retry screenshot 1: "));
  auto rows = db::get_pending_screenshots(state->db_path);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().retry_count, 0);
  EXPECT_TRUE(std::filesystem::exists(png));
}

// A store that takes the delivery but cannot record it (here a real SQLite refusal of the
// delete and of the update): each delivered row is said once and kept in mind, later passes
// neither send it again nor stop at it, and once the store takes writes again it goes.
TEST_F(Maintenance, DeliveredRowsTheStoreCannotForgetAreNotSentAgain) {
  const std::string base = backend.base_url();
  const std::string org_path = backend.org_url(org).substr(base.size());
  for (const char* p : {"/r/1", "/r/2", "/r/3"}) {
    backend.on("POST", p, Reply::ok(json::object()));
    ASSERT_TRUE(db::queue_request(state->db_path, "POST", base + p, "{}", auth()));
  }
  for (const char* name : {"a.png", "b.png"})
    ASSERT_TRUE(db::queue_screenshot(state->db_path, "s", queued_png(name, "png"), "{}"));
  ASSERT_TRUE(db::insert_app_activity(state->db_path, {"A", "w", std::nullopt, "app", "s", "e", 5}, "s"));
  dbtest::Raw(state->db_path)
      .exec("CREATE TRIGGER ro_requests BEFORE DELETE ON pending_requests BEGIN "
            "SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;"
            "CREATE TRIGGER ro_screenshots BEFORE DELETE ON pending_screenshots BEGIN "
            "SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;"
            "CREATE TRIGGER ro_activity BEFORE UPDATE ON app_activity BEGIN "
            "SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;");
  const PassReport first = maintenance_pass(*state);
  for (const RowReport* report : {&first.requests, &first.screenshots}) {
    for (const auto& row : *report) EXPECT_EQ(row.outcome, Outcome::sent) << row.id;
  }
  EXPECT_EQ(first.requests.size(), 3u);
  EXPECT_EQ(first.screenshots.size(), 2u);
  for (int pass = 0; pass < 3; ++pass) {
    const PassReport later = maintenance_pass(*state);
    for (const RowReport* report : {&later.requests, &later.screenshots})
      for (const auto& row : *report) EXPECT_EQ(row.outcome, Outcome::skipped) << row.id;
  }
  ASSERT_TRUE(db::insert_app_activity(state->db_path, {"B", "w", std::nullopt, "app", "s", "e", 5}, "s"));
  maintenance_pass(*state);  // only the new segment goes
  for (const char* p : {"/r/1", "/r/2", "/r/3"}) EXPECT_EQ(backend.requests_to("POST", p).size(), 1u) << p;
  EXPECT_EQ(backend.requests_to("POST", org_path + "/screenshots/upload-url").size(), 2u);
  const auto uploads = backend.requests_to("POST", org_path + "/app-activity");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].json_body()["items"][0]["appName"], "A");
  ASSERT_EQ(uploads[1].json_body()["items"].size(), 1u);
  EXPECT_EQ(uploads[1].json_body()["items"][0]["appName"], "B");
  for (int id = 1; id <= 3; ++id)
    EXPECT_EQ(logs.count("Failed to remove delivered request " + std::to_string(id) + ";"), 1u) << id;
  EXPECT_EQ(logs.count("ERROR vandrel_lib::sync] Failed to remove delivered screenshot"), 2u);
  EXPECT_EQ(pending().size(), 3u);

  dbtest::Raw(state->db_path).exec("DROP TRIGGER ro_requests; DROP TRIGGER ro_screenshots; DROP TRIGGER ro_activity;");
  maintenance_pass(*state);
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(db::get_pending_screenshots(state->db_path)->empty());
  EXPECT_TRUE(db::get_unsynced_app_activity(state->db_path, db::kActivityUploadRules.rows_per_pass)->empty());
  for (const char* p : {"/r/1", "/r/2", "/r/3"}) EXPECT_EQ(backend.requests_to("POST", p).size(), 1u) << p;
  EXPECT_EQ(backend.requests_to("POST", org_path + "/app-activity").size(), 2u);
  EXPECT_EQ(backend.stored_objects().size(), 2u);
}

// The store file deleted while the program runs: the next operation makes it again with the
// schema and a warning, and the queue works on from there.
TEST_F(Maintenance, StoreFileDeletedWhileRunningIsMadeAgainAndWorkGoesOn) {
  ASSERT_TRUE(db::queue_request(state->db_path, "POST", backend.base_url() + "/r/lost", "{}", auth()));
  ASSERT_TRUE(std::filesystem::remove(state->db_path));
  backend.on("POST", "/r/after", Reply::ok(json::object()));
  ASSERT_TRUE(db::queue_request(state->db_path, "POST", backend.base_url() + "/r/after", "{}", auth()));
  EXPECT_EQ(logs.count("WARN  vandrel_lib] The local store file was missing"), 1u);
  maintenance_pass(*state);
  EXPECT_EQ(backend.requests_to("POST", "/r/after").size(), 1u);
  EXPECT_TRUE(backend.requests_to("POST", "/r/lost").empty());
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(dbtest::Raw(state->db_path).integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name "
                                                "IN ('pending_requests','cached_session','cached_auth',"
                                                "'pending_screenshots','recent_screenshots','app_activity')"),
            6);
}

// A credential store that keeps everything but refuses every erase.
struct NoEraseStore final : platform::CredentialStore {
  Result<std::optional<std::string>> read(const std::string& scope, const std::string& account) override {
    const auto it = items.find(scope + "\n" + account);
    return it == items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Status write(const std::string& scope, const std::string& account, const std::string&,
               const std::string& secret) override {
    items[scope + "\n" + account] = secret;
    return {};
  }
  Status erase(const std::string&, const std::string&) override { return fail("Credential store is locked"); }
  Result<std::vector<platform::CredentialInfo>> list(const std::string&) override {
    return std::vector<platform::CredentialInfo>{};
  }
  std::map<std::string, std::string> items;
};

// Keeps items with their creation time, erases them, and counts how often it is listed.
struct ListedStore final : platform::CredentialStore {
  Result<std::optional<std::string>> read(const std::string&, const std::string& account) override {
    const auto it = items.find(account);
    return it == items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second.account);
  }
  Status write(const std::string&, const std::string& account, const std::string&, const std::string&) override {
    items[account] = {account, 0};
    return {};
  }
  Status erase(const std::string&, const std::string& account) override {
    items.erase(account);
    return {};
  }
  Result<std::vector<platform::CredentialInfo>> list(const std::string&) override {
    ++lists;
    std::vector<platform::CredentialInfo> out;
    for (const auto& [account, info] : items) out.push_back(info);
    return out;
  }
  std::map<std::string, platform::CredentialInfo> items;
  int lists = 0;
};

// The first purge sweeps the keyring for items whose rows are gone; later ones list it once in
// the sweep period, and an orphan found then still goes.
TEST_F(Maintenance, PurgeSweepsTheKeyringOnceInTheSweepPeriod) {
  ListedStore store;
  db::testing::use_credential_store(&store);
  testing::ManualClock clock = testing::ManualClock::at_unix(1'800'000'000);
  const std::string orphan = "request/orphaned";
  struct Step {
    std::chrono::minutes after;
    int lists;
    bool orphan_left;
  } steps[] = {{std::chrono::minutes(0), 1, true},
               {std::chrono::minutes(1), 1, true},
               {kSweepPeriod - std::chrono::minutes(2), 1, true},
               {std::chrono::minutes(1), 2, false},
               {std::chrono::minutes(1), 2, false}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    clock.advance(steps[i].after);
    purge(*state, clock);
    // Past its grace, and there from the first sweep on: only a sweep takes it.
    if (i == 0) store.items[orphan] = {orphan, clock.unix_seconds() - 3600};
    EXPECT_EQ(store.lists, steps[i].lists) << "step " << i;
    EXPECT_EQ(store.items.contains(orphan), steps[i].orphan_left) << "step " << i;
  }
  db::testing::use_credential_store(nullptr);
}

// A delivered row that did go, leaving only its credential item for the sweep, is no reason
// to stop: the rest of the queue goes out in the same pass.
TEST_F(Maintenance, RowRemovedWithItsItemLeftBehindDoesNotStopThePass) {
  NoEraseStore store;
  db::testing::use_credential_store(&store);
  for (const char* p : {"/r/1", "/r/2"}) {
    backend.on("POST", p, Reply::ok(json::object()));
    ASSERT_TRUE(db::queue_request(state->db_path, "POST", backend.base_url() + p, "{}", auth()));
  }
  const RowReport report = replay_requests(*state);
  db::testing::use_credential_store(nullptr);
  ASSERT_EQ(report.size(), 2u);
  for (const auto& row : report) EXPECT_EQ(row.outcome, Outcome::sent) << row.id;
  EXPECT_EQ(backend.requests_to("POST", "/r/1").size(), 1u);
  EXPECT_EQ(backend.requests_to("POST", "/r/2").size(), 1u);
  EXPECT_EQ(dbtest::Raw(state->db_path).integer("SELECT count(*) FROM pending_requests"), 0);
  EXPECT_FALSE(logs.logged("Failed to remove delivered request"));
}

// A row whose credential item cannot be seen is left for a later pass, unsent and uncounted,
// and the rows after it still go.
TEST_F(Maintenance, RowWhoseCredentialIsOutOfSightIsSkipped) {
  NoEraseStore store;
  db::testing::use_credential_store(&store);
  backend.on("POST", "/r/2", Reply::ok(json::object()));
  ASSERT_TRUE(db::queue_request(state->db_path, "POST", backend.base_url() + "/r/1", "{}", auth()));
  store.items.clear();
  ASSERT_TRUE(db::queue_request(state->db_path, "POST", backend.base_url() + "/r/2", "{}", auth()));
  const RowReport report = replay_requests(*state);
  db::testing::use_credential_store(nullptr);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].outcome, Outcome::skipped);
  EXPECT_EQ(report[1].outcome, Outcome::sent);
  EXPECT_TRUE(backend.requests_to("POST", "/r/1").empty());
  EXPECT_EQ(dbtest::Raw(state->db_path).integer("SELECT retry_count FROM pending_requests WHERE id = 1"), 0);
  EXPECT_TRUE(logs.logged("Credential of request 1 cannot be read now, will retry"));
}

}  // namespace
}  // namespace vandrel::sync
