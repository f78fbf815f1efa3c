#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_fixture.hpp"
#include "core/log.hpp"
#include "eventually.hpp"
#include "platform/renderer.hpp"
#include "platform/webkit_env.hpp"
#include "shell_subprocess.hpp"
#include "support/log_capture.hpp"

namespace vandrel::platform {
namespace {

constexpr const char* kFirst = "VANDREL_TEST_WEBKIT_ENV_FIRST";
constexpr const char* kSecond = "VANDREL_TEST_WEBKIT_ENV_SECOND";
constexpr EnvSetting kSettings[] = {{kFirst, "1"}, {kSecond, "ours"}};

// The environment a WebKit web process below `parent` started with, once one runs.
std::optional<std::vector<std::string>> web_process_environment(pid_t parent) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto stat = testing::read_text(entry.path() / "stat");
    if (!stat || stat->find("(WebKitWebProces)") == std::string::npos) continue;
    std::istringstream rest(stat->substr(stat->rfind(')') + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    // The kernel names the process before it lays out the new environment, so an empty one means
    // the exec is still under way.
    const auto environ = testing::read_text(entry.path() / "environ");
    if (!environ || environ->empty()) continue;
    std::vector<std::string> vars;
    std::istringstream in(*environ);
    for (std::string v; std::getline(in, v, '\0');) vars.push_back(v);
    return vars;
  }
  return std::nullopt;
}

// Whether process `pid` has a file whose name contains `part` mapped.
bool maps(pid_t pid, std::string_view part) {
  const auto text = testing::read_text("/proc/" + std::to_string(pid) + "/maps");
  return text && text->find(part) != std::string::npos;
}

// The mapped top-level window of process `pid`, or none.
xcb_window_t window_of(xcb_connection_t* conn, pid_t pid) {
  const std::string_view name = "_NET_WM_PID";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  xcb_query_tree_reply_t* tree = atom ? xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr) : nullptr;
  xcb_window_t found = XCB_WINDOW_NONE;
  for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
    const xcb_window_t w = xcb_query_tree_children(tree)[i];
    xcb_get_property_reply_t* prop =
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool ours = prop && xcb_get_property_value_length(prop) == 4 &&
                      *static_cast<const std::uint32_t*>(xcb_get_property_value(prop)) == static_cast<std::uint32_t>(pid);
    free(prop);
    xcb_get_window_attributes_reply_t* attrs =
        ours ? xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, w), nullptr) : nullptr;
    if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE) found = w;
    free(attrs);
  }
  free(tree);
  free(atom);
  return found;
}

// The number of distinct colours in the top-level window of process `pid` on `display`, read from
// the server; 0 while no such window is mapped. A window the page has not painted shows one.
std::size_t window_colours(const std::string& display, pid_t pid) {
  xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
  std::size_t colours = 0;
  const xcb_window_t w =
      xcb_connection_has_error(conn) ? static_cast<xcb_window_t>(XCB_WINDOW_NONE) : window_of(conn, pid);
  xcb_get_geometry_reply_t* geo =
      w != XCB_WINDOW_NONE ? xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr) : nullptr;
  xcb_get_image_reply_t* img =
      geo ? xcb_get_image_reply(
                conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, geo->width, geo->height, ~0u), nullptr)
          : nullptr;
  if (img) {
    const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
    std::set<std::uint32_t> seen;
    for (int n = 0; n < xcb_get_image_data_length(img) / 4; ++n) seen.insert(px[n] & 0xffffffu);
    colours = seen.size();
  }
  free(img);
  free(geo);
  xcb_disconnect(conn);
  return colours;
}

// The names of the threads of process `pid`.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (auto comm = testing::read_text(task.path() / "comm")) {
      while (!comm->empty() && comm->back() == '\n') comm->pop_back();
      names.push_back(*comm);
    }
  }
  return names;
}

std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Both test variables start unset, and log records at info level are captured.
class WebKitEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& s : kSettings) ::unsetenv(s.name);
  }
  void TearDown() override {
    for (const auto& s : kSettings) ::unsetenv(s.name);
  }
  testing::LogCapture logs{"info"};
};

TEST_F(WebKitEnvTest, UnsetTakesOursAndTheUsersValueStands) {
  struct Case {
    std::optional<std::string> user;  // the value before start-up, if any
    std::string expected;
    EnvOrigin origin;
  };
  const Case cases[] = {
      {std::nullopt, "ours", EnvOrigin::ours},
      {"0", "0", EnvOrigin::user_set},
      {"", "", EnvOrigin::user_set},
  };
  for (const Case& c : cases) {
    ::unsetenv(kFirst);
    if (c.user) ::setenv(kSecond, c.user->c_str(), 1);
    else ::unsetenv(kSecond);

    const auto choices = apply_webkit_environment(kSettings);

    ASSERT_EQ(choices.size(), 2u);
    // The other variable is unaffected by what the user did with this one.
    EXPECT_EQ(choices[0].name, kFirst);
    EXPECT_EQ(choices[0].origin, EnvOrigin::ours);
    EXPECT_EQ(variable(kFirst), "1");
    EXPECT_EQ(choices[1].name, kSecond);
    EXPECT_EQ(choices[1].value, c.expected);
    EXPECT_EQ(choices[1].origin, c.origin);
    EXPECT_EQ(variable(kSecond), c.expected);
  }
  EXPECT_TRUE(logs.all().empty());  // the logger may not be set up yet: the report comes later
}

TEST_F(WebKitEnvTest, TheReportNamesTheUsersValuesByTheStartEnvironment) {
  struct Case {
    std::vector<std::string> initial;
    bool user_set;
  };
  const Case cases[] = {
      {{}, false},
      {{"PATH=/bin", "VANDREL_TEST_WEBKIT_ENV_SECOND=ours"}, true},
      {{"VANDREL_TEST_WEBKIT_ENV_SECOND="}, true},
      {{"VANDREL_TEST_WEBKIT_ENV_SECONDS=1", "VANDREL_TEST_WEBKIT_ENV_SECOND", "X=VANDREL_TEST_WEBKIT_ENV_SECOND=1"},
       false},
  };
  ::setenv(kFirst, "1", 1);
  ::setenv(kSecond, "ours", 1);
  for (const Case& c : cases) {
    logs.clear();
    const auto choices = report_webkit_environment(kSettings, c.initial);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1].value, "ours");
    EXPECT_EQ(choices[1].origin, c.user_set ? EnvOrigin::user_set : EnvOrigin::ours) << c.initial.size();
    EXPECT_EQ(choices[0].origin, EnvOrigin::ours);
    const auto records = logs.all();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("INFO"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("WebKit environment: VANDREL_TEST_WEBKIT_ENV_FIRST=1\n"), std::string::npos)
        << records[0];
    const std::string second = c.user_set ? "WebKit environment: VANDREL_TEST_WEBKIT_ENV_SECOND=ours as set by the user\n"
                                          : "WebKit environment: VANDREL_TEST_WEBKIT_ENV_SECOND=ours\n";
    EXPECT_NE(records[1].find(second), std::string::npos) << records[1];
  }
}

TEST_F(WebKitEnvTest, AVariableGoneSinceStartUpIsAWarning) {
  const auto choices = report_webkit_environment(kSettings, std::vector<std::string>{});
  EXPECT_TRUE(choices.empty());
  const auto records = logs.all();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("WARN"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("VANDREL_TEST_WEBKIT_ENV_FIRST is not set"), std::string::npos) << records[0];
}

TEST(ChildEnvironment, LeavesOutOnlyWhatStartUpSetThatTheUserDidNot) {
  const std::string_view ours[] = {"Malloc", "GLIBC_TUNABLES"};
  struct Case {
    std::vector<std::string> now;
    std::vector<std::string> initial;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Set by start-up: left out, everything else passed on as it is now.
      {{"PATH=/bin", "Malloc=1", "GLIBC_TUNABLES=x", "LANG=C"}, {"PATH=/bin"}, {"PATH=/bin", "LANG=C"}},
      // The user's own values, empty or not, are passed on.
      {{"Malloc=0", "GLIBC_TUNABLES="}, {"GLIBC_TUNABLES=", "Malloc=0"}, {"Malloc=0", "GLIBC_TUNABLES="}},
      // A variable set since start that is not ours stays.
      {{"Malloc=1", "HOME=/tmp"}, {}, {"HOME=/tmp"}},
      // Only the whole name counts, at the start of an entry.
      {{"MallocX=1", "Malloc=1"}, {"MallocX=1", "X=Malloc=1", "Malloc"}, {"MallocX=1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(child_environment(c.now, c.initial, ours), c.expected) << c.now.front();
}

// The environment lines of `text` before the line "--" (the child's) or after it (its parent's).
std::vector<std::string> environment_part(const std::string& text, bool child) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool in_child = true;
  for (std::string line; std::getline(in, line);) {
    if (line == "--") in_child = false;
    else if (in_child == child) lines.push_back(line);
  }
  return lines;
}

bool has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

bool names_variable(const std::vector<std::string>& env, const std::string& name) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name + "="); });
}

// A real process sets what start-up sets and starts a real child: WebKit's settings stay in the
// parent, and the child gets only what the user had.
TEST(ChildEnvironment, ProgramsWeStartRunWithoutOurWebKitSettings) {
  std::vector<EnvSetting> settings(std::begin(kWebKitEnvironment), std::end(kWebKitEnvironment));
  settings.push_back({kDisableDmabufVariable, "1"});
  settings.push_back({kGdkGlVariable, "disable"});
  for (const bool user_set : {false, true}) {
    testing::Env env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                     {"VANDREL_TEST_PASSED_ON", "yes"}};
    if (user_set)
      for (const EnvSetting& s : settings) env[s.name] = std::string(s.value) + "0";
    testing::Child helper({VANDREL_WEBKIT_ENV_CHILD}, env);
    ASSERT_TRUE(helper.started());
    const testing::Finished done = helper.finish(std::chrono::seconds(20));
    ASSERT_TRUE(done.exited && done.status == 0) << done.err;
    const auto child = environment_part(done.out, true);
    const auto parent = environment_part(done.out, false);
    EXPECT_TRUE(has(child, "VANDREL_TEST_PASSED_ON=yes")) << done.out;
    for (const EnvSetting& s : settings) {
      const std::string value = user_set ? std::string(s.value) + "0" : s.value;
      EXPECT_TRUE(has(parent, std::string(s.name) + "=" + value)) << s.name << " user " << user_set << done.out;
      if (user_set) EXPECT_TRUE(has(child, std::string(s.name) + "=" + value)) << s.name << done.out;
      else EXPECT_FALSE(names_variable(child, s.name)) << s.name << done.out;
    }
  }
}

// What the real program starts with in these tests: a private home on the test display and bus.
testing::Env program_environment(const testing::TempDir& home) {
  testing::Env env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                   {"HOME", home.path().string()},
                   {"DISPLAY", testing::test_display()},
                   {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  return env;
}

// The real program: WebKit's web process starts with our settings, or with the user's values.
TEST(WebKitEnvironmentOfTheProgram, TheWebProcessStartsWithOursOrTheUsersValues) {
  for (const bool user_set : {false, true}) {
    testing::TempDir home;
    testing::Env env = program_environment(home);
    env["VANDREL_LOG"] = "info";
    std::vector<std::pair<std::string, std::string>> expected;
    for (const EnvSetting& s : kWebKitEnvironment) {
      const std::string value = user_set ? std::string(s.value) + "0" : s.value;
      if (user_set) env[s.name] = value;
      expected.emplace_back(s.name, value);
    }
    testing::Child app({VANDREL_BINARY_DIR "/vandrel"}, env, home.path());
    ASSERT_TRUE(app.started());
    std::optional<std::vector<std::string>> web;
    ASSERT_TRUE(testing::eventually([&] { return (web = web_process_environment(app.pid())).has_value(); }))
        << app.err();
    for (const auto& [name, value] : expected) {
      EXPECT_NE(std::find(web->begin(), web->end(), name + "=" + value), web->end()) << name << " user " << user_set;
      const std::string record = "WebKit environment: " + name + "=" + value;
      EXPECT_TRUE(app.read_until([&](const std::string& err) { return err.find(record) != std::string::npos; },
                                 std::chrono::seconds(20)))
          << app.err();
      EXPECT_EQ(app.err().find(record + " as set by the user") != std::string::npos, user_set) << app.err();
    }
  }
}

// WebKit's system memory poller is a thread of the program's own process: it is gone with our
// setting, and a user who asks for it ("0") gets it back.
TEST(WebKitEnvironmentOfTheProgram, TheMemoryPollerRunsOnlyWhenTheUserAsksForIt) {
  for (const bool user_wants_it : {false, true}) {
    testing::TempDir home;
    testing::Env env = program_environment(home);
    if (user_wants_it) env["WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"] = "0";
    testing::Child app({VANDREL_BINARY_DIR "/vandrel"}, env, home.path());
    ASSERT_TRUE(app.started());
    // Once the web process runs, WebKit's own threads of the program have all started.
    ASSERT_TRUE(testing::eventually([&] { return web_process_environment(app.pid()).has_value(); })) << app.err();
    const auto has_poller = [&] {
      const auto names = thread_names(app.pid());
      return std::find(names.begin(), names.end(), "PressureMonitor") != names.end();
    };
    if (user_wants_it) {
      EXPECT_TRUE(testing::eventually(has_poller)) << app.err();
    } else {
      EXPECT_FALSE(has_poller()) << app.err();
    }
  }
}

// Without the DMA-BUF renderer the program's own process loads no GL driver and the window still
// shows the page (the web process, which paints it, gets no EGL setting); with the renderer on,
// GL stays.
TEST(WebKitEnvironmentOfTheProgram, WithoutDmabufOnlyTheWebProcessLoadsGl) {
  for (const char* renderer : {"1", "0"}) {
    const bool disabled = std::string_view(renderer) != "0";
    const auto x = testing::Xvfb::start("1280x800");
    ASSERT_TRUE(x) << "Xvfb did not start";
    testing::TempDir home;
    testing::Env env = program_environment(home);
    env["DISPLAY"] = x->display();
    env[kDisableDmabufVariable] = renderer;
    env["VANDREL_LOG"] = "info";
    testing::Child app({VANDREL_BINARY_DIR "/vandrel"}, env, home.path());
    ASSERT_TRUE(app.started());
    // A painted page has text, a logo and shading: far more than a handful of colours.
    EXPECT_TRUE(testing::eventually([&] { return window_colours(x->display(), app.pid()) > 16; }))
        << renderer << app.err();
    std::optional<std::vector<std::string>> web;
    ASSERT_TRUE(testing::eventually([&] { return (web = web_process_environment(app.pid())).has_value(); }))
        << app.err();
    EXPECT_FALSE(names_variable(*web, kEglVendorDirsVariable)) << renderer;
    EXPECT_EQ(maps(app.pid(), "swrast_dri"), !disabled) << renderer;
    EXPECT_EQ(maps(app.pid(), "libLLVM"), !disabled) << renderer;
    const std::string record = "Window GL: GDK's GL off, no EGL drivers in this process";
    const bool logged = app.read_until([&](const std::string& err) { return err.find(record) != std::string::npos; },
                                       std::chrono::seconds(disabled ? 20 : 1));
    EXPECT_EQ(logged, disabled) << renderer << app.err();
  }
}

}  // namespace
}  // namespace vandrel::platform
