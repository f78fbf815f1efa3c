// The setup hook as the real program runs it: store initialisation failures and the
// remembered sign-in.
#include <gtest/gtest.h>

#include <regex>

#include "db/db.hpp"
#include "shell_subprocess.hpp"
#include "support/fake_backend.hpp"

namespace fs = std::filesystem;
using namespace vandrel;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

const std::string kBinary = VANDREL_BINARY_DIR "/vandrel";

Env app_env(const fs::path& home) {
  Env env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
  for (const char* keep : {"DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
  env["HOME"] = home.string();
  env["DISPLAY"] = test_display();
  env["VANDREL_LOG"] = "info";
  return env;
}

fs::path data_dir(const fs::path& home) { return home / ".local/share/com.vandrel.desktop"; }

TEST(SetupHook, FirstLaunchCreatesAPrivateFolderAndStore) {
  TempDir home;
  Child app({kBinary}, app_env(home.path()), home.path());
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.read_until([](const std::string& e) { return e.find("Vandrel desktop app started") != std::string::npos; },
                             60s))
      << app.err();
  EXPECT_TRUE(fs::exists(data_dir(home.path()) / "vandrel.db"));
  EXPECT_EQ(fs::status(data_dir(home.path())).permissions() & fs::perms::all, fs::perms::owner_all);
  // No remembered sign-in: no realtime connection is attempted.
  EXPECT_EQ(app.err().find("realtime: "), std::string::npos) << app.err();
  EXPECT_EQ(app.err().find("App launched via Windows autostart entry"), std::string::npos);
}

TEST(SetupHook, AutostartFlagIsRecorded) {
  TempDir home;
  Child app({kBinary, "--autostart"}, app_env(home.path()), home.path());
  ASSERT_TRUE(app.read_until([](const std::string& e) { return e.find("Vandrel desktop app started") != std::string::npos; },
                             60s))
      << app.err();
  EXPECT_NE(app.err().find("INFO  vandrel_lib] App launched via Windows autostart entry\n"), std::string::npos);
}

TEST(SetupHook, StoreFailuresEndWith101AndNoCrashLog) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> arrange;
    std::string record;  // a fragment of the error record
  } cases[] = {
      {"junk store file",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         std::ofstream(dir / "vandrel.db") << std::string(4096, 'x');
       },
       "ERROR vandrel_lib] Failed to init database at \"DIR/vandrel.db\": file is not a database\n"},
      {"file where the data folder should be",
       [](const fs::path& dir) {
         fs::create_directories(dir.parent_path());
         std::ofstream(dir) << "not a folder";
       },
       "ERROR vandrel_lib] Failed to init database at \"DIR/vandrel.db\": unable to open database file: DIR/vandrel.db\n"},
  };
  for (const auto& c : cases) {
    TempDir home;
    const fs::path dir = data_dir(home.path());
    c.arrange(dir);
    auto r = run_to_end({kBinary}, app_env(home.path()), home.path(), 60s);
    EXPECT_FALSE(r.timed_out) << c.what;
    EXPECT_EQ(r.status, 101) << c.what << "\n" << r.err;
    std::string want = c.record;
    for (std::size_t at; (at = want.find("DIR")) != std::string::npos;) want.replace(at, 3, dir.string());
    EXPECT_NE(r.err.find(want), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir / "crash.log")) << c.what;
  }
}

TEST(SetupHook, RememberedSignInConnectsTheRealtimeChannel) {
  TempDir home;
  FakeBackend backend;  // the program's own backend address is a build setting; only the log is read here
  const fs::path dir = data_dir(home.path());
  fs::create_directories(dir);
  const std::string db = (dir / "vandrel.db").string();
  ASSERT_TRUE(db::init_db(db));
  ASSERT_TRUE(db::save_auth(db, "token", "remembered-secret-token")) << "keyring needed";
  ASSERT_TRUE(db::save_auth(db, "orgId", "org-remembered"));

  Child app({kBinary}, app_env(home.path()), home.path());
  ASSERT_TRUE(app.read_until(
      [](const std::string& e) {
        return e.find("Vandrel desktop app started") != std::string::npos &&
               e.find("/api/organizations/org-remembered/ws") != std::string::npos;
      },
      60s))
      << app.err();
  // The token is never written to the log.
  EXPECT_EQ(app.err().find("remembered-secret-token"), std::string::npos) << app.err();
}

}  // namespace
