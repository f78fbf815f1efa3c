#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "capture_fixture.hpp"
#include "core/log.hpp"
#include "screenshot/screenshot.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::screenshot {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;

// Each test sets DISPLAY for itself and its children; the suite's own is restored after.
class Permission : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY")) saved_ = d;
  }
  void TearDown() override {
    if (saved_)
      setenv("DISPLAY", saved_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  void use_private_display() {
    xvfb_ = testing::Xvfb::start("640x480");
    ASSERT_TRUE(xvfb_);
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }
  static void use_unusable_display() { setenv("DISPLAY", ":", 1); }
  static ExeResolver probe() {
    return [] { return Result<fs::path>(fs::path(PERMISSION_PROBE_PATH)); };
  }
  ExeResolver script(const std::string& body) {
    const fs::path p = dir_ / "probe.sh";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return [p] { return Result<fs::path>(p); };
  }

  std::unique_ptr<testing::Xvfb> xvfb_;
  std::optional<std::string> saved_;
  testing::TempDir tmp_{"vandrel-perm"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(Permission, FreshCheckIsGrantedWhenTheChildCanReadTheScreen) {
  use_private_display();
  LogCapture logs(testing::kScreenshotWarnings);
  EXPECT_TRUE(check_screen_recording_permission_fresh(probe()));
  EXPECT_TRUE(logs.all().empty());
}

TEST_F(Permission, FreshCheckIsDeniedWithAnUnusableDisplay) {
  use_unusable_display();
  EXPECT_FALSE(check_screen_recording_permission_fresh(probe()));
}

// The program's own probe mode, when the full build has made it.
TEST_F(Permission, FreshCheckWithTheRealProgram) {
  const fs::path program = fs::path(VANDREL_BINARY_DIR) / "vandrel";
  if (!fs::exists(program)) GTEST_SKIP() << program << " is not built";
  const ExeResolver real = [program] { return Result<fs::path>(program); };
  use_private_display();
  EXPECT_TRUE(check_screen_recording_permission_fresh(real));
  use_unusable_display();
  EXPECT_FALSE(check_screen_recording_permission_fresh(real));
}

TEST_F(Permission, FreshCheckCountsOnlyANormalExitZero) {
  use_private_display();  // the in-process answer would be "granted": the child decides
  struct Case {
    const char* body;
    bool granted;
  } cases[] = {
      {"exit 0", true},
      {"echo denied; exit 0", true},  // the printed word is not read
      {"echo granted; exit 1", false},
      {"exit 3", false},
      {"kill -9 $$", false},
      {"read line; [ -z \"$line\" ] || exit 1; exit 0", true},  // empty standard input
  };
  for (const auto& c : cases) EXPECT_EQ(check_screen_recording_permission_fresh(script(c.body)), c.granted) << c.body;
}

TEST_F(Permission, FreshCheckReceivesTheProbeFlagAlone) {
  use_unusable_display();
  const fs::path out = dir_ / "argv";
  EXPECT_TRUE(
      check_screen_recording_permission_fresh(script("printf '%s|' \"$#\" \"$@\" > '" + out.string() + "'; exit 0")));
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1|--check-screen-permission|");
}

TEST_F(Permission, UnresolvableExecutableFallsBackToThisProcess) {
  struct Case {
    bool display;
    bool expected;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    if (c.display)
      use_private_display();
    else
      use_unusable_display();
    LogCapture logs(testing::kScreenshotWarnings);
    const bool got = check_screen_recording_permission_fresh([] { return Result<fs::path>(fail("gone")); });
    EXPECT_EQ(got, c.expected);
    const auto records = logs.all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("WARN  vandrel_lib::screenshot] Failed to resolve current_exe for fresh permission "
                              "check: gone"),
              std::string::npos)
        << records[0];
  }
}

TEST_F(Permission, UnstartableChildFallsBackWithAWarning) {
  use_private_display();
  LogCapture logs(testing::kScreenshotWarnings);
  EXPECT_TRUE(check_screen_recording_permission_fresh([this] { return Result<fs::path>(dir_ / "missing"); }));
  const auto records = logs.all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("] Failed to spawn fresh permission check: No such file or directory"), std::string::npos)
      << records[0];
}

TEST_F(Permission, CurrentExeIsThisTestProgram) {
  auto exe = current_exe();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "permission_test");
}

TEST_F(Permission, RequestAnswersGrantedAndLeavesTheFlagAlone) {
  use_private_display();
  ASSERT_FALSE(PERMISSION_REQUESTED_ONCE.load());
  const auto status = request_screen_recording_permission_status();
  EXPECT_TRUE(status.has_permission);
  EXPECT_FALSE(status.needs_restart);
  EXPECT_FALSE(status.message);
  EXPECT_FALSE(PERMISSION_REQUESTED_ONCE.load());
  EXPECT_EQ(to_json(status).dump(), R"({"hasPermission":true,"message":null,"needsRestart":false})");
}

TEST_F(Permission, RequestWithoutPermissionSetsTheFlagAndGuidesEveryTime) {
  use_unusable_display();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto status = request_screen_recording_permission_status();
    EXPECT_TRUE(PERMISSION_REQUESTED_ONCE.load());
    EXPECT_FALSE(status.has_permission);
    EXPECT_FALSE(status.needs_restart);
    EXPECT_EQ(to_json(status).dump(),
              "{\"hasPermission\":false,\"message\":\"Allow Vandrel in Screen Recording settings. If it is already "
              "enabled, quit and reopen the app for it to take effect.\",\"needsRestart\":false}");
  }
}

}  // namespace
}  // namespace vandrel::screenshot
