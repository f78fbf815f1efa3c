#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/local.hpp"
#include "commands/rows.hpp"
#include "db/db.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::commands {
namespace {

using namespace std::chrono;

struct FixedClock : testing::ManualClock {
  explicit FixedClock(std::int64_t s) : ManualClock(Calendar(seconds(s))) {}
};

// Runs f with TZ set, restoring the old zone afterwards.
template <class F>
void in_zone(const char* zone, F f) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  f();
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(LaunchInfo, KeysInOrderAndLocalWeekday) {
  AppState state("db", FixedClock(1234), "http://127.0.0.1:1");
  state.settings.was_autostarted = true;
  const std::int64_t friday_2330_utc = 1738366200;  // 2025-01-31T23:30:00Z
  in_zone("Pacific/Kiritimati", [&] {               // already Saturday there
    EXPECT_EQ(launch_info(state, FixedClock(friday_2330_utc)).dump(),
              R"({"launchedAtUnix":1234,"wasAutostarted":true,"isWorkingDay":false,"autostartEnabled":false,"platform":"linux"})");
  });
  const std::int64_t saturday_0530_utc = 1738387800;  // 2025-02-01T05:30:00Z
  in_zone("Pacific/Pago_Pago", [&] {                  // still Friday there
    EXPECT_TRUE(launch_info(state, FixedClock(saturday_0530_utc))["isWorkingDay"].get<bool>());
  });
  in_zone("UTC", [&] { EXPECT_FALSE(launch_info(state, FixedClock(saturday_0530_utc))["isWorkingDay"].get<bool>()); });
}

TEST(ActivityCounts, LevelBoundariesIgnoreInjectedEvents) {
  struct Case {
    std::uint64_t mouse, keyboard;
    const char* want;
  } cases[] = {{40, 0, "low"}, {41, 0, "medium"}, {60, 40, "medium"}, {60, 41, "high"}, {0, 0, "low"}};
  for (const auto& c : cases) EXPECT_EQ(activity_level(c.mouse, c.keyboard), c.want) << c.mouse << "+" << c.keyboard;

  AppState state("db", FixedClock(0), "http://127.0.0.1:1");
  state.activity.mouse_events = 30;
  state.activity.keyboard_events = 5;
  state.activity.injected_events = 500;
  const auto first = activity_counts(state);
  EXPECT_EQ(first.dump(),
            R"({"mouse":30,"keyboard":5,"injectedEvents":500,"level":"low","fakeDetected":false,"riskScore":0,"detectionReasons":[]})");
  EXPECT_EQ(activity_counts(state), first);  // nothing is reset
}

struct FakeWindow : shell::Window {
  Result<bool> minimized = false, visible = true;
  Status unminimize_result, show_result;
  std::vector<std::string> calls;
  Result<bool> is_minimized() override { return minimized; }
  Result<bool> is_visible() override { return visible; }
  Status unminimize() override {
    calls.push_back("unminimize");
    return unminimize_result;
  }
  Status show() override {
    calls.push_back("show");
    return show_result;
  }
  Status request_user_attention_critical() override {
    calls.push_back("attention");
    return fail("no attention here");
  }
};

TEST(FocusMainWindow, Steps) {
  testing::RecordingApp app;
  EXPECT_EQ(focus_main_window(app).error().text(), "main window not found");

  struct Case {
    Result<bool> minimized, visible;
    Status unminimize, show;
    std::vector<std::string> calls;
    std::optional<std::string> error;
  } cases[] = {
      {false, true, {}, {}, {"attention"}, std::nullopt},
      {true, true, {}, {}, {"unminimize", "attention"}, std::nullopt},
      {false, false, {}, {}, {"show", "attention"}, std::nullopt},
      {fail("?"), fail("?"), {}, {}, {"attention"}, std::nullopt},  // failed questions: go on
      {true, true, fail("cannot unminimize"), {}, {"unminimize"}, "cannot unminimize"},
      {false, false, {}, fail("cannot show"), {"show"}, "cannot show"},
  };
  for (auto& c : cases) {
    auto w = std::make_shared<FakeWindow>();
    w->minimized = c.minimized;
    w->visible = c.visible;
    w->unminimize_result = c.unminimize;
    w->show_result = c.show;
    app.set_window(w);
    const auto r = focus_main_window(app);
    EXPECT_EQ(w->calls, c.calls);
    if (c.error) {
      EXPECT_EQ(r.error().text(), *c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

struct RowsFixture : ::testing::Test {
  testing::TempDir tmp{"vandrel-local"};
  const std::filesystem::path dir = tmp.path();
  testing::RecordingApp app{dir};
  std::shared_ptr<AppState> state;
  void SetUp() override {
    ASSERT_TRUE(db::init_db((dir / "vandrel.db").string()));
    state = std::make_shared<AppState>((dir / "vandrel.db").string(), system_clock(), "http://127.0.0.1:1");
    app.manage_state(state);
  }

  // Runs a row's body directly (decoding is the dispatcher's, tested there).
  Result<std::string> run(const std::string& name, json args = json::object()) {
    for (auto& row : local_rows()) {
      if (row.name != name) continue;
      dispatch::Context c;
      c.state = state;
      c.app = &app;
      for (const auto& spec : row.args) {
        const json& v = args[spec.key];
        if (v.is_boolean()) c.args.put(spec.key, v.get<bool>());
        if (v.is_string()) c.args.put(spec.key, v.get<std::string>());
      }
      return row.body(c);
    }
    return fail("no row " + name);
  }
};

TEST_F(RowsFixture, SwitchesAndUpdaterAnswers) {
  EXPECT_EQ(run("set_autostart_enabled", {{"enable", false}}).value(), "false");
  EXPECT_EQ(run("set_autostart_enabled", {{"enable", true}}).error().text(), "Autostart is only supported on Windows in this build");
  EXPECT_EQ(run("check_for_updates").value(), R"({"available":false,"version":null,"body":null})");
  EXPECT_EQ(run("install_update").error().text(), "Updater is not configured yet");
  EXPECT_EQ(run("get_session_elapsed").value(), "0");
  state->activity.monitoring_active = true;
  state->activity.mouse_events = 9;
  EXPECT_EQ(run("stop_activity_monitor").value(), "null");
  EXPECT_FALSE(state->activity.monitoring_active.load());
  EXPECT_EQ(state->activity.mouse_events.load(), 9u);
}

TEST_F(RowsFixture, LocalListsFromTheStore) {
  EXPECT_EQ(run("get_recent_screenshots").value(), "[]");
  EXPECT_EQ(run("get_app_activity_local").value(), "[]");
  ASSERT_TRUE(db::save_recent_screenshot(state->db_path, "abc", "2025-01-01T00:00:00+00:00", std::nullopt));
  EXPECT_EQ(run("get_recent_screenshots").value(),
            R"([{"capturedAt":"2025-01-01T00:00:00+00:00","id":"abc","thumbnailPath":null}])");
  const auto now = rfc3339_utc(system_clock::now());
  ASSERT_TRUE(db::insert_app_activity(state->db_path, {"Editor", "w", std::nullopt, "app", now, now, 3}, "s"));
  const json rows = json::parse(run("get_app_activity_local").value());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dump(), json({{"appName", "Editor"}, {"category", "app"}, {"durationSeconds", 3},
                                  {"endedAt", now}, {"startedAt", now}, {"url", nullptr}, {"windowTitle", "w"}})
                                .dump());
}

TEST_F(RowsFixture, StoreErrorsAreReported) {
  std::filesystem::remove(state->db_path);
  std::filesystem::create_directory(state->db_path);  // cannot be opened as a file
  EXPECT_FALSE(run("get_recent_screenshots"));
  EXPECT_FALSE(run("get_app_activity_local"));
}

TEST_F(RowsFixture, OpenExternalUrlStartsTheOpenerWithTheUrlAlone) {
  // A stand-in opener on PATH records its arguments, one per line.
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const auto log = dir / "opened.txt";
  {
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  for (const char* bad : {"file:///etc/passwd", "-x", "javascript:alert(1)", "https://", "http:/x", "https://a b",
                          "/usr/bin/xterm", "mailto:a@b"}) {
    EXPECT_FALSE(run("open_external_url", {{"url", bad}})) << bad;
  }
  EXPECT_EQ(run("open_external_url", {{"url", "https://example.test/a?b=c&d"}}).value(), "null");
  // Wait for the detached child to have written its line.
  std::string text;
  for (int i = 0; i < 500 && text.empty(); ++i) {
    std::ifstream in(log);
    std::getline(in, text, '\0');
    if (text.empty()) std::this_thread::sleep_for(milliseconds(10));
  }
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(text, "https://example.test/a?b=c&d\n");
}

}  // namespace
}  // namespace vandrel::commands
