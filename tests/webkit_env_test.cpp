#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "eventually.hpp"
#include "platform/webkit_env.hpp"
#include "shell_subprocess.hpp"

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
    const auto environ = testing::read_text(entry.path() / "environ");
    if (!environ) continue;
    std::vector<std::string> vars;
    std::istringstream in(*environ);
    for (std::string v; std::getline(in, v, '\0');) vars.push_back(v);
    return vars;
  }
  return std::nullopt;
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
    log::init("info", "never");
    log::set_sink([this](std::string_view r) { records_.emplace_back(r); });
  }
  void TearDown() override {
    log::set_sink({});
    log::init(nullptr, "never");
    for (const auto& s : kSettings) ::unsetenv(s.name);
  }
  std::vector<std::string> records_;
};

TEST_F(WebKitEnvTest, UnsetTakesOursAndTheUsersValueStands) {
  struct Case {
    std::optional<std::string> user;  // the value before start-up, if any
    std::string expected;
    EnvOrigin origin;
    std::string record;
  };
  const Case cases[] = {
      {std::nullopt, "ours", EnvOrigin::ours, "WebKit environment: VANDREL_TEST_WEBKIT_ENV_SECOND=ours"},
      {"0", "0", EnvOrigin::user_set, "WebKit environment: VANDREL_TEST_WEBKIT_ENV_SECOND=0 as set by the user"},
      {"", "", EnvOrigin::user_set, "WebKit environment: VANDREL_TEST_WEBKIT_ENV_SECOND= as set by the user"},
  };
  for (const Case& c : cases) {
    ::unsetenv(kFirst);
    if (c.user) ::setenv(kSecond, c.user->c_str(), 1);
    else ::unsetenv(kSecond);
    records_.clear();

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
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_NE(records_[0].find("INFO"), std::string::npos) << records_[0];
    EXPECT_NE(records_[1].find(c.record), std::string::npos) << records_[1];
    EXPECT_EQ(records_[1].find("as set by the user") != std::string::npos, c.origin == EnvOrigin::user_set);
  }
}

TEST_F(WebKitEnvTest, ASecondStartUpKeepsWhatTheFirstSet) {
  // A restarted program inherits the first one's environment: nothing is set twice or changed.
  apply_webkit_environment(kSettings);
  ::setenv(kSecond, "changed", 1);
  const auto again = apply_webkit_environment(kSettings);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].origin, EnvOrigin::user_set);
  EXPECT_EQ(variable(kFirst), "1");
  EXPECT_EQ(variable(kSecond), "changed");
}

// The real program: WebKit's web process starts with our settings, or with the user's values.
TEST(WebKitEnvironmentOfTheProgram, TheWebProcessStartsWithOursOrTheUsersValues) {
  for (const bool user_set : {false, true}) {
    testing::TempDir home;
    testing::Env env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                     {"HOME", home.path().string()},
                     {"DISPLAY", testing::test_display()},
                     {"VANDREL_LOG", "info"},
                     {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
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

}  // namespace
}  // namespace vandrel::platform
