// Foreground samples on real headless Wayland desktops: sway (the toplevel list), GNOME Shell
// (our extension) and KWin (our script). Each suite shares one session across its tests, in
// order, and ends by taking the compositor away; the fragment runs one suite per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "platform/gnome/shell_foreground.hpp"
#include "platform/kde/kwin_foreground.hpp"
#include "platform/session.hpp"
#include "platform/wayland/wayland_foreground.hpp"
#include "support/wayland_session.hpp"
#include "eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

#ifndef VANDREL_SHELL_EXTENSION_DIR
#define VANDREL_SHELL_EXTENSION_DIR ""
#endif

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::Compositor;
using testing::TestWindow;
using testing::WaylandSession;
using testing::WindowSpec;

// Desktop entries for the test windows, and the Shell extension installed as a package puts it
// (share/gnome-shell/extensions/UUID). In place before GIO or any compositor reads the data
// folders; the compositors and windows inherit them.
class DataFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = tmp_.emplace("vandrel-wl-foreground").path();
    const fs::path share = root_ / "share";
    fs::create_directories(share / "applications");
    entry("com.vandrel.NativeTest.desktop", "Native Test Tool", "");
    entry("vandrel-x11-entry.desktop", "X Test Tool", "VandrelXTest");
    const fs::path extension = share / "gnome-shell" / "extensions" / kShellExtensionUuid;
    fs::create_directories(extension);
    for (const char* file : {"metadata.json", "extension.js"})
      fs::copy_file(fs::path(VANDREL_SHELL_EXTENSION_DIR) / file, extension / file);
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    setenv("XDG_DATA_DIRS", (share.string() + ":/usr/local/share:/usr/share").c_str(), 1);
    // Notes the program keeps go to the session's HOME.
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override { tmp_.reset(); }

 private:
  void entry(const std::string& file, const std::string& name, const std::string& wm_class) {
    std::ofstream out(root_ / "share" / "applications" / file);
    out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true\n";
    if (!wm_class.empty()) out << "StartupWMClass=" << wm_class << "\n";
  }
  std::optional<vandrel::testing::TempDir> tmp_;
  fs::path root_;
};
const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new DataFolders);

std::string describe(const std::optional<ForegroundWindow>& w) {
  return w ? "\"" + w->app_name + "\" / \"" + w->title + "\"" : "none";
}

// Reads until the answer is the wanted one; the last answer otherwise (a real desktop takes
// its time on a loaded machine).
std::optional<ForegroundWindow> read_until(ForegroundSource& source, const std::optional<ForegroundWindow>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto got = source.read();
    const bool same = got.has_value() == wanted.has_value() &&
                      (!got || (got->app_name == wanted->app_name && got->title == wanted->title));
    if (same || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct Case {
  TestWindow::Kind kind;
  std::string app_id, title, expected_name;
};

// A native window named by its entry's file name, an X11 window by its entry's StartupWMClass,
// and a native window without an entry, named by its app id.
const std::vector<Case> kCases = {
    {TestWindow::Kind::wayland, "com.vandrel.NativeTest", "Native window", "Native Test Tool"},
    {TestWindow::Kind::x11, "VandrelXTest", "X11 window", "X Test Tool"},
    {TestWindow::Kind::wayland, "vandrel-unlisted", "Another native window", "vandrel-unlisted"},
};

template <Compositor C>
class OnDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = WaylandSession::start({.compositor = C});
    if (!started) {
      start_error_ = started.error();
      return;
    }
    session_ = std::move(*started);
  }
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(session_) << start_error_;
    entered_ = session_->enter();
  }
  void TearDown() override { entered_.reset(); }

  // The backends exactly as start-up builds them in this session.
  static std::shared_ptr<ForegroundSource> session_foreground() {
    return build_backends(session_on(DisplayServer::wayland)).foreground;
  }

  // Shows each case's window (focusing it), then goes back: sway focuses the first one on
  // command; GNOME and KWin refuse a window that asks for the focus itself, so the last one
  // closes and the one used before it comes back to the front.
  void names_each_focused_window(ForegroundSource& source) {
    std::vector<std::unique_ptr<TestWindow>> windows;
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.title);
      WindowSpec spec;
      spec.kind = c.kind;
      spec.app_id = c.app_id;
      spec.title = c.title;
      auto w = session_->show_window(spec);
      ASSERT_TRUE(w) << w.error();
      ASSERT_TRUE(session_->focus(**w));
      const ForegroundWindow wanted{c.expected_name, c.title};
      EXPECT_EQ(describe(read_until(source, wanted)), describe(wanted));
      windows.push_back(std::move(*w));
    }
    const Case* back = &kCases.front();
    if (C == Compositor::sway) {
      ASSERT_TRUE(session_->focus(*windows.front()));
    } else {
      windows.pop_back();
      back = &kCases[kCases.size() - 2];
    }
    const ForegroundWindow wanted{back->expected_name, back->title};
    EXPECT_EQ(describe(read_until(source, wanted)), describe(wanted));
  }

  // Kills the compositor under a running sampler: it answers none from then on, and this
  // process goes on.
  void ends_when_the_compositor_goes(ForegroundSource& source) {
    WindowSpec spec;
    spec.app_id = kCases.front().app_id;
    spec.title = kCases.front().title;
    auto w = session_->show_window(spec);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE(session_->focus(**w));
    const ForegroundWindow wanted{kCases.front().expected_name, kCases.front().title};
    ASSERT_EQ(describe(read_until(source, wanted)), describe(wanted));
    ASSERT_TRUE(session_->kill_compositor());
    EXPECT_EQ(describe(read_until(source, std::nullopt)), "none");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(describe(source.read()), "none");
  }

  Result<testing::RunResult> gdbus(std::vector<std::string> args) const {
    args.insert(args.begin(), {"gdbus", "call", "--session"});
    return session_->run(args);
  }

  // KWin's own answer: "(true,)" while our script is loaded.
  std::string script_loaded() const {
    auto r = gdbus({"-d", "org.kde.KWin", "-o", "/Scripting", "-m", "org.kde.kwin.Scripting.isScriptLoaded",
                    kKWinScriptName});
    if (!r) return r.error();
    std::string out = r->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  static inline std::unique_ptr<WaylandSession> session_;
  static inline std::string start_error_;
  std::unique_ptr<WaylandSession::Entered> entered_;
};

using OnSway = OnDesktop<Compositor::sway>;
using OnGnome = OnDesktop<Compositor::gnome>;
using OnKWin = OnDesktop<Compositor::kwin>;

TEST_F(OnSway, StartUpPicksTheToplevelListAndNamesEachFocusedWindow) {
  testing::LogCapture records;
  auto source = session_foreground();
  ASSERT_TRUE(source) << records.joined();
  names_each_focused_window(*source);
  EXPECT_EQ(records.count("No foreground"), 0u) << records.joined();
}

TEST_F(OnSway, WithoutAnyWayToAskThereIsNoSamplerAndOneRecordSaysWhere) {
  testing::LogCapture records;
  Session nowhere = session_on(DisplayServer::wayland);
  nowhere.wayland_display = session_->runtime_dir() + "/no-such-compositor";
  EXPECT_FALSE(build_backends(nowhere).foreground);
  EXPECT_EQ(records.count("No foreground application samples on a wlroots compositor"), 1u) << records.joined();
}

TEST_F(OnSway, EndsWhenTheCompositorGoes) {
  auto source = make_wlr_foreground(session_->wayland_display());
  ASSERT_TRUE(source) << source.error();
  ends_when_the_compositor_goes(**source);
}

// The shell's own view of the extension: "1.0" while enabled.
std::string extension_state(Result<testing::RunResult> reply) {
  if (!reply) return reply.error();
  const auto at = reply->out.find("'state': <");
  if (at == std::string::npos) return reply->out;
  return reply->out.substr(at + 10, reply->out.find('>', at) - at - 10);
}

class OnGnomeShell : public OnGnome {
 protected:
  // The shell starts in the overview, where no window has the focus, nor gets it when mapped.
  void SetUp() override {
    OnGnome::SetUp();
    auto r = gdbus({"-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", "org.freedesktop.DBus.Properties.Set",
                    "org.gnome.Shell", "OverviewActive", "<false>"});
    ASSERT_TRUE(r && r->status == 0) << (r ? r->out : r.error());
  }
  std::string state() const {
    return extension_state(gdbus({"-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
                                         "org.gnome.Shell.Extensions.GetExtensionInfo", kShellExtensionUuid}));
  }
  void user_sets(bool enabled) const {
    auto r = gdbus({"-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
                    enabled ? "org.gnome.Shell.Extensions.EnableExtension" : "org.gnome.Shell.Extensions.DisableExtension",
                    kShellExtensionUuid});
    ASSERT_TRUE(r && r->status == 0) << (r ? r->out : r.error());
  }
  // A note of its own per test, so each starts as a first run would.
  ShellForegroundOptions fresh_options() const {
    return {.enabled_note = fs::path(session_->home()) / ("note-" + std::string(::testing::UnitTest::GetInstance()
                                                                                    ->current_test_info()
                                                                                    ->name()))};
  }
};

TEST_F(OnGnomeShell, EnablesTheInstalledExtensionOnceAndSaysSo) {
  if (state() == "1.0") user_sets(false);
  ASSERT_NE(state(), "1.0");
  testing::LogCapture records;
  const auto options = fresh_options();
  auto source = make_shell_foreground(options);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(state(), "1.0");
  EXPECT_TRUE(fs::exists(options.enabled_note));
  EXPECT_EQ(records.count("INFO"), 1u) << records.joined();
  EXPECT_EQ(records.count(std::string("Enabled the GNOME Shell extension ") + kShellExtensionUuid), 1u) << records.joined();
  // Found enabled on the next start: nothing to do, nothing said.
  auto again = make_shell_foreground(options);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(records.count("Enabled"), 1u) << records.joined();
}

TEST_F(OnGnomeShell, AnExtensionTheUserDisabledStaysDisabled) {
  const auto options = fresh_options();
  auto first = make_shell_foreground(options);
  ASSERT_TRUE(first) << first.error();
  user_sets(false);
  ASSERT_NE(state(), "1.0");
  testing::LogCapture records;
  auto later = make_shell_foreground(options);
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().find("stays disabled"), std::string::npos) << later.error();
  EXPECT_NE(state(), "1.0");
  EXPECT_EQ(records.count("Enabled"), 0u) << records.joined();
}

TEST_F(OnGnomeShell, StartUpEnablesTheExtensionAndNamesEachFocusedWindow) {
  if (state() == "1.0") user_sets(false);
  // The program's own note, in the session's data folder, has not been written yet.
  ASSERT_FALSE(fs::exists(shell_extension_note()));
  testing::LogCapture records;
  auto source = session_foreground();
  ASSERT_TRUE(source) << records.joined();
  EXPECT_EQ(records.count("Enabled the GNOME Shell extension"), 1u) << records.joined();
  names_each_focused_window(*source);
}

TEST_F(OnGnomeShell, EndsWhenTheShellGoes) {
  if (state() != "1.0") user_sets(true);
  auto source = make_shell_foreground(fresh_options());
  ASSERT_TRUE(source) << source.error();
  ends_when_the_compositor_goes(**source);
}

TEST_F(OnKWin, StartUpLoadsTheScriptAndNamesEachFocusedWindow) {
  testing::LogCapture records;
  auto source = session_foreground();
  ASSERT_TRUE(source) << records.joined();
  names_each_focused_window(*source);
}

TEST_F(OnKWin, TheScriptIsUnloadedWhenTheSamplerGoes) {
  auto source = make_kwin_foreground();
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(script_loaded(), "(true,)");
  source->reset();
  EXPECT_EQ(script_loaded(), "(false,)");
}

// Our script reports as it starts, so its limit passes unnoticed: it stays loaded and keeps
// naming the window in front. The limit is short, but the wait for it is real.
TEST_F(OnKWin, TheScriptReportsWithinItsLimitAndStaysLoaded) {
  testing::LogCapture records;
  constexpr auto limit = std::chrono::seconds(2);
  const auto loaded_at = std::chrono::steady_clock::now();
  auto source = make_kwin_foreground({.first_report_limit = limit});
  ASSERT_TRUE(source) << source.error();
  WindowSpec spec;
  spec.app_id = kCases.front().app_id;
  spec.title = kCases.front().title;
  auto w = session_->show_window(spec);
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(session_->focus(**w));
  const ForegroundWindow wanted{kCases.front().expected_name, kCases.front().title};
  ASSERT_EQ(describe(read_until(**source, wanted)), describe(wanted));
  std::this_thread::sleep_until(loaded_at + limit + std::chrono::seconds(1));
  EXPECT_EQ(script_loaded(), "(true,)");
  EXPECT_EQ(describe((*source)->read()), describe(wanted));
  EXPECT_EQ(records.count("never reported"), 0u) << records.joined();
}

// A script KWin loads but cannot run, as one written for another KWin's names is: no report
// comes, which is said once, naming KWin and the script, and the script is unloaded. The
// manual clock lets the limit pass at once.
TEST_F(OnKWin, AScriptThatNeverReportsIsSaidOnceAndUnloaded) {
  testing::LogCapture records;
  testing::ManualClock clock;
  auto source = make_kwin_foreground(
      {.clock = &clock, .script = "workspace.aSignalNoKWinHas.connect(function (w) { callDBus(); });\n"});
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(testing::eventually([&] { return script_loaded() == "(false,)"; })) << script_loaded();
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)});
  const auto said = records.containing("KWin loaded and ran the foreground script");
  ASSERT_EQ(said.size(), 1u) << records.joined();
  EXPECT_NE(said.front().find("ERROR"), std::string::npos) << said.front();
  const std::string why = std::string(kKWinScriptName) +
                          " (org.kde.KWin /Scripting) but it never reported within 5 s; unloaded it: no application "
                          "segments on KDE Plasma";
  EXPECT_NE(said.front().find(why), std::string::npos) << said.front();

  WindowSpec spec;
  spec.app_id = kCases.front().app_id;
  spec.title = kCases.front().title;
  auto w = session_->show_window(spec);
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(session_->focus(**w));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(describe((*source)->read()), "none");
  source->reset();
  EXPECT_EQ(records.count("never reported"), 1u) << records.joined();
  EXPECT_EQ(script_loaded(), "(false,)");
}

TEST_F(OnKWin, EndsWhenKWinGoes) {
  auto source = make_kwin_foreground();
  ASSERT_TRUE(source) << source.error();
  ends_when_the_compositor_goes(**source);
}

}  // namespace
}  // namespace vandrel::platform
