// The Wayland harness itself: each test starts a real compositor, so related checks share one
// session (ctest runs every test in a process of its own).
#include <algorithm>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/wayland_session.hpp"

namespace vandrel::testing {
namespace {

struct Image {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint32_t rgb_at(int x, int y) const {
    const auto* p = &rgba[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
};

Result<Image> decode_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return fail("no PNG at " + path);
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  Image img;
  if (spng_get_ihdr(ctx, &ihdr) != 0 || spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) != 0) {
    spng_ctx_free(ctx);
    return fail("not a PNG: " + path);
  }
  img.width = ihdr.width;
  img.height = ihdr.height;
  img.rgba.resize(size);
  const int rc = spng_decode_image(ctx, img.rgba.data(), size, SPNG_FMT_RGBA8, 0);
  spng_ctx_free(ctx);
  if (rc != 0) return fail("cannot decode " + path);
  return img;
}

// grim's picture of the whole desktop once the expected pixels are there, or the last one.
Result<Image> capture_until(const WaylandSession& s, const std::vector<std::tuple<int, int, std::uint32_t>>& expect) {
  const std::string path = s.home() + "/desktop.png";
  Result<Image> last = fail("grim never ran");
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto r = s.run({"grim", path});
    if (!r) return fail(r.error());
    if (r->status != 0) {
      last = fail("grim failed with status " + std::to_string(r->status));
    } else {
      last = decode_png(path);
      if (last) {
        bool all = true;
        for (auto [x, y, rgb] : expect) all = all && last->rgb_at(x, y) == rgb;
        if (all) return last;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}

bool have(const char* program) {
  auto r = std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str());
  return r == 0;
}


// Calls the portal's Screenshot (not interactive) over the session's bus and waits for the
// Response signal on the request object; returns the picture's URI.
Result<std::string> portal_screenshot(const WaylandSession& s) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      s.env_value("DBUS_SESSION_BUS_ADDRESS").c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return fail("cannot reach the session bus: " + text);
  }
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (auto& c : sender)
    if (c == '.') c = '_';
  const std::string token = "vandrel_harness";
  const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  struct Answer {
    bool done = false;
    guint32 code = 99;
    std::string uri;
  } answer;
  const guint sub = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        GVariant* results = nullptr;
        g_variant_get(params, "(u@a{sv})", &a->code, &results);
        const gchar* uri = nullptr;
        if (g_variant_lookup(results, "uri", "&s", &uri)) a->uri = uri;
        g_variant_unref(results);
        a->done = true;
      },
      &answer, nullptr);
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                "org.freedesktop.portal.Screenshot", "Screenshot",
                                                g_variant_new("(sa{sv})", "", &opts), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                30000, nullptr, &error);
  std::string failure;
  if (reply == nullptr) {
    failure = std::string("Screenshot call failed: ") + error->message;
    g_error_free(error);
  } else {
    g_variant_unref(reply);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answer.done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE) ||
        (std::this_thread::sleep_for(std::chrono::milliseconds(10)), true);
    if (!answer.done) failure = "no Response from the portal";
    else if (answer.code != 0) failure = "the portal answered " + std::to_string(answer.code);
  }
  g_dbus_connection_signal_unsubscribe(bus, sub);
  g_object_unref(bus);
  if (!failure.empty()) return fail(failure);
  return answer.uri;
}

constexpr std::uint32_t red = 0xff0000, green = 0x00ff00;

TEST(WaylandHarnessSway, OutputsWindowsAndCaptureMatchTheConfiguredDesktop) {
  auto started = WaylandSession::start({});
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;

  // The outputs as sway itself reports them, not as the fixture parsed them.
  auto raw = s.run({"swaymsg", "-r", "-t", "get_outputs"});
  ASSERT_TRUE(raw && raw->status == 0);
  std::vector<Rect> reported;
  for (const auto& o : nlohmann::json::parse(raw->out))
    reported.push_back({o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"]});
  // sway lists its outputs in an order of its own, which changed between releases.
  std::sort(reported.begin(), reported.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
  const std::vector<Rect> configured = {{0, 0, 1280, 720}, {1280, 200, 800, 600}};
  EXPECT_EQ(reported, configured);
  ASSERT_EQ(s.outputs().size(), 2u);
  EXPECT_EQ(s.outputs()[0].rect, configured[0]);
  EXPECT_EQ(s.outputs()[1].rect, configured[1]);

  auto wl = s.show_window({TestWindow::Kind::wayland, red, {100, 100, 300, 200}, "Red native", "vandrel.red"});
  ASSERT_TRUE(wl) << wl.error();
  auto x11 = s.show_window({TestWindow::Kind::x11, green, {1400, 300, 200, 100}, "Green X", "vandrel.green"});
  ASSERT_TRUE(x11) << x11.error();
  EXPECT_EQ((*x11)->rect(), (Rect{1400, 300, 200, 100}));

  auto img = capture_until(s, {{101, 101, red}, {1401, 301, green}});
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width, 2080u);
  ASSERT_EQ(img->height, 800u);
  struct Probe {
    int x, y;
    std::uint32_t rgb;
    const char* what;
  };
  for (auto p : std::vector<Probe>{{100, 100, red, "native top-left"},
                                   {399, 299, red, "native bottom-right"},
                                   {99, 150, 0, "left of native"},
                                   {400, 150, 0, "right of native"},
                                   {1400, 300, green, "X11 top-left"},
                                   {1599, 399, green, "X11 bottom-right"},
                                   {1600, 350, 0, "right of X11"},
                                   {1300, 100, 0, "gap above the right output"},
                                   {1700, 850 - 60, 0, "bottom of right output"}})
    EXPECT_EQ(img->rgb_at(p.x, p.y), p.rgb) << p.what << " at " << p.x << "," << p.y;

  // Titles and app ids are what the caller picked, on both kinds of window.
  auto wl_node = s.sway_node((*wl)->pid());
  auto x_node = s.sway_node((*x11)->pid());
  ASSERT_TRUE(wl_node && x_node);
  EXPECT_EQ((*wl_node)["app_id"], "vandrel.red");
  EXPECT_EQ((*wl_node)["name"], "Red native");
  EXPECT_EQ((*x_node)["window_properties"]["class"], "vandrel.green");
  EXPECT_EQ((*x_node)["name"], "Green X");

  for (const auto* w : {wl->get(), x11->get()}) {
    ASSERT_TRUE(s.focus(*w));
    auto node = s.sway_node(w->pid());
    ASSERT_TRUE(node);
    EXPECT_TRUE((*node)["focused"].get<bool>()) << w->title();
  }
}

TEST(WaylandHarnessSway, EnterAndRunHandTheSessionToClients) {
  setenv("DISPLAY", ":4242", 1);
  unsetenv("WAYLAND_DISPLAY");
  auto started = WaylandSession::start({});
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  EXPECT_FALSE(s.x11_display().empty());
  EXPECT_EQ(s.env_value("XDG_SESSION_TYPE"), "wayland");
  EXPECT_EQ(s.env_value("XDG_CURRENT_DESKTOP"), "sway");
  struct stat st{};
  ASSERT_EQ(stat(s.runtime_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(s.home()));
  {
    auto entered = s.enter();
    EXPECT_EQ(std::string(getenv("WAYLAND_DISPLAY")), s.wayland_display());
    EXPECT_EQ(std::string(getenv("DISPLAY")), s.x11_display());
    EXPECT_EQ(std::string(getenv("XDG_RUNTIME_DIR")), s.runtime_dir());
  }
  EXPECT_STREQ(getenv("DISPLAY"), ":4242");
  EXPECT_EQ(getenv("WAYLAND_DISPLAY"), nullptr);

  // The child sees the session, not the suite's display, and its status comes back.
  auto r = s.run({"sh", "-c", "echo \"$WAYLAND_DISPLAY $DISPLAY\"; exit 3"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 3);
  EXPECT_EQ(r->out, s.wayland_display() + " " + s.x11_display() + "\n");
  auto missing = s.run({"vandrel-no-such-program"});
  EXPECT_FALSE(missing);
}

TEST(WaylandHarnessSway, KillCompositorThenDestroyLeavesNothingBehind) {
  auto started = WaylandSession::start({});
  ASSERT_TRUE(started) << started.error();
  auto s = std::move(*started);
  auto w = s->show_window({TestWindow::Kind::x11, green, {10, 10, 50, 50}, "t", "vandrel.t"});
  ASSERT_TRUE(w) << w.error();
  const std::string run = s->runtime_dir(), home = s->home();
  const pid_t compositor = s->compositor_pid();
  ASSERT_GT(compositor, 0);
  ASSERT_TRUE(s->kill_compositor());
  EXPECT_NE(kill(compositor, 0), 0);
  // The session bus outlives the compositor.
  auto bus = s->run({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                     "org.freedesktop.DBus.GetId"});
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->status, 0);

  w->reset();
  s.reset();
  EXPECT_TRUE(WaylandSession::processes_of(run).empty());
  EXPECT_FALSE(std::filesystem::exists(run));
  EXPECT_FALSE(std::filesystem::exists(home));
  // No zombie children of ours either.
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat_file(e.path() / "stat");
    std::string pid, comm, state, ppid;
    if (stat_file >> pid >> comm >> state >> ppid) {
      EXPECT_FALSE(state == "Z" && ppid == std::to_string(getpid())) << comm;
    }
  }
}

TEST(WaylandHarnessSway, StartThatCannotFinishSaysSo) {
  WaylandOptions o;
  o.start_timeout = std::chrono::seconds(0);
  auto started = WaylandSession::start(o);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().text().find("did not start within 0 s"), std::string::npos) << started.error();
}

TEST(WaylandHarnessGnome, ShellPortalScreenshotAndSeededPermissionAnswer) {
  if (!have("gnome-shell")) GTEST_SKIP() << "gnome-shell is not installed";
  WaylandOptions o;
  o.compositor = Compositor::gnome;
  o.portal = true;
  o.seed_screenshot = true;
  auto started = WaylandSession::start(o);
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  ASSERT_EQ(s.outputs().size(), 2u);
  std::vector<std::pair<int, int>> sizes;
  for (const auto& out : s.outputs()) sizes.emplace_back(out.rect.width, out.rect.height);
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{800, 600}, {1280, 720}}));

  auto lookup = s.run({"gdbus", "call", "--session", "-d", "org.freedesktop.impl.portal.PermissionStore", "-o",
                       "/org/freedesktop/impl/portal/PermissionStore", "-m",
                       "org.freedesktop.impl.portal.PermissionStore.Lookup", "screenshot", "screenshot"});
  ASSERT_TRUE(lookup);
  EXPECT_NE(lookup->out.find("{'': ['yes']}"), std::string::npos) << lookup->out;

  // Seeded, the first call answers at once: no access dialog waits for a click.
  auto uri = portal_screenshot(s);
  ASSERT_TRUE(uri) << uri.error();
  ASSERT_EQ(uri->rfind("file://", 0), 0u) << *uri;
  auto img = decode_png(uri->substr(7));
  ASSERT_TRUE(img) << img.error();
  EXPECT_GT(img->width, 1280u);

  auto wl = s.show_window({TestWindow::Kind::wayland, red, {0, 0, 200, 200}, "Red", "vandrel.red", 1});
  ASSERT_TRUE(wl) << wl.error();
  const Output* second = nullptr;
  for (const auto& out : s.outputs())
    if (out.rect == (*wl)->rect()) second = &out;
  EXPECT_NE(second, nullptr) << "fullscreen window at " << (*wl)->rect().x << "," << (*wl)->rect().y;
}

TEST(WaylandHarnessKwin, StartsWithXwayland) {
  if (!have("kwin_wayland")) GTEST_SKIP() << "kwin_wayland is not installed";
  WaylandOptions o;
  o.compositor = Compositor::kwin;
  auto started = WaylandSession::start(o);
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  EXPECT_FALSE(s.outputs().empty());
  auto x11 = s.show_window({TestWindow::Kind::x11, green, {100, 100, 200, 100}, "Green X", "vandrel.green"});
  ASSERT_TRUE(x11) << x11.error();
}

}  // namespace
}  // namespace vandrel::testing
