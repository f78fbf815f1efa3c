#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "capture_fixture.hpp"
#include "commands/capture.hpp"
#include "commands/rows.hpp"
#include "db/db.hpp"
#include "support/fake_backend.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::commands {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;
using testing::Reply;

class CaptureCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = testing::Xvfb::start("800x600");
    ASSERT_TRUE(xvfb);
    painter = std::make_unique<testing::Painter>(xvfb->display());
    painter->fill(0, 0, 800, 600, 0x808000);
    if (const char* d = std::getenv("DISPLAY")) saved_display = d;
    setenv("DISPLAY", xvfb->display().c_str(), 1);  // for the probe child
    db_path = (dir / "vandrel.db").string();
    ASSERT_TRUE(db::init_db(db_path));
    state = std::make_shared<AppState>(db_path, system_clock(), backend.base_url());
    state->sign_in.auth_token.set(backend.seed().token);
    state->sign_in.active_org_id.set(backend.seed().workspaces[0].id);
    state->session.current_session_id.set("sess-1");
    state->settings.notify_on_screenshot = false;
    setup.upload.capture.display = xvfb->display();
    setup.resolve_exe = [] { return Result<fs::path>(fs::path(PERMISSION_PROBE_PATH)); };
  }
  void TearDown() override {
    if (saved_display)
      setenv("DISPLAY", saved_display->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  // The named row of one set of rows, built as the program builds them once.
  std::optional<dispatch::Row> row_of(const std::string& name) {
    for (auto& row : capture_rows(setup))
      if (row.name == name) return row;
    return std::nullopt;
  }
  Result<std::string> call(const std::string& name) {
    auto row = row_of(name);
    if (!row) return fail("no row " + name);
    dispatch::Context ctx;
    if (row->needs_state) ctx.state = state;
    return row->body(ctx);
  }
  std::vector<db::RecentScreenshot> recent() {
    auto rows = db::get_recent_screenshots(db_path);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<db::RecentScreenshot>{};
  }
  std::string confirm_path() const {
    return "/api/organizations/" + backend.seed().workspaces[0].id + "/screenshots/confirm";
  }

  std::unique_ptr<testing::Xvfb> xvfb;
  std::unique_ptr<testing::Painter> painter;
  std::optional<std::string> saved_display;
  FakeBackend backend;
  testing::TempDir tmp_{"vandrel-capcmd"};
  const fs::path dir = tmp_.path();
  std::string db_path;
  std::shared_ptr<AppState> state;
  CaptureCommandSetup setup;
};

TEST(CaptureRows, FourCommandsWithTheirModes) {
  struct Want {
    const char* name;
    dispatch::Mode mode;
    bool needs_state;
  } want[] = {
      {"take_screenshot", dispatch::Mode::async, true},
      {"test_screenshot", dispatch::Mode::sync, false},
      {"check_screen_recording_permission", dispatch::Mode::sync, false},
      {"request_screen_recording_permission", dispatch::Mode::sync, false},
  };
  const auto rows = capture_rows();
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, want[i].name);
    EXPECT_EQ(rows[i].mode, want[i].mode) << want[i].name;
    EXPECT_EQ(rows[i].needs_state, want[i].needs_state) << want[i].name;
    EXPECT_FALSE(rows[i].needs_app) << want[i].name;
    EXPECT_TRUE(rows[i].args.empty()) << want[i].name;
  }
}

TEST(TrialAnswer, ReportsWholeKilobytes) {
  struct Case {
    Result<std::size_t> size;
    const char* json;
  } cases[] = {
      {1023, R"j({"message":"Screenshot captured successfully (0 KB)","success":true})j"},
      {1024, R"j({"message":"Screenshot captured successfully (1 KB)","success":true})j"},
      {2500000, R"j({"message":"Screenshot captured successfully (2441 KB)","success":true})j"},
      {fail("Failed to capture any monitor"), R"({"message":"Failed to capture any monitor","success":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(trial_answer(c.size).dump(), c.json);
}

TEST_F(CaptureCommands, TestScreenshotCapturesAndReportsTheSize) {
  auto r = call("test_screenshot");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::regex_match(
      *r, std::regex(R"j(\{"message":"Screenshot captured successfully \(\d+ KB\)","success":true\})j")))
      << *r;
  EXPECT_FALSE(fs::exists(dir / "thumbnails"));
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(CaptureCommands, TestScreenshotWithoutADisplayAnswersTheError) {
  setup.upload.capture.display = ":";
  auto r = call("test_screenshot");
  ASSERT_TRUE(r) << r.error();
  const json j = json::parse(*r);
  EXPECT_EQ(j["success"], false);
  EXPECT_TRUE(j["message"].get<std::string>().starts_with("Failed to enumerate monitors: ")) << *r;
}

// The commands' captures go through one X connection, kept from one to the next.
TEST_F(CaptureCommands, CapturesShareOneKeptConnection) {
  ASSERT_TRUE(setup.upload.capture.link);
  auto first = call("test_screenshot");
  ASSERT_TRUE(first) << first.error();
  const auto kept = setup.upload.capture.link->kept;
  ASSERT_TRUE(kept);
  backend.once("POST", confirm_path(), Reply::data({{"id", "abc"}}));
  auto shot = call("take_screenshot");
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(json::parse(*shot)["id"], "abc");
  auto again = call("test_screenshot");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(json::parse(*again)["success"], true) << *again;
  EXPECT_EQ(setup.upload.capture.link->kept, kept);
}

TEST_F(CaptureCommands, PermissionCheckAsksAFreshChild) {
  auto granted = call("check_screen_recording_permission");
  ASSERT_TRUE(granted);
  EXPECT_EQ(*granted, R"({"hasPermission":true,"message":null,"needsRestart":false})");
  setenv("DISPLAY", ":", 1);
  auto denied = call("check_screen_recording_permission");
  ASSERT_TRUE(denied);
  EXPECT_EQ(*denied,
            R"({"hasPermission":false,"message":"Screen Recording permission is not granted.","needsRestart":false})");
}

// One set of rows, as the program builds them once: a grant that lasts is asked of a child once;
// a denial, or a grant that may change, is asked afresh at every check.
TEST_F(CaptureCommands, PermissionCheckKeepsOnlyAGrantThatLasts) {
  const fs::path probe = dir / "probe.sh";
  const fs::path starts = dir / "starts";
  struct Case {
    bool lasts;
    int exit_code;
    int children;
    bool granted;
  } cases[] = {{true, 0, 1, true}, {true, 1, 3, false}, {false, 0, 3, true}, {false, 1, 3, false}};
  for (const auto& c : cases) {
    std::ofstream(probe) << "#!/bin/sh\necho started >> '" << starts.string() << "'\nexit " << c.exit_code << "\n";
    fs::permissions(probe, fs::perms::owner_all);
    fs::remove(starts);
    setup.resolve_exe = [probe] { return Result<fs::path>(probe); };
    setup.grant_lasts = [lasts = c.lasts] { return lasts; };
    auto row = row_of("check_screen_recording_permission");
    ASSERT_TRUE(row);
    for (int i = 0; i < 3; ++i) {
      dispatch::Context ctx;
      auto answer = row->body(ctx);
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(json::parse(*answer)["hasPermission"], c.granted) << "lasts " << c.lasts << ", exit " << c.exit_code;
    }
    std::ifstream in(starts);
    int children = 0;
    for (std::string line; std::getline(in, line);) ++children;
    EXPECT_EQ(children, c.children) << "lasts " << c.lasts << ", exit " << c.exit_code;
  }
}

// A denial is not kept even where a grant lasts: the permission fixed meanwhile shows at once.
TEST_F(CaptureCommands, PermissionCheckSeesAGrantAfterADenial) {
  setup.grant_lasts = [] { return true; };
  auto row = row_of("check_screen_recording_permission");
  ASSERT_TRUE(row);
  const std::string display = xvfb->display();
  dispatch::Context ctx;
  setenv("DISPLAY", ":", 1);
  EXPECT_EQ(json::parse(*row->body(ctx))["hasPermission"], false);
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(json::parse(*row->body(ctx))["hasPermission"], true);
}

TEST_F(CaptureCommands, PermissionRequestAnswersTheStatusWithSortedKeys) {
  auto r = call("request_screen_recording_permission");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"hasPermission":true,"message":null,"needsRestart":false})");
}

TEST_F(CaptureCommands, TakeScreenshotWhilePausedDoesNothing) {
  state->session.session_clock.with([](SessionClock& c) { c.session_paused = true; });
  state->session.current_session_id.set(std::nullopt);
  auto r = call("take_screenshot");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"reason":"session_paused","skipped":true})");
  EXPECT_EQ(backend.request_count(), 0u);
  auto rows = db::get_recent_screenshots(db_path);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(CaptureCommands, TakeScreenshotWithoutASessionFails) {
  state->session.current_session_id.set(std::nullopt);
  auto r = call("take_screenshot");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No active session");
  EXPECT_TRUE(recent().empty());
}

TEST_F(CaptureCommands, TakeScreenshotRecordsTheUploadedCapture) {
  backend.once("POST", confirm_path(), Reply::data({{"id", "abc"}}));
  auto r = call("take_screenshot");
  ASSERT_TRUE(r) << r.error();
  const json j = json::parse(*r);
  EXPECT_EQ(j["id"], "abc");
  const auto rows = recent();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].screenshot_id, "abc");
  EXPECT_EQ(rows[0].captured_at, j["capturedAt"]);
  ASSERT_TRUE(rows[0].thumbnail_path);
  EXPECT_EQ(*rows[0].thumbnail_path, j["thumbnailPath"]);
  EXPECT_TRUE(fs::exists(*rows[0].thumbnail_path));
}

TEST_F(CaptureCommands, TakeScreenshotQueuedOfflineLeavesNoListedRow) {
  backend.once("POST", "/api/organizations/" + backend.seed().workspaces[0].id + "/screenshots/upload-url",
               Reply::text(503, "later"));
  auto r = call("take_screenshot");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"error":"later","status":"queued_offline"})");
  EXPECT_TRUE(recent().empty());  // recorded as "unknown", removed by the listing
  auto queued = db::get_pending_screenshots(db_path);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->size(), 1u);
}

}  // namespace
}  // namespace vandrel::commands
