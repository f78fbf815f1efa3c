// Foreground samples on real headless Wayland desktops: sway (the toplevel list), GNOME Shell
// (our extension) and KWin (our script). Each suite shares one session across its tests, in
// order, and ends by taking the compositor away; the fragment runs one suite per process.
#include <gio/gio.h>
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
#include "platform/session_bus.hpp"
#include "platform/wayland/wayland_foreground.hpp"
#include "support/wayland_session.hpp"
#include "eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/shell_extensions.hpp"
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

// Test extensions beside ours: one the shell fails to load (it throws as its module is read,
// in either module form), and one that loads and answers nothing, in the form for each shell.
constexpr char kBrokenUuid[] = "broken@tests.vandrel.com";
constexpr char kMuteUuid[] = "mute@tests.vandrel.com";
constexpr char kMuteModuleUuid[] = "mute-gnome45@tests.vandrel.com";
constexpr char kBrokenText[] = "broken on purpose for the test";

// Desktop entries for the test windows, and both forms of the Shell extension where a package
// puts them (share/gnome-shell/extensions/UUID), so the program's choice is what runs. In place
// before GIO or any compositor reads the data folders; the compositors and windows inherit them.
class DataFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = tmp_.emplace("vandrel-wl-foreground").path();
    const fs::path share = root_ / "share";
    fs::create_directories(share / "applications");
    entry("com.vandrel.NativeTest.desktop", "Native Test Tool", "");
    entry("vandrel-x11-entry.desktop", "X Test Tool", "VandrelXTest");
    testing::install_shell_extensions(VANDREL_SHELL_EXTENSION_DIR, share);
    test_extension(kBrokenUuid, R"("43", "44", "45", "46", "47", "48", "49", "50")",
                   std::string("throw new Error('") + kBrokenText + "');\n");
    test_extension(kMuteUuid, R"("43", "44")", "function init() {\n  return {enable() {}, disable() {}};\n}\n");
    test_extension(kMuteModuleUuid, R"("45", "46", "47", "48", "49", "50")",
                   "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n"
                   "export default class Mute extends Extension {\n  enable() {}\n  disable() {}\n}\n");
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
  void test_extension(const std::string& uuid, const std::string& versions, const std::string& code) {
    const fs::path dir = root_ / "share" / "gnome-shell" / "extensions" / uuid;
    fs::create_directories(dir);
    std::ofstream(dir / "metadata.json") << R"({"uuid": ")" << uuid << R"(", "name": "Test extension", )"
                                         << R"("description": "For the tests only", "shell-version": [)" << versions
                                         << "]}\n";
    std::ofstream(dir / "extension.js") << code;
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
      start_error_ = started.error().text();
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

  // Shows the first case's window, kept open in `window`, and brings it to the front.
  void show_first_case(std::unique_ptr<TestWindow>& window) const {
    WindowSpec spec;
    spec.app_id = kCases.front().app_id;
    spec.title = kCases.front().title;
    auto w = session_->show_window(spec);
    ASSERT_TRUE(w) << w.error();
    window = std::move(*w);
    ASSERT_TRUE(session_->focus(*window));
  }
  static ForegroundWindow first_case() { return {kCases.front().expected_name, kCases.front().title}; }

  // Kills the compositor under a running sampler: it answers none from then on, and this
  // process goes on.
  void ends_when_the_compositor_goes(ForegroundSource& source) {
    std::unique_ptr<TestWindow> w;
    ASSERT_NO_FATAL_FAILURE(show_first_case(w));
    ASSERT_EQ(describe(read_until(source, first_case())), describe(first_case()));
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
    if (!r) return r.error().text();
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

// The shell's own view of an extension: "1.0" while enabled.
std::string extension_state(Result<testing::RunResult> reply) {
  if (!reply) return reply.error().text();
  const auto at = reply->out.find("'state': <");
  if (at == std::string::npos) return reply->out;
  return reply->out.substr(at + 10, reply->out.find('>', at) - at - 10);
}

class OnGnomeShell : public OnGnome {
 protected:
  // The shell starts in the overview, where no window has the focus, nor gets it when mapped.
  void SetUp() override {
    OnGnome::SetUp();
    if (HasFatalFailure()) return;
    auto r = gdbus({"-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", "org.freedesktop.DBus.Properties.Set",
                    "org.gnome.Shell", "OverviewActive", "<false>"});
    ASSERT_TRUE(r && r->status == 0) << (r ? r->out : r.error());
    auto version = gdbus({"-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
                          "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "ShellVersion"});
    ASSERT_TRUE(version && version->status == 0) << (version ? version->out : version.error());
    // (<'43.9'>,)
    const auto quote = version->out.find('\'');
    ASSERT_NE(quote, std::string::npos) << version->out;
    const auto major = shell_major_version(version->out.substr(quote + 1, version->out.find('\'', quote + 1) - quote - 1));
    ASSERT_TRUE(major) << version->out;
    major_ = *major;
    ours_ = std::string(shell_extension_for(major_));
    other_ = ours_ == kShellExtensionUuid ? kShellExtensionModuleUuid : kShellExtensionUuid;
  }
  std::string state(const std::string& uuid) const {
    return extension_state(
        gdbus({"-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", "org.gnome.Shell.Extensions.GetExtensionInfo", uuid}));
  }
  std::string state() const { return state(ours_); }
  void user_sets(bool enabled, const std::string& uuid) const {
    auto r = gdbus({"-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
                    enabled ? "org.gnome.Shell.Extensions.EnableExtension" : "org.gnome.Shell.Extensions.DisableExtension",
                    uuid});
    ASSERT_TRUE(r && r->status == 0) << (r ? r->out : r.error());
  }
  void user_sets(bool enabled) const { user_sets(enabled, ours_); }
  // The shell loads an extension after it is enabled, on its own time.
  bool state_becomes(const std::string& uuid, const std::string& wanted) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state(uuid) != wanted) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  // Off, as the user turns it off; 45 and later take a moment to unload it.
  void user_disables(const std::string& uuid) const {
    const std::string now = state(uuid);
    if (now == "1.0" || now == "8.0") user_sets(false, uuid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::string s = state(uuid); s == "1.0" || s == "7.0" || s == "8.0"; s = state(uuid)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << uuid << " stays " << s;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void user_disables() const { user_disables(ours_); }
  // A note of its own per test, so each starts as a first run would.
  ShellForegroundOptions fresh_options() const {
    return {.enabled_note = fs::path(session_->home()) / ("note-" + std::string(::testing::UnitTest::GetInstance()
                                                                                    ->current_test_info()
                                                                                    ->name()))};
  }
  std::string note_text(const fs::path& note) const {
    std::ifstream in(note);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  int major_ = 0;
  std::string ours_, other_;
};

TEST_F(OnGnomeShell, EnablesTheFormForThisShellOnceAndSaysSo) {
  user_disables();
  testing::LogCapture records;
  const auto options = fresh_options();
  auto source = make_shell_foreground(options);
  ASSERT_TRUE(source) << source.error();
  EXPECT_TRUE(state_becomes(ours_, "1.0")) << state();
  // The other form stays as it was: not loaded by this shell, and not enabled by us.
  EXPECT_EQ(state(other_), "4.0");
  EXPECT_EQ(note_text(options.enabled_note), ours_ + "\n");
  EXPECT_EQ(records.count("INFO"), 1u) << records.joined();
  EXPECT_EQ(records.count("Enabled the GNOME Shell extension " + ours_), 1u) << records.joined();
  // Found enabled on the next start: nothing to do, nothing said.
  auto again = make_shell_foreground(options);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(records.count("Enabled"), 1u) << records.joined();
  EXPECT_EQ(records.count(" WARN "), 0u) << records.joined();
}

TEST_F(OnGnomeShell, AnExtensionTheUserDisabledStaysDisabled) {
  const auto options = fresh_options();
  auto first = make_shell_foreground(options);
  ASSERT_TRUE(first) << first.error();
  user_disables();
  testing::LogCapture records;
  auto later = make_shell_foreground(options);
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().text().find("stays disabled"), std::string::npos) << later.error();
  EXPECT_NE(state(), "1.0");
  EXPECT_EQ(records.count("Enabled"), 0u) << records.joined();
}

// A note from before there were two forms names no form and stands for the 43–44 one.
TEST_F(OnGnomeShell, AnOlderNoteMeansTheFirstFormOnly) {
  user_disables();
  const auto options = fresh_options();
  std::ofstream(options.enabled_note) << "";
  auto source = make_shell_foreground(options);
  if (ours_ == kShellExtensionUuid) {
    ASSERT_FALSE(source);
    EXPECT_NE(source.error().text().find("stays disabled"), std::string::npos) << source.error();
  } else {
    ASSERT_TRUE(source) << source.error();
    EXPECT_TRUE(state_becomes(ours_, "1.0")) << state();
    EXPECT_EQ(note_text(options.enabled_note), std::string(kShellExtensionUuid) + "\n" + ours_ + "\n");
  }
}

TEST_F(OnGnomeShell, TheFormForOtherShellsIsReportedOutOfDateOnce) {
  testing::LogCapture records;
  auto options = fresh_options();
  options.extension_uuid = other_;
  auto source = make_shell_foreground(options);
  ASSERT_FALSE(source);
  const std::string said = "GNOME Shell " + std::to_string(major_) + " did not load the Vandrel extension: OUT OF DATE";
  EXPECT_EQ(records.count(said), 1u) << records.joined();
  EXPECT_EQ(records.count(" WARN "), 1u) << records.joined();
  EXPECT_EQ(records.count("Enabled"), 0u) << records.joined();
  EXPECT_FALSE(fs::exists(options.enabled_note));
}

// The shell fails to load an extension after it is enabled: the first reading past the limit
// says so once, with the shell's own error; the next start finds it in that state.
TEST_F(OnGnomeShell, AnExtensionTheShellFailedToLoadIsReportedOnceWithItsError) {
  user_disables();
  vandrel::testing::ManualClock clock;
  auto options = fresh_options();
  options.extension_uuid = kBrokenUuid;
  options.clock = &clock;
  testing::LogCapture records;
  auto source = make_shell_foreground(options);
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(state_becomes(kBrokenUuid, "3.0")) << state(kBrokenUuid);
  EXPECT_EQ(describe((*source)->read()), "none");
  EXPECT_EQ(records.count(" WARN "), 0u) << records.joined();
  clock.advance(options.answer_limit);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(describe((*source)->read()), "none");
  const std::string said = "GNOME Shell " + std::to_string(major_) + " did not load the Vandrel extension: ERROR: ";
  EXPECT_EQ(records.count(said), 1u) << records.joined();
  EXPECT_EQ(records.count(kBrokenText), 1u) << records.joined();
  EXPECT_EQ(records.count(" WARN "), 1u) << records.joined();
  EXPECT_EQ(records.count(" ERROR "), 0u) << records.joined();

  records.clear();
  auto again = make_shell_foreground(options);
  ASSERT_FALSE(again);
  EXPECT_EQ(records.count(said), 1u) << records.joined();
  user_sets(false, kBrokenUuid);
}

// Loaded, enabled, and yet no answer: an error, once, naming the shell and what the call met.
TEST_F(OnGnomeShell, AnExtensionThatNeverAnswersIsAnErrorOnce) {
  user_disables();
  const std::string mute = ours_ == kShellExtensionUuid ? kMuteUuid : kMuteModuleUuid;
  vandrel::testing::ManualClock clock;
  auto options = fresh_options();
  options.extension_uuid = mute;
  options.clock = &clock;
  testing::LogCapture records;
  auto source = make_shell_foreground(options);
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(state_becomes(mute, "1.0")) << state(mute);
  clock.advance(options.answer_limit - std::chrono::milliseconds(1));
  EXPECT_EQ(describe((*source)->read()), "none");
  EXPECT_EQ(records.count(" ERROR "), 0u) << records.joined();
  clock.advance(std::chrono::milliseconds(1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(describe((*source)->read()), "none");
  EXPECT_EQ(records.count(" ERROR "), 1u) << records.joined();
  EXPECT_EQ(records.count("GNOME Shell " + std::to_string(major_) + " gave no answer from its Vandrel extension " + mute +
                          " within 5 s of the start"),
            1u)
      << records.joined();
  EXPECT_EQ(records.count(" WARN "), 0u) << records.joined();
  user_disables(mute);
}

// An extension that answered once is not reported when it stops answering later.
TEST_F(OnGnomeShell, AnAnswerInTimeIsNeverReportedLater) {
  vandrel::testing::ManualClock clock;
  auto options = fresh_options();
  options.clock = &clock;
  testing::LogCapture records;
  auto source = make_shell_foreground(options);
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(state_becomes(ours_, "1.0"));
  (void)(*source)->read();
  user_disables();
  clock.advance(options.answer_limit * 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(describe((*source)->read()), "none");
  EXPECT_EQ(records.count(" WARN ") + records.count(" ERROR "), 0u) << records.joined();
  user_sets(true);
}

TEST_F(OnGnomeShell, StartUpEnablesTheFormForThisShellAndNamesEachFocusedWindow) {
  user_disables();
  // The program's own note, in the session's data folder, has not been written yet.
  ASSERT_FALSE(fs::exists(shell_extension_note()));
  testing::LogCapture records;
  auto source = session_foreground();
  ASSERT_TRUE(source) << records.joined();
  EXPECT_EQ(records.count("Enabled the GNOME Shell extension " + ours_), 1u) << records.joined();
  EXPECT_EQ(note_text(shell_extension_note()), ours_ + "\n");
  names_each_focused_window(*source);
  EXPECT_EQ(records.count(" WARN ") + records.count(" ERROR "), 0u) << records.joined();
}

// A shell of its own that has not enabled our extension yet: GNOME 45 and later load it on its
// first enabling, and two enablings at once can make two objects of the extension's class.
class OnFreshGnomeShell : public OnGnomeShell {
 protected:
  // Every call written on one connection before any answer is read, as a busy desktop's
  // settings changes reach the shell.
  void enable_at_once(const std::vector<std::string>& uuids) const {
    auto bus = connect_session_bus();
    ASSERT_TRUE(bus) << bus.error();
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    int answered = 0;
    for (const auto& uuid : uuids)
      g_dbus_connection_call(bus->get(), "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "EnableExtension",
                             g_variant_new("(s)", uuid.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10'000,
                             nullptr,
                             [](GObject* from, GAsyncResult* result, gpointer count) {
                               if (GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(from), result, nullptr))
                                 g_variant_unref(v);
                               ++*static_cast<int*>(count);
                             },
                             &answered);
    while (answered < static_cast<int>(uuids.size())) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

TEST_F(OnFreshGnomeShell, EnablingsAtOnceLeaveTheExtensionEnabledAndAnswering) {
  if (major_ < 45) GTEST_SKIP() << "GNOME Shell " << major_ << " enables one extension at a time";
  ASSERT_NE(state(), "1.0") << "enabled before the test";
  enable_at_once({ours_, kMuteModuleUuid, kMuteUuid, other_});
  EXPECT_TRUE(state_becomes(ours_, "1.0")) << state();
  EXPECT_TRUE(state_becomes(kMuteModuleUuid, "1.0")) << state(kMuteModuleUuid);
  // Still enabled and answering a while later: an object the shell no longer holds would take
  // its export with it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(state(), "1.0");
  auto answer = gdbus({"-d", "org.gnome.Shell", "-o", "/com/vandrel/desktop/Foreground", "-m",
                       "com.vandrel.desktop.Foreground.Get"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 0) << answer->out;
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
  std::unique_ptr<TestWindow> w;
  ASSERT_NO_FATAL_FAILURE(show_first_case(w));
  const ForegroundWindow wanted = first_case();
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

  std::unique_ptr<TestWindow> w;
  ASSERT_NO_FATAL_FAILURE(show_first_case(w));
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
