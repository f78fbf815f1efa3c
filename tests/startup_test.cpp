// Start-up modes of the real program: the permission probe, the failed start and its crash
// log, the setup hook's failure and a normal start.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "shell_subprocess.hpp"

namespace fs = std::filesystem;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

const std::string kBinary = VANDREL_BINARY_DIR "/vandrel";
const std::regex kRecordLine(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ERROR vandrel_lib\] Application failed to start: .+\n)");
const std::regex kCrashLine(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? UTC: Startup failed: [^\n]+)");

Env base_env() {
  Env env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
  return env;
}

Env with_home(const fs::path& home, bool display) {
  Env env = base_env();
  env["HOME"] = home.string();
  if (display) env["DISPLAY"] = test_display();
  return env;
}

// A start with a display and info records on, so that its "started" record can be waited for.
Env logged_start_env(const fs::path& home) {
  Env env = with_home(home, true);
  env["VANDREL_LOG"] = "info";
  return env;
}

bool reports_start(const std::string& err) { return err.find("Vandrel desktop app started") != std::string::npos; }

std::vector<std::string> args(std::initializer_list<std::string> rest) {
  std::vector<std::string> a{kBinary};
  a.insert(a.end(), rest);
  return a;
}

bool empty_dir(const fs::path& p) { return fs::is_empty(p); }

fs::path data_dir(const fs::path& home) { return home / ".local/share/com.vandrel.desktop"; }

// The shared objects the dynamic loader opened, from its LD_DEBUG=files trace.
std::set<std::string> loaded_objects(const std::string& trace) {
  static const std::regex opened(R"(file=(\S+) \[)");
  std::set<std::string> names;
  for (std::sregex_iterator it(trace.begin(), trace.end(), opened), end; it != end; ++it)
    names.insert(fs::path((*it)[1].str()).filename().string());
  return names;
}

bool loaded(const std::set<std::string>& objects, const std::string& prefix) {
  return std::any_of(objects.begin(), objects.end(), [&](const std::string& o) { return o.starts_with(prefix); });
}

void copy_executable(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms::owner_all);
}

}  // namespace

TEST(Startup, ProbeUnderXvfbAnswersGrantedAndTouchesNothing) {
  ASSERT_FALSE(test_display().empty());
  TempDir home;
  auto r = run_to_end(args({"--check-screen-permission"}), with_home(home.path(), true), home.path());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "granted\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(empty_dir(home.path()));
}

TEST(Startup, ProbeWithoutDisplayAnswersDenied) {
  TempDir home;
  auto r = run_to_end(args({"--check-screen-permission"}), with_home(home.path(), false), home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "denied\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(empty_dir(home.path()));
}

// The probe runs every few seconds while the window is open: it must not map the toolkit, the
// browser engine, or the capture's image and X extension libraries. The application mode,
// traced the same way, shows the trace sees them.
TEST(Startup, ProbeLoadsNeitherToolkitNorBrowserEngine) {
  const std::vector<std::string> heavy = {"libgtk-3.so",   "libgdk-3.so",    "libwebkit2gtk-", "libjavascriptcoregtk-",
                                          "libsoup-",      "libsecret-1.so", "libcurl.so",     "libsqlite3.so",
                                          "libpng16.so",   "libdeflate.so",  "libisal.so",     "libxcb-shm.so",
                                          "libxcb-randr.so", "libxcb-xinput.so", "libX11.so",  "libXss.so",
                                          "libXext.so"};
  for (const bool display : {true, false}) {
    TempDir home;
    Env env = with_home(home.path(), display);
    env["LD_DEBUG"] = "files";
    auto r = run_to_end(args({"--check-screen-permission"}), env, home.path());
    EXPECT_EQ(r.status, display ? 0 : 1);
    EXPECT_EQ(r.out, display ? "granted\n" : "denied\n");
    const auto objects = loaded_objects(r.err);
    EXPECT_TRUE(loaded(objects, "libxcb.so")) << r.err;
    for (const auto& lib : heavy) EXPECT_FALSE(loaded(objects, lib)) << lib << " with display " << display;
  }

  TempDir home;
  Env env = with_home(home.path(), false);
  env["LD_DEBUG"] = "files";
  auto r = run_to_end(args({}), env, home.path());
  EXPECT_EQ(r.status, 1);
  const auto objects = loaded_objects(r.err);
  EXPECT_TRUE(loaded(objects, "vandrel-app.so"));
  EXPECT_TRUE(loaded(objects, "libwebkit2gtk-"));
  EXPECT_TRUE(loaded(objects, "libgtk-3.so"));
  EXPECT_TRUE(loaded(objects, "libpng16.so"));
}

// The application is found beside the program (a build tree) and under the library folder
// relative to the program's real path (an installation, also through a symlink). Without a
// usable module the program says so and exits 1, and the probe still answers.
TEST(Startup, ApplicationModuleIsFoundBesideOrUnderTheLibraryFolder) {
  const fs::path built = fs::path(VANDREL_BINARY_DIR);
  const fs::path installed_module = (fs::path("bin") / VANDREL_APP_MODULE_FROM_BINDIR / "vandrel-app.so").lexically_normal();
  struct Case {
    const char* name;
    const char* program;  // where the executable is copied
    fs::path module;      // where the module (or `module_source`) goes; empty: nowhere
    fs::path module_source;
    const char* started_as;  // a symlink to the program, or the program itself
    bool runs;
  } cases[] = {
      {"beside", "vandrel", "vandrel-app.so", built / "vandrel-app.so", "vandrel", true},
      {"installed", "bin/vandrel", installed_module, built / "vandrel-app.so", "bin/vandrel", true},
      {"symlinked", "bin/vandrel", installed_module, built / "vandrel-app.so", "elsewhere/vandrel", true},
      {"missing", "bin/vandrel", {}, {}, "bin/vandrel", false},
      {"not a shared object", "vandrel", "vandrel-app.so", built / "CMakeCache.txt", "vandrel", false},
      {"no entry point", "vandrel", "vandrel-app.so", "/lib/x86_64-linux-gnu/libz.so.1", "vandrel", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, home;
    copy_executable(built / "vandrel", root.path() / c.program);
    if (!c.module.empty()) copy_executable(c.module_source, root.path() / c.module);
    const fs::path start = root.path() / c.started_as;
    if (start != root.path() / c.program) {
      fs::create_directories(start.parent_path());
      fs::create_symlink(root.path() / c.program, start);
    }

    // Without a display the application ends in a failed start: its record and crash log show
    // it ran.
    auto r = run_to_end({start.string()}, with_home(home.path(), false), home.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fs::exists(data_dir(home.path()) / "crash.log"), c.runs);
    if (c.runs) {
      EXPECT_TRUE(std::regex_match(r.err, kRecordLine)) << r.err;
    } else {
      EXPECT_TRUE(r.err.starts_with("vandrel: the application module could not be loaded:")) << r.err;
    }

    auto probe = run_to_end({start.string(), "--check-screen-permission"}, with_home(home.path(), true), home.path());
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out, "granted\n");
  }
}

TEST(Startup, ProbeFlagIsFoundAnywhereOnTheLine) {
  const std::vector<std::vector<std::string>> lines = {
      args({"--autostart", "--check-screen-permission"}),
      args({"one", "two", "--check-screen-permission", "three"}),
      args({"--check-screen-permission", "--check-screen-permission"}),
  };
  for (const auto& line : lines) {
    TempDir home;
    auto r = run_to_end(line, with_home(home.path(), true), home.path());
    EXPECT_EQ(r.status, 0) << line.size();
    EXPECT_EQ(r.out, "granted\n");
    EXPECT_EQ(r.err, "");
  }
}

// Without a display the application path ends in a failed start, which a probe never does:
// the crash log proves the flag was not taken.
TEST(Startup, NearMissesOfTheProbeFlagStartTheApplication) {
  for (const std::string flag : {"--check-screen-permission=1", "--CHECK-SCREEN-PERMISSION", "--check-screen-permissio",
                                 "--check-screen-permissions", "--check-screen-permission ", " --check-screen-permission",
                                 "-check-screen-permission"}) {
    TempDir home;
    auto r = run_to_end(args({flag}), with_home(home.path(), false), home.path());
    EXPECT_EQ(r.status, 1) << flag;
    EXPECT_EQ(r.out, "") << flag;
    EXPECT_TRUE(fs::exists(data_dir(home.path()) / "crash.log")) << flag;
  }
}

TEST(Startup, FailedStartWritesOneLineCrashLogAndExitsOne) {
  TempDir home;
  ASSERT_FALSE(fs::exists(data_dir(home.path())));
  auto r = run_to_end(args({}), with_home(home.path(), false), home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, kRecordLine)) << r.err;
  auto log = read_text(data_dir(home.path()) / "crash.log");
  ASSERT_TRUE(log);
  EXPECT_TRUE(std::regex_match(*log, kCrashLine)) << *log;
  EXPECT_EQ(log->find('\n'), std::string::npos);
  EXPECT_EQ(fs::status(data_dir(home.path())).permissions(), fs::perms::owner_all);
  // The file carries the same error text as the record.
  const auto text = log->substr(log->find(": Startup failed: ") + 18);
  EXPECT_NE(r.err.find("Application failed to start: " + text + "\n"), std::string::npos) << r.err;
}

TEST(Startup, SecondFailedStartReplacesTheCrashLog) {
  TempDir home;
  fs::create_directories(data_dir(home.path()));
  {
    std::ofstream old(data_dir(home.path()) / "crash.log");
    old << "an older and much longer crash log\nwith a second line that must disappear entirely\n";
  }
  auto r = run_to_end(args({}), with_home(home.path(), false), home.path());
  EXPECT_EQ(r.status, 1);
  auto first = read_text(data_dir(home.path()) / "crash.log");
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(*first, kCrashLine)) << *first;

  r = run_to_end(args({}), with_home(home.path(), false), home.path());
  EXPECT_EQ(r.status, 1);
  auto second = read_text(data_dir(home.path()) / "crash.log");
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::regex_match(*second, kCrashLine)) << *second;
  EXPECT_NE(*first, *second);  // a new time stamp, not an appended line
}

TEST(Startup, FailedStartWithoutHomeFolderExitsOneAndWritesNoFile) {
  TempDir cwd;
  auto r = run_to_end(args({}), base_env(), cwd.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.err, kRecordLine)) << r.err;
  EXPECT_TRUE(empty_dir(cwd.path()));
}

TEST(Startup, UnwritableCrashLogStillExitsOneAndLogsNothingMore) {
  TempDir home;
  // A folder where the file should be: the write fails whoever runs the test (root included).
  fs::create_directories(data_dir(home.path()) / "crash.log");
  auto r = run_to_end(args({}), with_home(home.path(), false), home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.err, kRecordLine)) << r.err;
  EXPECT_TRUE(fs::is_directory(data_dir(home.path()) / "crash.log"));
}

TEST(Startup, SetupHookFailureEndsWith101AndNoCrashLog) {
  TempDir cwd;
  Env env = base_env();
  env["DISPLAY"] = test_display();
  auto r = run_to_end(args({}), env, cwd.path(), 60s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_NE(r.err.find("error while running the application: setup hook failed: "), std::string::npos) << r.err;
  EXPECT_TRUE(empty_dir(cwd.path()));
}

TEST(Startup, NormalStartWritesTheStartedRecordAtInfo) {
  TempDir home;
  Child app(args({}), logged_start_env(home.path()), home.path());
  ASSERT_TRUE(app.started());
  const std::regex started(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  vandrel_lib\] Vandrel desktop app started\n)");
  EXPECT_TRUE(app.read_until(
      [&](const std::string& err) {
        std::smatch m;
        return std::regex_search(err, m, started);
      },
      60s))
      << app.err();
  EXPECT_TRUE(fs::exists(data_dir(home.path()) / "vandrel.db"));
  EXPECT_FALSE(fs::exists(data_dir(home.path()) / "crash.log"));
}

// One program per data folder: later starts hand over to the running one and end with 0.
TEST(Startup, SecondStartForTheSameDataFolderHandsOverAndEndsWithZero) {
  TempDir home;
  const Env env = logged_start_env(home.path());
  Child first(args({}), env, home.path());
  ASSERT_TRUE(first.read_until(reports_start, 60s)) << first.err();
  for (const auto& flags : {args({}), args({"--autostart"})}) {
    auto second = run_to_end(flags, env, home.path());
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("already running for this data folder; handed over to it"), std::string::npos)
        << second.err;
    EXPECT_FALSE(reports_start(second.err)) << second.err;
  }
  EXPECT_EQ(::kill(first.pid(), 0), 0);  // the first goes on
  // Another data folder is another program.
  TempDir other;
  Child independent(args({}), logged_start_env(other.path()), other.path());
  EXPECT_TRUE(independent.read_until(reports_start, 60s)) << independent.err();
}
