#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <regex>
#include <set>
#include <sstream>

#include "lib/core_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/idle.hpp"
#include "support/recording_app.hpp"

namespace vandrel::dispatch {
namespace {

class Answer : public Responder {
 public:
  void resolve(std::string text) override { set(true, std::move(text)); }
  void reject(std::string text) override { set(false, std::move(text)); }
  bool answered() const {
    std::lock_guard l(m_);
    return done_;
  }
  // Waits for the answer; ok/text afterwards.
  bool wait(std::chrono::milliseconds d = std::chrono::seconds(5)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, d, [&] { return done_; });
  }
  bool ok = false;
  std::string text;
  int count = 0;

 private:
  void set(bool good, std::string t) {
    {
      std::lock_guard l(m_);
      ok = good;
      text = std::move(t);
      ++count;
      done_ = true;
    }
    cv_.notify_all();
  }
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

// A row that echoes its decoded arguments so the decoder is seen from outside.
Row echo_row(std::string name, Mode mode, std::vector<ArgSpec> args) {
  auto keys = args;
  return Row{std::move(name), mode, false, true, std::move(args), [keys](Context& c) -> Result<std::string> {
               json out = json::object();
               for (const auto& k : keys) {
                 switch (k.type) {
                   case ArgType::text: out[k.key] = c.args.text(k.key); break;
                   case ArgType::optional_text: {
                     auto v = c.args.opt_text(k.key);
                     out[k.key] = v ? json(*v) : json(nullptr);
                     break;
                   }
                   case ArgType::flag: out[k.key] = c.args.flag(k.key); break;
                   case ArgType::unsigned_int: out[k.key] = c.args.u64(k.key); break;
                   case ArgType::signed_int: out[k.key] = c.args.i64(k.key); break;
                   case ArgType::any: out[k.key] = c.args.value(k.key); break;
                 }
               }
               return answer(out);
             }};
}

struct Fixture : ::testing::Test {
  testing::RecordingApp app;
  std::vector<Row> rows() {
    std::vector<Row> r = core_rows();
    r.push_back(echo_row("get_tasks", Mode::sync, {{"projectId", ArgType::text}}));
    r.push_back(echo_row("get_app_activity_today", Mode::sync, {{"userId", ArgType::optional_text}}));
    r.push_back(echo_row("create_manual_time_request", Mode::sync,
                         {{"date", ArgType::text},
                          {"requestedSeconds", ArgType::unsigned_int},
                          {"reason", ArgType::text},
                          {"projectId", ArgType::optional_text},
                          {"taskId", ArgType::optional_text}}));
    r.push_back(echo_row("discard_session_interval", Mode::sync,
                         {{"fromUnix", ArgType::signed_int}, {"toUnix", ArgType::signed_int}}));
    r.push_back(echo_row("update_user_preferences", Mode::sync, {{"updates", ArgType::any}}));
    return r;
  }
  Fixture() { app.manage_state(std::make_shared<AppState>("unused.db", system_clock(), "http://127.0.0.1:1")); }

  std::shared_ptr<Answer> call(Dispatcher& d, std::string name, const std::string& args, bool* handled = nullptr) {
    auto a = std::make_shared<Answer>();
    Call c{std::move(name), json::parse(args), a};
    const bool h = d.dispatch(c);
    if (handled) *handled = h;
    return a;
  }
};

TEST_F(Fixture, ArgumentDecodingTable) {
  Dispatcher d(rows(), app);
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* want;  // answer JSON, or a fragment of the error
  } cases[] = {
      {"get_tasks", R"({"projectId":"p1"})", true, R"({"projectId":"p1"})"},
      {"get_tasks", R"({"projectId":"p1","extra":5})", true, R"({"projectId":"p1"})"},
      {"get_tasks", R"({})", false, "invalid args `projectId` for command `get_tasks`: command get_tasks missing required key projectId"},
      {"get_tasks", R"({"projectId":null})", false, "invalid args `projectId` for command `get_tasks`: invalid type: null"},
      {"get_tasks", R"({"projectId":5})", false, "invalid type: integer `5`, expected a string"},
      {"get_tasks", R"({"ProjectId":"p1"})", false, "missing required key projectId"},
      {"get_app_activity_today", R"({})", true, R"({"userId":null})"},
      {"get_app_activity_today", R"({"userId":null})", true, R"({"userId":null})"},
      {"get_app_activity_today", R"({"userId":"u"})", true, R"({"userId":"u"})"},
      {"get_app_activity_today", R"({"userId":1})", false, "invalid args `userId`"},
      {"create_manual_time_request", R"({"date":"2025-01-01","requestedSeconds":3600,"reason":"r"})", true,
       R"({"date":"2025-01-01","projectId":null,"reason":"r","requestedSeconds":3600,"taskId":null})"},
      {"create_manual_time_request", R"({"date":"d","requestedSeconds":18446744073709551615,"reason":"r"})", true,
       R"({"date":"d","projectId":null,"reason":"r","requestedSeconds":18446744073709551615,"taskId":null})"},
      {"create_manual_time_request", R"({"date":"d","requestedSeconds":-1,"reason":"r"})", false,
       "invalid args `requestedSeconds`"},
      {"create_manual_time_request", R"({"date":"d","requestedSeconds":3600.5,"reason":"r"})", false,
       "invalid args `requestedSeconds`"},
      {"create_manual_time_request", R"({"date":"d","requestedSeconds":1e3,"reason":"r"})", false,
       "invalid args `requestedSeconds`"},
      {"create_manual_time_request", R"({"date":"d","requestedSeconds":3600.0,"reason":"r"})", false,
       "invalid args `requestedSeconds`"},
      {"create_manual_time_request", R"({"date":"d","requestedSeconds":18446744073709551616,"reason":"r"})", false,
       "invalid args `requestedSeconds`"},
      // The first failing key in table order decides.
      {"create_manual_time_request", R"({"requestedSeconds":-1,"reason":5})", false, "invalid args `date`"},
      {"create_manual_time_request", R"({"date":"d","requestedSeconds":-1,"reason":5})", false,
       "invalid args `requestedSeconds`"},
      {"discard_session_interval", R"({"fromUnix":-5,"toUnix":10})", true, R"({"fromUnix":-5,"toUnix":10})"},
      {"discard_session_interval", R"({"fromUnix":-9223372036854775808,"toUnix":9223372036854775807})", true,
       R"({"fromUnix":-9223372036854775808,"toUnix":9223372036854775807})"},
      {"discard_session_interval", R"({"fromUnix":9223372036854775808,"toUnix":0})", false, "invalid args `fromUnix`"},
      {"discard_session_interval", R"({"fromUnix":1.5,"toUnix":0})", false, "invalid args `fromUnix`"},
      {"update_user_preferences", R"({"updates":{"a":[1,null]}})", true, R"({"updates":{"a":[1,null]}})"},
      {"update_user_preferences", R"({"updates":null})", true, R"({"updates":null})"},
      {"update_user_preferences", R"({})", false, "missing required key updates"},
      {"set_notify_on_screenshot", R"({"enabled":"false"})", false, "invalid args `enabled` for command `set_notify_on_screenshot`"},
  };
  for (const auto& c : cases) {
    bool handled = false;
    auto a = call(d, c.command, c.args, &handled);
    ASSERT_TRUE(handled) << c.command;
    ASSERT_TRUE(a->answered()) << c.command << " " << c.args;
    EXPECT_EQ(a->ok, c.ok) << c.command << " " << c.args << " -> " << a->text;
    if (c.ok) {
      EXPECT_EQ(json::parse(a->text), json::parse(c.want)) << c.args;
    } else {
      EXPECT_NE(a->text.find(c.want), std::string::npos) << c.args << " -> " << a->text;
    }
  }
}

TEST_F(Fixture, RefusedFlagLeavesStateUnchanged) {
  Dispatcher d(rows(), app);
  EXPECT_TRUE(app.state()->settings.notify_on_screenshot.load());
  auto bad = call(d, "set_notify_on_screenshot", R"({"enabled":"no"})");
  EXPECT_FALSE(bad->ok);
  EXPECT_TRUE(app.state()->settings.notify_on_screenshot.load());
  auto good = call(d, "set_notify_on_screenshot", R"({"enabled":false})");
  EXPECT_TRUE(good->ok);
  EXPECT_EQ(good->text, "null");
  EXPECT_FALSE(app.state()->settings.notify_on_screenshot.load());
}

TEST_F(Fixture, UnknownNamesAreNotHandledAndNotAnswered) {
  Dispatcher d(rows(), app);
  const std::string names[] = {"", "get_task", "Get_tasks", "GET_TASKS", "get_tasks ", " get_tasks",
                               std::string(36, 'a'), "get_active_org_", "plugin:app|version"};
  for (const auto& n : names) {
    bool handled = true;
    auto a = call(d, n, "{}", &handled);
    EXPECT_FALSE(handled) << '"' << n << '"';
    EXPECT_FALSE(a->answered()) << '"' << n << '"';
  }
}

TEST_F(Fixture, ActiveOrgIsNullUntilChosen) {
  Dispatcher d(rows(), app);
  EXPECT_EQ(call(d, "get_active_org", "{}")->text, "null");
  app.state()->sign_in.active_org_id.set("org-7");
  EXPECT_EQ(call(d, "get_active_org", "{}")->text, "\"org-7\"");
}

TEST_F(Fixture, AutostartIsOff) {
  Dispatcher d(rows(), app);
  EXPECT_EQ(call(d, "is_autostart_enabled", "{}")->text, "false");
}

TEST(IdleSeconds, ConversionRule) {
  struct Case {
    std::optional<double> in;
    json want;
  } cases[] = {
      {std::nullopt, nullptr},
      {2.9, 2u},
      {0.0, 0u},
      {-0.0, 0u},
      {-0.5, nullptr},
      {std::numeric_limits<double>::infinity(), nullptr},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
      {1e30, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_seconds_answer(c.in), c.want) << (c.in ? *c.in : -999);
}

TEST_F(Fixture, IdleSecondsAnswersWholeSecondsFromTheDisplay) {
  Dispatcher d(rows(), app);
  auto a = call(d, "get_os_idle_seconds", "{}");
  ASSERT_TRUE(a->ok);
  const json v = json::parse(a->text);
  if (std::getenv("DISPLAY") != nullptr) {
    EXPECT_TRUE(v.is_number_unsigned()) << a->text;
  } else {
    EXPECT_TRUE(v.is_null());
  }
}

// Open sockets of this process: the display connections among them.
std::size_t open_sockets() {
  std::size_t n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with("socket:")) ++n;
  }
  return n;
}

// A fresh process (the threadsafe style runs the test again in a new one), so no earlier call
// in this binary has opened the connection yet.
int idle_query_connections() {
  const std::size_t before = open_sockets();
  if (!platform::seconds_since_last_input()) return 2;
  const std::size_t kept = open_sockets();
  if (kept != before + 1) return 3;
  for (int i = 0; i < 5; ++i)
    if (!platform::seconds_since_last_input()) return 4;
  return open_sockets() == kept ? 0 : 5;
}

TEST(IdleQuery, KeepsOneDisplayConnectionAcrossCalls) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 2: no answer, 3: no connection kept after the first call, 4: a later call failed, 5: more connections.
  EXPECT_EXIT(std::exit(idle_query_connections()), ::testing::ExitedWithCode(0), "");
}

TEST_F(Fixture, SyncIsAnsweredBeforeDispatchReturnsAsyncOnlyAfterItsTask) {
  std::promise<void> release_first;
  auto gate = release_first.get_future().share();
  std::vector<Row> r = rows();
  r.push_back(Row{"slow_async", Mode::async, false, false, {{"n", ArgType::unsigned_int}},
                  [gate](Context& c) -> Result<std::string> {
                    if (c.args.u64("n") == 1) gate.wait();
                    return answer(json(c.args.u64("n")));
                  }});
  r.push_back(Row{"async_bad_args", Mode::async, false, false, {{"n", ArgType::unsigned_int}},
                  [](Context&) -> Result<std::string> { return answer(json("ran")); }});
  r.push_back(Row{"throwing_async", Mode::async, false, false, {}, [](Context&) -> Result<std::string> {
                    throw std::runtime_error("boom");
                  }});
  Dispatcher d(std::move(r), app);

  auto sync = call(d, "get_active_org", "{}");
  EXPECT_TRUE(sync->answered());

  auto first = call(d, "slow_async", R"({"n":1})");
  auto second = call(d, "slow_async", R"({"n":2})");
  // The second finishes while the first still waits: answers come back in either order.
  ASSERT_TRUE(second->wait());
  EXPECT_EQ(second->text, "2");
  EXPECT_FALSE(first->answered());
  release_first.set_value();
  ASSERT_TRUE(first->wait());
  EXPECT_EQ(first->text, "1");
  EXPECT_EQ(first->count, 1);

  auto bad = call(d, "async_bad_args", R"({"n":"x"})");
  ASSERT_TRUE(bad->wait());
  EXPECT_FALSE(bad->ok);
  EXPECT_NE(bad->text.find("invalid args `n` for command `async_bad_args`"), std::string::npos);

  auto thrown = call(d, "throwing_async", "{}");
  ASSERT_TRUE(thrown->wait());
  EXPECT_FALSE(thrown->ok);
  EXPECT_EQ(thrown->text, "boom");
}

}  // namespace
}  // namespace vandrel::dispatch

namespace vandrel::dispatch {
namespace {

TEST(CommandTable, ExactlyTheFortyTwoCommandsWithTheirModesAndArguments) {
  struct Want {
    const char* name;
    Mode mode;
    bool app, state;
    std::vector<std::pair<std::string, ArgType>> args;
  };
  using enum ArgType;
  const Mode S = Mode::sync, A = Mode::async;
  const std::vector<Want> want = {
      {"logout", A, false, true, {}},
      {"get_tasks", A, false, true, {{"projectId", text}}},
      {"restart_app", S, true, false, {}},
      {"switch_task", A, false, true, {{"projectId", text}, {"taskId", text}}},
      {"get_projects", A, false, true, {}},
      {"stop_session", A, false, true, {}},
      {"get_settings", A, false, true, {}},
      {"start_session", A, false, true, {{"projectId", text}, {"taskId", text}}},
      {"pause_session", A, false, true, {}},
      {"set_active_org", S, true, true, {{"orgId", text}}},
      {"get_active_org", S, false, true, {}},
      {"resume_session", A, false, true, {}},
      {"send_heartbeat", A, false, true, {{"status", text}}},
      {"install_update", A, true, false, {}},
      {"take_screenshot", A, false, true, {}},
      {"test_screenshot", S, false, false, {}},
      {"get_daily_stats", A, false, true, {}},
      {"get_launch_info", S, false, true, {}},
      {"get_current_user", A, false, true, {}},
      {"desktop_auth_init", A, false, true, {{"deviceName", optional_text}, {"os", optional_text}}},
      {"desktop_auth_poll", A, true, true, {{"pairingState", text}}},
      {"open_external_url", S, false, false, {{"url", text}}},
      {"check_for_updates", A, true, false, {}},
      {"focus_main_window", S, true, false, {}},
      {"get_session_elapsed", S, false, true, {}},
      {"get_activity_counts", S, false, true, {}},
      {"get_os_idle_seconds", S, false, false, {}},
      {"is_autostart_enabled", S, false, false, {}},
      {"update_session_notes", A, false, true, {{"notes", text}}},
      {"stop_activity_monitor", S, false, true, {}},
      {"set_autostart_enabled", S, false, false, {{"enable", flag}}},
      {"start_activity_monitor", S, false, true, {}},
      {"get_recent_screenshots", S, false, true, {}},
      {"get_app_activity_local", S, false, true, {}},
      {"get_app_activity_today", A, false, true, {{"userId", optional_text}}},
      {"update_user_preferences", A, false, true, {{"updates", any}}},
      {"set_notify_on_screenshot", S, false, true, {{"enabled", flag}}},
      {"discard_session_interval", A, false, true, {{"fromUnix", signed_int}, {"toUnix", signed_int}}},
      {"get_manual_time_requests", A, false, true, {{"status", optional_text}}},
      {"create_manual_time_request", A, false, true,
       {{"date", text}, {"requestedSeconds", unsigned_int}, {"reason", text}, {"projectId", optional_text},
        {"taskId", optional_text}}},
      {"check_screen_recording_permission", S, false, false, {}},
      {"request_screen_recording_permission", S, false, false, {}},
  };
  ASSERT_EQ(want.size(), 42u);
  const auto rows = all_rows();
  EXPECT_EQ(rows.size(), 42u);
  int sync = 0;
  for (const auto& w : want) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.name == w.name; });
    ASSERT_NE(it, rows.end()) << w.name;
    EXPECT_EQ(it->mode, w.mode) << w.name;
    // Injected arguments a row does not declare can still be taken; what matters is that
    // every row that needs one gets it.
    if (w.state) EXPECT_TRUE(it->needs_state) << w.name;
    if (w.app) EXPECT_TRUE(it->needs_app) << w.name;
    ASSERT_EQ(it->args.size(), w.args.size()) << w.name;
    for (std::size_t i = 0; i < w.args.size(); ++i) {
      EXPECT_EQ(it->args[i].key, w.args[i].first) << w.name;
      EXPECT_EQ(it->args[i].type, w.args[i].second) << w.name << " " << w.args[i].first;
    }
    if (w.mode == Mode::sync) ++sync;
  }
  EXPECT_EQ(sync, 19);
}

// The names in the page's list of commands, in its order (duplicates kept, so they show).
std::vector<std::string> page_command_names() {
  std::ifstream in(VANDREL_SOURCE_DIR "/ui/src/bridge/commandNames.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto start = all.find("COMMAND_NAMES = [");
  const auto end = all.find("] as const", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  const std::string list = all.substr(start, end - start);
  const std::regex quoted("'([^']*)'");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

// The page calls commands only by the names of its list; a name the table lacks would fail
// on every call, and a command the list lacks could never be called.
TEST(CommandTable, HoldsExactlyTheNamesOfThePagesList) {
  const auto listed = page_command_names();
  ASSERT_FALSE(listed.empty()) << "no COMMAND_NAMES list in ui/src/bridge/commandNames.ts";
  std::set<std::string> page;
  for (const auto& name : listed)
    if (!page.insert(name).second) ADD_FAILURE() << "the page's list names \"" << name << "\" twice";
  std::set<std::string> table;
  for (const auto& row : all_rows()) table.insert(row.name);
  for (const auto& name : page)
    if (!table.contains(name))
      ADD_FAILURE() << "the page's list names \"" << name << "\", which the command table lacks";
  for (const auto& name : table)
    if (!page.contains(name))
      ADD_FAILURE() << "the command table has \"" << name << "\", which the page's list lacks";
}

}  // namespace
}  // namespace vandrel::dispatch
