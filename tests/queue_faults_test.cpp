// The offline queues under real faults of the machine: a store file the program may not
// write (root without CAP_DAC_OVERRIDE), a data folder on a small tmpfs that fills up (in a
// private mount namespace), a wall clock that libfaketime moves while the program runs. The
// steps run in a helper program; the fake backend here records what reached it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/retry_policy.hpp"
#include "db_test_support.hpp"
#include "support/fake_backend.hpp"

namespace vandrel {
namespace {

using dbtest::Raw;
using testing::FakeBackend;
using testing::Reply;
using testing::TempDir;

constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::vector<std::string> lines_of(const std::string& text, bool logs) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("log:") == logs) out.push_back(line);
  return out;
}

class QueueFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"/r/1", "/r/2", "/r/3", "/r/early"}) backend.on("POST", p, Reply::ok(json::object()));
  }

  std::vector<std::string> child_args(const std::string& db, const std::vector<std::string>& steps) const {
    std::vector<std::string> argv = {QUEUE_FAULTS_CHILD, db, backend.base_url(), backend.seed().token};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return argv;
  }
  // Runs the steps; their lines without the log records, and the log records apart.
  std::vector<std::string> run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
    auto r = dbtest::run_program(argv, env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    logs = lines_of(r.out, true);
    return lines_of(r.out, false);
  }
  std::size_t logged(const std::string& part) const {
    return static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [&](auto& l) { return l.find(part) != std::string::npos; }));
  }
  std::size_t sent(const std::string& path) const { return backend.requests_to("POST", path).size(); }
  std::string org_path(const std::string& path) const {
    return backend.org_url(backend.seed().workspaces[0].id, path).substr(backend.base_url().size());
  }

  FakeBackend backend;
  TempDir dir{"vandrel-faults"};
  std::string db = dir.db_path();
  std::vector<std::string> logs;
};

// A read-only store file: every delivered row goes once and is kept in mind, not sent again
// pass after pass, and the rows after it still go; a restart sends each once more; once the
// file may be written, they leave, the capture's file with its row.
TEST_F(QueueFaults, ReadOnlyStoreSendsEachDeliveredRowOnceAndForgetsThemWhenWritableAgain) {
  ASSERT_TRUE(db::init_db(db));
  for (const char* p : {"/r/1", "/r/2", "/r/3"})
    ASSERT_TRUE(db::queue_request(db, "POST", backend.base_url() + p, "{}", "Bearer " + backend.seed().token));
  std::filesystem::create_directories(dir.path() / "screenshots");
  const auto png = dir.path() / "screenshots" / "queued.png";
  std::ofstream(png, std::ios::binary) << "png bytes";
  ASSERT_TRUE(db::queue_screenshot(db, "sess-1", png.string(), "{}"));
  ASSERT_TRUE(db::insert_app_activity(db, {"A", "w", std::nullopt, "app", "s", "e", 5}, "sess-1"));
  backend.set_require_auth(false);

  auto out = run(child_args(db, {"no-dac", "state", "readonly", "pass", "count", "pass", "pass"}));
  EXPECT_EQ(out, (std::vector<std::string>{"ok", "ok", "ok", "pass SSS S", "requests 3 screenshots 1 segments 1",
                                           "pass KKK K", "pass KKK K"}));
  for (const char* p : {"/r/1", "/r/2", "/r/3"}) EXPECT_EQ(sent(p), 1u) << p;
  EXPECT_EQ(sent(org_path("/screenshots/upload-url")), 1u);
  EXPECT_EQ(sent(org_path("/app-activity")), 1u);
  EXPECT_EQ(logged("Failed to remove delivered request"), 3u);
  EXPECT_EQ(logged("Failed to remove delivered screenshot"), 1u);
  EXPECT_EQ(logged("Failed to mark app activity synced"), 1u);
  EXPECT_TRUE(std::filesystem::exists(png));  // kept with its row

  // A restart, the file still read-only: one more copy of each, no more.
  out = run(child_args(db, {"no-dac", "state", "pass", "pass", "writable", "pass", "count"}));
  EXPECT_EQ(out, (std::vector<std::string>{"ok", "ok", "pass SSS S", "pass KKK K", "ok", "pass - -",
                                           "requests 0 screenshots 0 segments 0"}));
  for (const char* p : {"/r/1", "/r/2", "/r/3"}) EXPECT_EQ(sent(p), 2u) << p;
  EXPECT_EQ(sent(org_path("/screenshots/upload-url")), 2u);
  EXPECT_EQ(sent(org_path("/app-activity")), 2u);
  EXPECT_EQ(logged("Purged"), 0u);
  EXPECT_FALSE(std::filesystem::exists(png));
}

// The data folder on a 1 MiB tmpfs that fills up: a capture's file that does not fit leaves
// nothing behind, a request that cannot be queued says so instead of the queued answer, and a
// delivered row whose removal fails for want of space goes out once.
TEST_F(QueueFaults, FullDiskSaysNotSavedLeavesNoPartialFileAndSendsOnce) {
  testing::ClosedPort down;
  const std::string mount = dir.file("data");
  std::filesystem::create_directory(mount);
  const std::string store = mount + "/vandrel.db";
  std::string script = "mount -t tmpfs -o size=1m,mode=0700 tmpfs " + mount + " || exit 9\n exec";
  for (const auto& a : child_args(store, {"init", "queue-request:/r/early", "queue-screenshot:first.png", "fill:65536",
                                          "save-png:300000", "files", "fill:0",
                                          "post:" + down.base_url() + "/api/organizations/org-1/sessions/s1/pause",
                                          "count", "pass", "pass", "unfill", "pass", "count"}))
    script += " '" + a + "'";
  backend.set_require_auth(false);
  backend.on("POST", org_path("/screenshots/upload-url"), Reply::status_only(403));  // the capture stays queued
  const auto out = run({"unshare", "-m", "sh", "-c", script});
  ASSERT_EQ(out.size(), 14u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], "ok");
  EXPECT_EQ(out[1], "ok");
  EXPECT_EQ(out[4], "error:Failed to write temp screenshot: No space left on device|the disk is full");
  EXPECT_EQ(out[5], "files 1");  // only the capture queued before, no part of the one that did not fit
  EXPECT_EQ(out[7], "error:Not saved: the disk is full|the disk is full");
  EXPECT_EQ(out[8], "requests 1 screenshots 1 segments 0");
  EXPECT_EQ(out[9], "pass S R");
  EXPECT_EQ(out[10], "pass K R");
  EXPECT_EQ(out[12], "pass - R");
  EXPECT_EQ(out[13], "requests 0 screenshots 1 segments 0");
  EXPECT_EQ(sent("/r/early"), 1u);
  EXPECT_EQ(logged("Failed to remove delivered request 1"), 1u);
  EXPECT_TRUE(backend.requests_to("POST", "/api/organizations/org-1/sessions/s1/pause").empty());
}

// Rows queued while the wall clock ran two days slow, then the clock set right, an hour on and
// an hour back, as the program runs (running time left true): no row is purged early. A row an
// earlier version queued past the age limit (no running time kept) is still purged, and said so.
TEST_F(QueueFaults, WallClockMovedByLibfaketimePurgesNothingEarly) {
  ASSERT_TRUE(std::filesystem::exists(kFaketime));
  testing::ClosedPort down;
  ASSERT_TRUE(db::init_db(db));
  Raw(db).exec("INSERT INTO pending_requests (method, url, payload, created_at) VALUES ('POST', '" + down.base_url() +
               "/r/old', '{}', datetime('now', '-" +
               std::to_string((db::kReplayedRequestRules.max_age + std::chrono::hours(1)).count()) + " hours'))");
  const std::string stamp = dir.file("faketime");
  std::ofstream(stamp) << "-48h\n";
  std::vector<std::string> argv = {QUEUE_FAULTS_CHILD, db, down.base_url(), "tok"};
  for (const char* s : {"state", "queue-request:/r/slow", "queue-screenshot:slow.png", "pass", "count", "clock:+0",
                        "pass", "count", "clock:+1h", "pass", "count", "clock:-1h", "pass", "count", "files"})
    argv.push_back(s);
  const auto out = run(argv, {{"LD_PRELOAD", kFaketime},
                              {"FAKETIME_TIMESTAMP_FILE", stamp},
                              {"FAKETIME_NO_CACHE", "1"},
                              {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
  EXPECT_EQ(out, (std::vector<std::string>{"ok", "ok", "ok", "pass UU U", "requests 2 screenshots 1 segments 0", "ok",
                                           "pass U U", "requests 1 screenshots 1 segments 0", "ok", "pass U U",
                                           "requests 1 screenshots 1 segments 0", "ok", "pass U U",
                                           "requests 1 screenshots 1 segments 0", "files 1"}));
  // While the clock ran slow the old row looked young; set right, it is a day old and goes.
  EXPECT_EQ(logged("Purged 1 queued request that never reached the backend: 1 queued more than " +
                   std::to_string(db::kReplayedRequestRules.max_age.count()) + " hours ago"),
            1u);
  EXPECT_EQ(logged("Purged"), 1u);
  const auto left = Raw(db).texts("SELECT url FROM pending_requests");
  EXPECT_EQ(left, std::vector<std::string>{down.base_url() + "/r/slow"});
}

}  // namespace
}  // namespace vandrel
