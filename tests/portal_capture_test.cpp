// Capture and its permission through the screenshot portal, against a real headless GNOME Shell
// with xdg-desktop-portal and its GNOME backend, and a real headless KWin with its KDE backend.
// Each test starts its own session (ctest runs every test in a process of its own), so related
// checks share one test.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "platform/kde/kwin_screenshot.hpp"
#include "platform/portal/screenshot_portal.hpp"
#include "platform/session_bus.hpp"
#include "platform/session.hpp"
#include "platform/wayland/wayland_backends.hpp"
#include "screenshot/screenshot.hpp"
#include "support/wayland_session.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace vandrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNoPortal =
    "Screen capture needs the desktop's screenshot portal (xdg-desktop-portal) on this Wayland session";
constexpr std::uint32_t red = 0xff0000, green = 0x00ff00;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::uint32_t rgb_at(const image::RgbaImage& img, int x, int y) {
  const auto* p = img.row(static_cast<std::uint32_t>(y)) + static_cast<std::size_t>(x) * 4;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Every file below a folder but caches and settings, so a picture the portal left anywhere in it shows.
std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; it != end;
       it.increment(ec)) {
    if (ec) break;
    // The shell's own caches (shaders, icons) grow as it draws, and the desktop writes its own
    // settings when it gets to them (KWin its shortcuts file, some time after it started).
    const auto name = it->path().filename();
    if (it->is_directory(ec) && (name == ".cache" || name == ".config")) it.disable_recursion_pending();
    else if (!it->is_directory(ec)) out.insert(it->path().string());
  }
  return out;
}

std::set<std::string> pngs_in_tmp() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/tmp", ec))
    if (e.path().extension() == ".png") out.insert(e.path().string());
  return out;
}

// A new connection of our own to the bus at address (a test's bus, not the session's).
GDBusConnection* connect_to(const std::string& address, GError** error = nullptr) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

// Counts calls to one D-Bus method on the session bus, as a bus monitor sees them.
class CallCounter {
 public:
  static Result<std::unique_ptr<CallCounter>> start(const std::string& address, const std::string& interface,
                                                    const std::string& member) {
    GError* error = nullptr;
    GDBusConnection* bus = connect_to(address, &error);
    if (bus == nullptr) {
      std::string text = error->message;
      g_error_free(error);
      return fail(text);
    }
    auto counter = std::unique_ptr<CallCounter>(new CallCounter());
    counter->bus_ = bus;
    counter->interface_ = interface;
    counter->member_ = member;
    counter->filter_ = g_dbus_connection_add_filter(bus, on_message, counter.get(), nullptr);
    const std::string rule = "type='method_call',interface='" + interface + "',member='" + member + "'";
    const gchar* rules[] = {rule.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      std::string text = error->message;
      g_error_free(error);
      return fail("BecomeMonitor: " + text);
    }
    g_variant_unref(reply);
    return counter;
  }
  CallCounter(const CallCounter&) = delete;
  CallCounter& operator=(const CallCounter&) = delete;
  ~CallCounter() {
    g_dbus_connection_remove_filter(bus_, filter_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  int count() const { return count_.load(); }

 private:
  CallCounter() = default;
  // A monitor must never send: the call it sees is dropped here, before GDBus would answer it
  // with an error and the bus would disconnect us for that.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<CallCounter*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    // GNOME Shell 45 and later draw the dialog themselves: the portal's GNOME backend passes the
    // same call on to the shell, which is still one dialog.
    const std::string destination = g_dbus_message_get_destination(message) ?: "";
    if (self->interface_ == (g_dbus_message_get_interface(message) ?: "") &&
        self->member_ == (g_dbus_message_get_member(message) ?: "") && destination != "org.gnome.Shell")
      ++self->count_;
    g_object_unref(message);
    return nullptr;
  }
  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  std::string interface_, member_;
  std::atomic<int> count_{0};
};

std::string vandrel_binary() { return std::string(VANDREL_BINARY_DIR) + "/vandrel"; }

// The probe as the page's fresh check starts it, with the dynamic loader's list of what it maps.
struct Probe {
  int status = -1;
  std::string answer;  // the last line printed
  std::string loaded;  // the loader's record
};

Probe run_probe(const WaylandSession& s) {
  const std::string log = s.home() + "/../probe-libs";
  auto r = s.run({"sh", "-c", "LD_DEBUG=libs LD_DEBUG_OUTPUT=\"$1\" \"$0\" --check-screen-permission", vandrel_binary(),
                  log});
  Probe p;
  if (!r) return p;
  p.status = r->status;
  p.answer = r->out;
  while (!p.answer.empty() && p.answer.back() == '\n') p.answer.pop_back();
  for (const auto& e : fs::directory_iterator(fs::path(log).parent_path()))
    if (e.path().filename().string().starts_with("probe-libs")) {
      std::ifstream in(e.path());
      p.loaded.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      fs::remove(e.path());
    }
  return p;
}

// The probe maps no toolkit, and none of the capture's image or X extension libraries: every
// fresh check is a new process.
void expect_light(const Probe& p) {
  EXPECT_FALSE(p.loaded.empty()) << "the loader wrote no record";
  for (const char* heavy : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libpng", "libdeflate", "libisal",
                            "libxcb-shm", "libxcb-randr", "libxcb-xinput", "libX11", "libXss"})
    EXPECT_EQ(p.loaded.find(heavy), std::string::npos) << "the probe mapped " << heavy;
}

WaylandOptions gnome_with_portal(bool seeded) {
  WaylandOptions o;
  o.compositor = Compositor::gnome;
  o.portal = true;
  o.seed_screenshot = seeded;
  return o;
}

#define START_GNOME(seeded)                                                            \
  if (!have("gnome-shell")) GTEST_SKIP() << "gnome-shell is not installed";             \
  auto started = WaylandSession::start(gnome_with_portal(seeded));                     \
  ASSERT_TRUE(started) << started.error();                                             \
  auto& s = **started

TEST(PortalCaptureGnome, SeededCaptureHoldsBothWindowsLeavesNoFileAndReadsGranted) {
  START_GNOME(true);
  ASSERT_EQ(s.outputs().size(), 2u);
  int right = 0, bottom = 0;
  for (const auto& o : s.outputs()) {
    right = std::max(right, o.rect.x + o.rect.width);
    bottom = std::max(bottom, o.rect.y + o.rect.height);
  }
  auto wl = s.show_window({TestWindow::Kind::wayland, red, {0, 0, 100, 100}, "Red", "vandrel.red", 1});
  ASSERT_TRUE(wl) << wl.error();
  auto x11 = s.show_window({TestWindow::Kind::x11, green, {200, 150, 300, 200}, "Green X", "vandrel.green"});
  ASSERT_TRUE(x11) << x11.error();
  const Rect w = (*wl)->rect(), x = (*x11)->rect();

  // GNOME starts in its overview, where windows are thumbnails.
  auto leave = s.run({"gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
                      "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>"});
  ASSERT_TRUE(leave && leave->status == 0) << (leave ? leave->out : leave.error());
  auto entered = s.enter();
  const auto tmp_before = pngs_in_tmp();
  const auto home_before = files_under(s.home());
  auto capture = platform::make_portal_capture(10s);
  const std::vector<std::tuple<int, int, std::uint32_t>> expected = {
      {w.x + w.width / 2, w.y + w.height / 2, red}, {w.x + 2, w.y + 2, red}, {w.x + w.width - 3, w.y + w.height - 3, red},
      {x.x + x.width / 2, x.y + x.height / 2, green}, {x.x + 2, x.y + 2, green},
      {x.x + x.width - 3, x.y + x.height - 3, green}};
  auto all_there = [&](const image::RgbaImage& img) {
    for (auto [px, py, rgb] : expected)
      if (rgb_at(img, px, py) != rgb) return false;
    return true;
  };
  // The shell animates its way out of the overview: capture until the windows stand still,
  // then once more. Every capture must leave no file behind.
  int captures = 0, matching = 0;
  for (int attempt = 0; attempt < 60 && matching < 2; ++attempt) {
    platform::CaptureNotes notes;
    auto img = capture->capture(notes);
    ++captures;
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width, static_cast<std::uint32_t>(right));
    ASSERT_EQ(img->height, static_cast<std::uint32_t>(bottom));
    bool opaque = true;
    for (std::size_t i = 3; i < img->pixels.size(); i += 4) opaque = opaque && img->pixels[i] == 255;
    EXPECT_TRUE(opaque);
    ASSERT_EQ(files_under(s.home()), home_before) << "after capture " << captures;
    ASSERT_EQ(pngs_in_tmp(), tmp_before) << "after capture " << captures;
    if (all_there(*img)) ++matching;
    else std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(matching, 2) << "the windows never showed where they are, in " << captures << " captures";

  auto permission = platform::make_portal_permission(capture);
  EXPECT_TRUE(permission->preflight());
  const Probe probe = run_probe(s);
  EXPECT_EQ(probe.answer, "granted");
  EXPECT_EQ(probe.status, 0);
  expect_light(probe);
}

// The compositor dies under a capture: the call ends with an error within its limit, and so
// does the next one; nothing crashes or hangs.
TEST(PortalCaptureGnome, CompositorKilledMidCallEndsTheCaptureWithinTheLimit) {
  START_GNOME(true);
  auto entered = s.enter();
  constexpr auto limit = 4s;
  auto capture = platform::make_portal_capture(limit);
  auto during = std::async(std::launch::async, [&] {
    platform::CaptureNotes notes;
    return capture->capture(notes);
  });
  ASSERT_TRUE(s.kill_compositor());
  ASSERT_EQ(during.wait_for(limit + 10s), std::future_status::ready) << "the capture hung";
  (void)during.get();  // may have finished before the kill landed

  const auto home_before = files_under(s.home());
  auto after = std::async(std::launch::async, [&] {
    platform::CaptureNotes notes;
    return capture->capture(notes);
  });
  ASSERT_EQ(after.wait_for(limit + 10s), std::future_status::ready) << "the capture hung";
  auto result = after.get();
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().text().empty());
  EXPECT_EQ(files_under(s.home()), home_before);
}

// Nothing granted: the permission reads denied; the request flow raises the portal's consent
// dialog exactly once, and while the dialog stays unanswered no capture asks again.
TEST(PortalCaptureGnome, EmptyStoreReadsDeniedAndTheRequestAsksOnce) {
  START_GNOME(false);
  auto entered = s.enter();
  auto screenshots = CallCounter::start(s.env_value("DBUS_SESSION_BUS_ADDRESS"), "org.freedesktop.portal.Screenshot",
                                        "Screenshot");
  ASSERT_TRUE(screenshots) << screenshots.error();
  auto dialogs = CallCounter::start(s.env_value("DBUS_SESSION_BUS_ADDRESS"), "org.freedesktop.impl.portal.Access",
                                    "AccessDialog");
  ASSERT_TRUE(dialogs) << dialogs.error();

  const Probe probe = run_probe(s);
  EXPECT_EQ(probe.answer, "denied");
  EXPECT_EQ(probe.status, 1);
  expect_light(probe);

  // The dialog waits for a click that never comes: a short limit ends our side of it.
  auto capture = platform::make_portal_capture(3s);
  auto permission = platform::make_portal_permission(capture);
  EXPECT_FALSE(permission->preflight());
  platform::install_backends({.session = platform::session_on(platform::DisplayServer::wayland),
                              .capture = capture,
                              .permission = permission});
  const auto first = screenshot::request_screen_recording_permission_status();
  EXPECT_FALSE(first.has_permission);
  const auto second = screenshot::request_screen_recording_permission_status();
  EXPECT_FALSE(second.has_permission);

  const auto before = std::chrono::steady_clock::now();
  platform::CaptureNotes notes;
  auto blocked = capture->capture(notes);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().text().find("system access dialog is still open"), std::string::npos) << blocked.error();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the capture waited instead of failing at once";

  // Any call still on its way has arrived by the time a later call's reply has.
  EXPECT_FALSE(permission->preflight());
  EXPECT_EQ(screenshots.value()->count(), 1);
  EXPECT_EQ(dialogs.value()->count(), 1);

  // The user allows it after all (the store is where the answer lands): captures go ahead
  // again, and their pictures are gone as before.
  auto allow = s.run({"gdbus", "call", "--session", "-d", "org.freedesktop.impl.portal.PermissionStore", "-o",
                      "/org/freedesktop/impl/portal/PermissionStore", "-m",
                      "org.freedesktop.impl.portal.PermissionStore.SetPermission", "screenshot", "true", "screenshot",
                      "", "['yes']"});
  ASSERT_TRUE(allow && allow->status == 0);
  EXPECT_TRUE(permission->preflight());
  Result<image::RgbaImage> again = fail("not tried");
  for (int attempt = 0; attempt < 50; ++attempt) {
    again = capture->capture(notes);
    if (again || again.error() != blocked.error()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(screenshots.value()->count(), 2);
  for (const auto& f : files_under(s.home())) EXPECT_NE(fs::path(f).extension(), ".png") << f;
}

WaylandOptions kwin_with_portal(bool opengl) {
  WaylandOptions o;
  o.compositor = Compositor::kwin;
  o.portal = true;
  // Granted in the store: what KWin can do is all that decides.
  o.seed_screenshot = true;
  o.kwin_opengl = opengl;
  return o;
}

bool on_bus(const WaylandSession& s, const char* name) {
  auto r = s.run({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                  "org.freedesktop.DBus.NameHasOwner", name});
  return r && r->status == 0 && r->out == "(true,)\n";
}

// "OpenGL" or "QPainter", as KWin's support information says.
std::string compositing_type(const WaylandSession& s) {
  auto r = s.run(
      {"gdbus", "call", "--session", "-d", "org.kde.KWin", "-o", "/KWin", "-m", "org.kde.KWin.supportInformation"});
  if (!r || r->status != 0) return "unknown";
  const std::string key = "Compositing Type: ";
  const auto at = r->out.find(key);
  if (at == std::string::npos) return "unknown";
  const auto from = at + key.size();
  return r->out.substr(from, r->out.find_first_of("\\\n'", from) - from);
}

#define START_KWIN(opengl)                                                            \
  if (!have("kwin_wayland")) GTEST_SKIP() << "kwin_wayland is not installed";          \
  auto started = WaylandSession::start(kwin_with_portal(opengl));                     \
  ASSERT_TRUE(started) << started.error();                                            \
  auto& s = **started

constexpr const char* kNoKWinShots =
    "KWin takes no screenshots: org.kde.KWin.ScreenShot2 is not on the session bus (KWin loads its screenshot "
    "effect only while it composites with OpenGL)";
constexpr const char* kQPainterShots =
    "KWin takes no screenshots: it composites with qpainter, and its screenshot effect captures only while it "
    "composites with OpenGL";

// KWin composites with QPainter, as it does without a GPU, and so takes no screenshots (up to
// 6.3 it loads no screenshot effect; later ones keep its name and cancel each capture): with
// the store granting it, the permission still reads denied (the reason said once), the request
// raises no consent for a capture that cannot work, and a capture fails with the portal's
// answer and KWin's reason, leaving no file.
TEST(PortalCaptureKWin, WithoutKWinsScreenshotsPermissionIsDeniedAndCaptureFailsSayingWhy) {
  START_KWIN(false);
  ASSERT_EQ(compositing_type(s), "QPainter");
  const std::string reason = on_bus(s, "org.kde.KWin.ScreenShot2") ? kQPainterShots : kNoKWinShots;
  auto screenshots = CallCounter::start(s.env_value("DBUS_SESSION_BUS_ADDRESS"), "org.freedesktop.portal.Screenshot",
                                        "Screenshot");
  ASSERT_TRUE(screenshots) << screenshots.error();

  const Probe probe = run_probe(s);
  EXPECT_EQ(probe.answer, "denied");
  EXPECT_EQ(probe.status, 1);
  expect_light(probe);

  auto entered = s.enter();
  LogCapture records("vandrel_lib::screenshot=warn");
  const auto backends = platform::make_wayland_capture(platform::session_on(platform::DisplayServer::wayland));
  EXPECT_FALSE(backends.permission->preflight());
  EXPECT_FALSE(backends.permission->preflight());
  EXPECT_FALSE(backends.permission->request());
  EXPECT_EQ(records.count("Screen capture is denied on KDE Plasma: " + reason), 1u)
      << records.joined();
  EXPECT_EQ(records.all().size(), 1u) << records.joined();

  const auto tmp_before = pngs_in_tmp();
  const auto home_before = files_under(s.home());
  platform::CaptureNotes notes;
  auto img = backends.capture->capture(notes);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().text().rfind("The desktop's screenshot portal", 0), 0u) << img.error();
  EXPECT_TRUE(img.error().text().ends_with("; " + reason)) << img.error();
  EXPECT_EQ(files_under(s.home()), home_before);
  EXPECT_EQ(pngs_in_tmp(), tmp_before);
  // Any call still on its way has arrived by the time a later call's reply has.
  EXPECT_FALSE(backends.permission->preflight());
  EXPECT_EQ(screenshots.value()->count(), 1);
}

// KWin composites with OpenGL on Mesa's software renderer: its screenshot effect is loaded,
// and the portal's permission store decides, in this process and in the probe alike.
TEST(PortalCaptureKWin, WithKWinsScreenshotsThePermissionStoreDecides) {
  START_KWIN(true);
  // KWin 6 has OpenGL only on a GPU's render node; 5.27 does it in software.
  if (compositing_type(s) == "QPainter")
    GTEST_SKIP() << "this KWin composites with QPainter even when asked for OpenGL";
  ASSERT_TRUE(on_bus(s, "org.kde.KWin.ScreenShot2")) << "KWin composites with OpenGL but has no screenshot effect";
  const Probe granted = run_probe(s);
  EXPECT_EQ(granted.answer, "granted");
  EXPECT_EQ(granted.status, 0);
  expect_light(granted);
  auto entered = s.enter();
  LogCapture records("vandrel_lib::screenshot=warn");
  auto permission = platform::build_permission(platform::session_on(platform::DisplayServer::wayland));
  EXPECT_TRUE(permission->preflight());

  auto revoke = s.run({"gdbus", "call", "--session", "-d", "org.freedesktop.impl.portal.PermissionStore", "-o",
                       "/org/freedesktop/impl/portal/PermissionStore", "-m",
                       "org.freedesktop.impl.portal.PermissionStore.SetPermission", "screenshot", "true", "screenshot",
                       "", "['no']"});
  ASSERT_TRUE(revoke && revoke->status == 0) << (revoke ? revoke->out : revoke.error());
  EXPECT_FALSE(permission->preflight());
  const Probe denied = run_probe(s);
  EXPECT_EQ(denied.answer, "denied");
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(records.all().size(), 0u) << records.joined();
}

// A bus of our own that can start no service: the portal is not there.
class BareBus {
 public:
  BareBus() {
    const fs::path config = dir_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << (dir_ / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string arg = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(arg.c_str()), const_cast<char*>("--nofork"),
                    nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // The socket file shows before the daemon accepts on it: up once a client gets through.
    for (int i = 0; i < 400 && pid_ > 0 && !answers(); ++i) std::this_thread::sleep_for(25ms);
  }
  BareBus(const BareBus&) = delete;
  BareBus& operator=(const BareBus&) = delete;
  ~BareBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }
  bool up() const { return pid_ > 0 && answers(); }

 private:
  bool answers() const {
    if (!fs::exists(dir_ / "bus")) return false;
    GDBusConnection* c = connect_to(address());
    if (c == nullptr) return false;
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return true;
  }
  testing::TempDir tmp_{"vandrel-bare-bus"};
  const fs::path dir_ = tmp_.path();
  pid_t pid_ = -1;
};

TEST(PortalCaptureMissing, NoPortalOnTheBusSaysSoAndReadsDenied) {
  if (!have("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  BareBus bus;
  ASSERT_TRUE(bus.up());
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  struct Case {
    std::string address;
    bool exact;  // the text is exactly the missing-portal one, else it starts with it
  };
  for (const Case& c : {Case{bus.address(), true}, Case{"unix:path=/nonexistent/vandrel-bus", false}}) {
    SCOPED_TRACE(c.address);
    setenv("DBUS_SESSION_BUS_ADDRESS", c.address.c_str(), 1);
    auto capture = platform::make_portal_capture(5s);
    platform::CaptureNotes notes;
    auto img = capture->capture(notes);
    ASSERT_FALSE(img);
    if (c.exact) EXPECT_EQ(img.error().text(), kNoPortal);
    else EXPECT_EQ(img.error().text().rfind(kNoPortal, 0), 0u) << img.error();
    auto permission = platform::make_portal_permission(capture);
    EXPECT_FALSE(permission->preflight());
    EXPECT_FALSE(permission->request());
  }
  if (old) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Stands in for KWin on a bus of our own: owns the screenshot effect's name when told to, and
// answers how it composites when given a type.
class FakeKWin {
 public:
  FakeKWin(const std::string& address, bool screenshot_name, std::optional<std::string> type)
      : type_(std::move(type)) {
    g_main_context_push_thread_default(context_);
    bus_ = connect_to(address);
    if (bus_ != nullptr && type_) {
      info_ = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.kde.kwin.Compositing'>"
          "<property name='compositingType' type='s' access='read'/></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable{
          nullptr,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer self) {
            return g_variant_new_string(static_cast<FakeKWin*>(self)->type_->c_str());
          },
          nullptr,
          {}};
      g_dbus_connection_register_object(bus_, "/Compositor", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    }
    g_main_context_pop_thread_default(context_);
    if (bus_ == nullptr) return;
    if (type_) own("org.kde.KWin");
    if (screenshot_name) own(platform::kKWinScreenShotName);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  FakeKWin(const FakeKWin&) = delete;
  FakeKWin& operator=(const FakeKWin&) = delete;
  ~FakeKWin() {
    if (thread_.joinable()) {
      platform::quit_loop_from_inside(loop_);
      thread_.join();
    }
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool up() const { return bus_ != nullptr && owned_; }

 private:
  void own(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 answer = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    owned_ = owned_ && answer == 1;  // the primary owner
  }

  std::optional<std::string> type_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  bool owned_ = true;
  std::thread thread_;
};

// Whether KWin takes screenshots, read from what it has on the bus: the effect's name, then how
// it composites; a KWin that does not say how is taken at its name.
TEST(PortalCaptureKWinState, TheEffectsNameAndTheCompositingTypeDecide) {
  if (!have("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  struct Case {
    bool screenshot_name;
    std::optional<std::string> type;
    std::optional<std::string> reason;  // none: it takes screenshots
  };
  const Case cases[] = {
      {false, "gl2", kNoKWinShots},
      {false, std::nullopt, kNoKWinShots},
      {true, "qpainter", kQPainterShots},
      {true, "none",
       "KWin takes no screenshots: it composites with none, and its screenshot effect captures only while it "
       "composites with OpenGL"},
      {true, "gl2", std::nullopt},
      {true, "gles", std::nullopt},
      {true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "name " << c.screenshot_name << ", type " << c.type.value_or("(none)"));
    BareBus bus;
    ASSERT_TRUE(bus.up());
    FakeKWin kwin(bus.address(), c.screenshot_name, c.type);
    ASSERT_TRUE(kwin.up());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    const Status takes = platform::kwin_takes_screenshots();
    if (c.reason) {
      ASSERT_FALSE(takes);
      EXPECT_EQ(takes.error().text(), *c.reason);
    } else {
      EXPECT_TRUE(takes) << takes.error();
    }
  }
  if (old) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace vandrel::testing
