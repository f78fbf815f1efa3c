// Idle seconds and input counting in real headless Wayland sessions. Each test starts its own
// compositor (ctest runs every test in a process of its own), so related checks share a test.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/activity.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "eventually.hpp"
#include "platform/gnome/gnome_idle.hpp"
#include "platform/idle.hpp"
#include "platform/session.hpp"
#include "platform/wayland/wayland_idle.hpp"
#include "platform/x11/x11_backends.hpp"
#include "support/wayland_session.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::platform {
namespace {

using namespace std::chrono_literals;
using testing::Compositor;
using testing::eventually;
using testing::WaylandOptions;
using testing::WaylandSession;

// A steady clock the test moves by hand; the backend reads it on its own thread.
class ManualClock {
 public:
  SteadyTime now() const { return base_ + std::chrono::nanoseconds(offset_ns_.load()); }
  void advance(std::chrono::nanoseconds d) { offset_ns_ += d.count(); }
  SteadyClockNow function() {
    return [this] { return now(); };
  }

 private:
  SteadyTime base_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ns_{0};
};

TEST(IdleNotifyState, ZeroWhileResumedElseTheTimeoutPlusTheTimeSinceTheIdleEvent) {
  const SteadyTime t0 = std::chrono::steady_clock::now();
  IdleNotifyState s(1000ms);
  EXPECT_EQ(s.seconds_since_input(t0), 0.0);
  s.idled(t0);
  struct Case {
    std::chrono::milliseconds after;
    double seconds;
  };
  for (const Case& c : {Case{0ms, 1.0}, Case{250ms, 1.25}, Case{7000ms, 8.0}, Case{3'600'000ms, 3601.0}})
    EXPECT_DOUBLE_EQ(s.seconds_since_input(t0 + c.after), c.seconds) << c.after.count() << " ms after the event";
  // A reading taken just before the event was stamped never goes below the timeout.
  EXPECT_DOUBLE_EQ(s.seconds_since_input(t0 - 5ms), 1.0);
  s.resumed();
  EXPECT_EQ(s.seconds_since_input(t0 + 9000ms), 0.0);
  s.idled(t0 + 10s);
  EXPECT_DOUBLE_EQ(s.seconds_since_input(t0 + 12s), 3.0);
}

Result<std::unique_ptr<WaylandSession>> start(Compositor c) {
  WaylandOptions o;
  o.compositor = c;
  o.sway_outputs = {{{0, 0, 640, 480}, 1.0}};
  o.monitors = {{640, 480}};
  return WaylandSession::start(o);
}

double value_or(std::optional<double> v, double none) { return v ? *v : none; }

// With the clock held still, an idle backend reads exactly its timeout; moved by hand, exactly
// that much more. Input then brings it back to 0, and the next quiet second makes it idle again.
void expect_idle_cycle(IdleTime& idle, ManualClock& clock, const std::function<bool()>& inject) {
  ASSERT_TRUE(eventually([&] { return value_or(idle.seconds_since_last_input(), -1) == 1.0; }))
      << "no idle event a second after the last input: " << value_or(idle.seconds_since_last_input(), -1);
  clock.advance(7s);
  EXPECT_EQ(idle.seconds_since_last_input(), 8.0);
  ASSERT_TRUE(inject());
  ASSERT_TRUE(eventually([&] { return idle.seconds_since_last_input() == 0.0; }))
      << "input did not resume: " << value_or(idle.seconds_since_last_input(), -1);
  clock.advance(30s);  // resumed: the clock alone changes nothing
  EXPECT_EQ(idle.seconds_since_last_input(), 0.0);
  ASSERT_TRUE(eventually([&] { return idle.seconds_since_last_input() == 1.0; }));
}

// After the compositor is killed the backend answers none, promptly, and does not crash.
void expect_none_once_killed(WaylandSession& s, IdleTime& idle) {
  ASSERT_TRUE(s.kill_compositor());
  ASSERT_TRUE(eventually([&] { return !idle.seconds_since_last_input(); }));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(idle.seconds_since_last_input());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "a question to a dead compositor must not hang";
}

Backends install_session_backends() {
  Backends b = build_backends(session_on(DisplayServer::wayland));
  install_backends(b);
  return b;
}

struct Restore {
  ~Restore() { install_backends(Backends{}); }
};

TEST(WaylandIdle, SwayKdeIdleGrowsAfterItsTimeoutFallsOnInputAndTheSessionAnswersTheSame) {
  auto s = start(Compositor::sway);
  ASSERT_TRUE(s) << s.error();
  const auto entered = (*s)->enter();
  ManualClock clock;
  auto idle = make_wayland_idle((*s)->wayland_display(), clock.function());
  ASSERT_NE(idle, nullptr) << "sway offers org_kde_kwin_idle";
  const auto type = [&] {
    auto r = (*s)->run({"wtype", "x"});
    return r && r->status == 0;
  };
  expect_idle_cycle(*idle, clock, type);

  // The session's own choice: not Xwayland's (which answers none) but the compositor's.
  Restore restore;
  const Backends b = install_session_backends();
  ASSERT_NE(b.idle, nullptr);
  ASSERT_TRUE(eventually([&] { return value_or(seconds_since_last_input(), -1) >= 1.0; }));
  ASSERT_TRUE(type());
  ASSERT_TRUE(eventually([&] { return value_or(seconds_since_last_input(), -1) < 1.0; }));
  EXPECT_FALSE(make_x11_idle()->seconds_since_last_input()) << "Xwayland was expected to have no screen saver";
}

TEST(WaylandIdle, SwayGoneAnswersNoneAndTheNextCompositorOnTheSameSocketIsFound) {
  // The backend connects through a link that the test points at one compositor, then another.
  testing::TempDir tmp("vandrel-idle");
  const std::filesystem::path dir = tmp.path();
  const auto link = dir / "wayland";
  auto first = start(Compositor::sway);
  ASSERT_TRUE(first) << first.error();
  std::filesystem::create_symlink((*first)->runtime_dir() + "/" + (*first)->wayland_display(), link);
  ManualClock clock;
  auto idle = make_wayland_idle(link.string(), clock.function());
  ASSERT_NE(idle, nullptr);
  ASSERT_TRUE(eventually([&] { return idle->seconds_since_last_input() == 1.0; }));
  expect_none_once_killed(**first, *idle);

  auto second = start(Compositor::sway);
  ASSERT_TRUE(second) << second.error();
  std::filesystem::remove(link);
  std::filesystem::create_symlink((*second)->runtime_dir() + "/" + (*second)->wayland_display(), link);
  ASSERT_TRUE(eventually([&] { return idle->seconds_since_last_input().has_value(); }));
  ASSERT_TRUE(eventually([&] { return idle->seconds_since_last_input() == 1.0; }));
  idle.reset();  // joins its thread
}

TEST(WaylandIdle, KwinExtIdleNotifyGrowsFallsOnSimulatedActivityAndAnswersNoneOnceGone) {
  auto s = start(Compositor::kwin);
  ASSERT_TRUE(s) << s.error();
  const auto entered = (*s)->enter();
  ManualClock clock;
  auto idle = make_wayland_idle((*s)->wayland_display(), clock.function());
  ASSERT_NE(idle, nullptr) << "KWin offers ext_idle_notifier_v1";
  const auto simulate = [&] {
    auto r = (*s)->run({"gdbus", "call", "--session", "-d", "org.freedesktop.ScreenSaver", "-o", "/ScreenSaver", "-m",
                        "org.freedesktop.ScreenSaver.SimulateUserActivity"});
    return r && r->status == 0;
  };
  expect_idle_cycle(*idle, clock, simulate);
  {
    Restore restore;
    const Backends b = install_session_backends();
    ASSERT_NE(b.idle, nullptr);
    ASSERT_TRUE(eventually([&] { return value_or(seconds_since_last_input(), -1) >= 1.0; }));
  }
  expect_none_once_killed(**s, *idle);
}

// Mutter's remote-desktop session, held by this process: the session ends with its caller.
class RemoteDesktop {
 public:
  explicit RemoteDesktop(const WaylandSession& s) {
    bus_ = g_dbus_connection_new_for_address_sync(
        s.env_value("DBUS_SESSION_BUS_ADDRESS").c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    if (GVariant* r = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                           nullptr)) {
      const gchar* path = nullptr;
      g_variant_get(r, "(&o)", &path);
      path_ = path;
      g_variant_unref(r);
    }
    if (!path_.empty()) started_ = unref(call(path_.c_str(), kSession, "Start", nullptr));
  }
  ~RemoteDesktop() {
    if (started_) unref(call(path_.c_str(), kSession, "Stop", nullptr));
    if (bus_) g_object_unref(bus_);
  }
  std::string error() const { return error_; }
  bool started() const { return started_; }
  // Presses and releases Shift.
  bool key() {
    return unref(call(path_.c_str(), kSession, "NotifyKeyboardKeycode", g_variant_new("(ub)", 42u, TRUE))) &&
           unref(call(path_.c_str(), kSession, "NotifyKeyboardKeycode", g_variant_new("(ub)", 42u, FALSE)));
  }

 private:
  static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
  GDBusConnection* bus_ = nullptr;
  std::string path_, error_;
  bool started_ = false;

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
    if (e) {
      error_ = e->message;
      g_error_free(e);
    }
    return r;
  }
  static bool unref(GVariant* v) {
    if (!v) return false;
    g_variant_unref(v);
    return true;
  }
};

TEST(WaylandIdle, GnomeIdleMonitorGrowsFallsOnRemoteDesktopInputAndAnswersNoneOnceGone) {
  auto s = start(Compositor::gnome);
  ASSERT_TRUE(s) << s.error();
  const auto entered = (*s)->enter();
  auto idle = make_gnome_idle();
  ASSERT_NE(idle, nullptr) << "Mutter's idle monitor is on the bus";
  RemoteDesktop remote(**s);
  ASSERT_TRUE(remote.started()) << remote.error();
  ASSERT_TRUE(remote.key()) << remote.error();
  ASSERT_TRUE(eventually([&] { return value_or(idle->seconds_since_last_input(), -1) >= 1.5; }));
  const double earlier = *idle->seconds_since_last_input();
  ASSERT_TRUE(eventually([&] { return value_or(idle->seconds_since_last_input(), -1) > earlier; }));
  ASSERT_TRUE(remote.key()) << remote.error();
  ASSERT_TRUE(eventually([&] { return value_or(idle->seconds_since_last_input(), 99) < 0.5; }));

  {
    Restore restore;
    const Backends b = install_session_backends();
    ASSERT_NE(b.idle, nullptr);
    const auto mine = idle->seconds_since_last_input();
    const auto session = seconds_since_last_input();
    ASSERT_TRUE(mine && session);
    EXPECT_NEAR(*session, *mine, 0.5);
  }
  expect_none_once_killed(**s, *idle);
}

// Input reaches the desktop (Wayland input resumes the idle backend; X11 input is counted by
// an XInput 2 hook of the test's own on Xwayland), yet the session counts none of it.
TEST(WaylandInput, SwaySessionStartsNoHookWarnsAndCountsNothing) {
  auto s = start(Compositor::sway);
  ASSERT_TRUE(s) << s.error();
  const auto entered = (*s)->enter();
  Restore restore;
  const Backends b = install_session_backends();
  EXPECT_FALSE(b.input.start);
  testing::LogCapture capture;
  AppState state(":memory:");
  activity::start_monitoring(state);
  const auto records = capture.all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(" WARN  vandrel_lib::activity] Activity monitoring on this OS is not implemented; input "
                            "counters will remain at zero until native support lands\n"),
            std::string::npos)
      << records[0];

  AppState control(":memory:");
  auto x11_hook = x11_input_source().start(control);
  ASSERT_TRUE(x11_hook) << x11_hook.error();
  auto xdotool = (*s)->run({"xdotool", "key", "a", "click", "1"});
  ASSERT_TRUE(xdotool && xdotool->status == 0);
  ASSERT_TRUE(eventually(
      [&] { return control.activity.keyboard_events.load() >= 1 && control.activity.mouse_events.load() >= 1; }));

  ASSERT_NE(b.idle, nullptr);
  ASSERT_TRUE(eventually([&] { return value_or(b.idle->seconds_since_last_input(), -1) >= 1.0; }));
  auto wtype = (*s)->run({"wtype", "hello"});
  ASSERT_TRUE(wtype && wtype->status == 0);
  ASSERT_TRUE(eventually([&] { return b.idle->seconds_since_last_input() == 0.0; }));

  const activity::ActivitySnapshot counted = activity::get_latest_snapshot(state);
  EXPECT_EQ(counted.mouse_events, 0u);
  EXPECT_EQ(counted.keyboard_events, 0u);
  EXPECT_EQ(counted.injected_events, 0u);
  activity::stop_monitoring(state);
}

}  // namespace
}  // namespace vandrel::platform
