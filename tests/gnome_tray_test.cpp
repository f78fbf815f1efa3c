// The tray icon on bare GNOME Shell, which runs no tray host: the program's own Shell extension
// (enabled by the program, in the form the shell loads) shows the program's tray item in the top
// bar. Seen in the screen's pixels, captured through the screenshot portal. One real headless
// shell for the suite, its tests in order.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gnome/shell_foreground.hpp"
#include "platform/portal/screenshot_portal.hpp"
#include "shell/app_handle.hpp"
#include "shell/embedded.hpp"
#include "shell/status_notifier.hpp"
#include "support/shell_extensions.hpp"
#include "support/temp_dir.hpp"
#include "support/wayland_session.hpp"

namespace vandrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::GErrorPtr;
using shell::GObjectPtr;

// The tests' own extension, in the form for each shell: it tells whether the top bar holds a
// mapped indicator by an accessible name, so the icon's name is checked as well as its pixels.
constexpr char kProbeUuid[] = "tray-probe@tests.vandrel.com";
constexpr char kProbeModuleUuid[] = "tray-probe-gnome45@tests.vandrel.com";
constexpr char kProbeBody[] = R"js(
const PROBE = `<node><interface name="com.vandrel.tests.TrayProbe">
  <method name="Shown"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
</interface></node>`;
const probe = {
  Shown(name) {
    return Object.values(Main.panel.statusArea).some(b => b.accessible_name === name && b.mapped);
  },
};
)js";
constexpr char kProbeLegacy[] = R"js(
const {Gio} = imports.gi;
const Main = imports.ui.main;
%BODY%
function init() {
  let exported = null;
  return {
    enable() {
      exported = Gio.DBusExportedObject.wrapJSObject(PROBE, probe);
      exported.export(Gio.DBus.session, '/com/vandrel/tests/TrayProbe');
    },
    disable() { exported.unexport(); },
  };
}
)js";
constexpr char kProbeModule[] = R"js(
import Gio from 'gi://Gio';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
%BODY%
export default class Probe extends Extension {
  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(PROBE, probe);
    this._exported.export(Gio.DBus.session, '/com/vandrel/tests/TrayProbe');
  }
  disable() { this._exported.unexport(); }
}
)js";

class DataFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = tmp_.emplace("vandrel-gnome-tray").path();
    install_shell_extensions(VANDREL_SHELL_EXTENSION_DIR, root_ / "share");
    probe(kProbeUuid, R"("43", "44")", kProbeLegacy);
    probe(kProbeModuleUuid, R"("45", "46", "47", "48", "49", "50")", kProbeModule);
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    setenv("XDG_DATA_DIRS", ((root_ / "share").string() + ":/usr/local/share:/usr/share").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override { tmp_.reset(); }

 private:
  void probe(const std::string& uuid, const std::string& versions, std::string code) {
    code.replace(code.find("%BODY%"), 6, kProbeBody);
    const fs::path dir = root_ / "share" / "gnome-shell" / "extensions" / uuid;
    fs::create_directories(dir);
    std::ofstream(dir / "metadata.json") << R"({"uuid": ")" << uuid << R"(", "name": "Tray probe", )"
                                         << R"("description": "For the tests only", "shell-version": [)" << versions
                                         << "]}\n";
    std::ofstream(dir / "extension.js") << code;
  }
  std::optional<TempDir> tmp_;
  fs::path root_;
};
const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new DataFolders);

// The items and watchers here answer from the default main context: it turns while we wait.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

template <class F>
auto pumped(F f) -> decltype(f()) {
  auto result = std::async(std::launch::async, std::move(f));
  pump_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 120s);
  return result.get();
}

GObjectPtr<GDBusConnection> connect(const std::string& address) {
  GError* raw = nullptr;
  auto bus = shell::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  GErrorPtr error(raw);
  EXPECT_TRUE(bus) << (error ? error->message : "");
  return bus;
}

// Owns a name on a connection of its own and serves one object there; gone with it.
class BusObject {
 public:
  BusObject(const std::string& address, const std::string& name, const char* path, const char* xml,
            GDBusInterfaceVTable vtable)
      : bus_(connect(address)), vtable_(vtable) {
    GError* raw = nullptr;
    node_ = g_dbus_node_info_new_for_xml(xml, &raw);
    GErrorPtr error(raw);
    if (!node_ || !bus_) {
      ADD_FAILURE() << (error ? error->message : "no bus");
      return;
    }
    object_ = g_dbus_connection_register_object(bus_.get(), path, node_->interfaces[0], &vtable_, this, nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(bus_.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, acquired, nullptr,
                                         this, nullptr);
  }
  virtual ~BusObject() {
    if (name_) g_bus_unown_name(name_);
    if (object_) g_dbus_connection_unregister_object(bus_.get(), object_);
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    if (node_) g_dbus_node_info_unref(node_);
  }

 private:
  static void acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<BusObject*>(self)->owned_ = true; }

 protected:
  // Calls are answered only while the loop is pumped, which this does: so only once the derived
  // object, whose members the calls use, is whole.
  void wait_owned(const std::string& name) {
    EXPECT_TRUE(pump_until([this] { return owned_; })) << name << " was not ours";
  }

 private:
  GObjectPtr<GDBusConnection> bus_;
  GDBusInterfaceVTable vtable_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  bool owned_ = false;
};

// A tray host's watcher: it keeps the items that register with it.
class Watcher : public BusObject {
 public:
  explicit Watcher(const std::string& address)
      : BusObject(address, std::string(shell::kStatusNotifierWatcher), "/StatusNotifierWatcher", R"xml(
        <node><interface name="org.kde.StatusNotifierWatcher">
          <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        </interface></node>)xml",
                  {method_call, nullptr, nullptr, {}}) {
    wait_owned(std::string(shell::kStatusNotifierWatcher));
  }
  std::vector<std::string> registered;

 private:
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                          GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* service = nullptr;
    g_variant_get(args, "(&s)", &service);
    static_cast<Watcher*>(static_cast<BusObject*>(self))->registered.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

// Another program's item, with a name of the same form, its own Id, and our icon's colour.
class ForeignItem : public BusObject {
 public:
  explicit ForeignItem(const std::string& address)
      : BusObject(address, "org.kde.StatusNotifierItem-99999999-1", "/StatusNotifierItem", R"xml(
        <node><interface name="org.kde.StatusNotifierItem">
          <property name="Id" type="s" access="read"/>
          <property name="Title" type="s" access="read"/>
          <property name="IconPixmap" type="a(iiay)" access="read"/>
        </interface></node>)xml",
                  {nullptr, get_property, nullptr, {}}) {
    wait_owned("org.kde.StatusNotifierItem-99999999-1");
  }
  static inline std::uint32_t rgb = 0;

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer) {
    const std::string_view n(name);
    if (n == "Id") return g_variant_new_string("com.example.other");
    if (n == "Title") return g_variant_new_string("Other");
    std::vector<guint8> argb;
    for (int i = 0; i < 64 * 64; ++i)
      argb.insert(argb.end(), {255, guint8(rgb >> 16), guint8(rgb >> 8), guint8(rgb)});
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&images, "(ii@ay)", 64, 64,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    return g_variant_builder_end(&images);
  }
};

std::string tray_png() {
  auto png = shell::decompress(*shell::find_file(generated::icon_files(), "/icon.png"));
  EXPECT_TRUE(png) << png.error();
  return png ? *png : std::string();
}

// The icon's most common opaque colour: what its picture in the top bar must show.
std::uint32_t main_colour(const std::string& png) {
  auto loader = shell::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  std::map<std::uint32_t, int> counts;
  if (!pixbuf || gdk_pixbuf_get_n_channels(pixbuf) != 4) return 0;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const guint8* p = pixels + y * gdk_pixbuf_get_rowstride(pixbuf) + x * 4;
      if (p[3] == 255) ++counts[(std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]];
    }
  std::uint32_t best = 0;
  int most = 0;
  for (auto [rgb, n] : counts)
    if (n > most) std::tie(best, most) = std::tie(rgb, n);
  return best;
}

class OnBareGnome : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WaylandOptions options;
    options.compositor = Compositor::gnome;
    options.portal = true;
    options.seed_screenshot = true;
    auto started = WaylandSession::start(options);
    if (!started) {
      start_error_ = started.error().text();
      return;
    }
    session_ = std::move(*started);
    colour_ = main_colour(tray_png());
    ForeignItem::rgb = colour_;
  }
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(session_) << start_error_;
    ASSERT_NE(colour_, 0u);
    entered_ = session_->enter();
    auto r = session_->run({"gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
                            "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>"});
    ASSERT_TRUE(r && r->status == 0) << (r ? r->out : r.error());
    // The program's own way to the extension, as at its start.
    platform::ShellForegroundOptions options;
    options.enabled_note = fs::path(session_->home()) / "tray-test-note";
    auto foreground = platform::make_shell_foreground(options);
    ASSERT_TRUE(foreground) << foreground.error();
    for (const char* uuid : {kProbeUuid, kProbeModuleUuid}) {
      auto on = gdbus({"-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", "org.gnome.Shell.Extensions.EnableExtension", uuid});
      ASSERT_TRUE(on && on->status == 0) << (on ? on->out : on.error());
    }
  }
  void TearDown() override { entered_.reset(); }

  std::string address() const { return session_->env_value("DBUS_SESSION_BUS_ADDRESS"); }

  Result<RunResult> gdbus(std::vector<std::string> args) const {
    args.insert(args.begin(), {"gdbus", "call", "--session"});
    return session_->run(args);
  }
  // The probe's answer: "(true,)" while the top bar shows an indicator by that name.
  std::string shown_by_name(const std::string& name) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto r = gdbus({"-d", "org.gnome.Shell", "-o", "/com/vandrel/tests/TrayProbe", "-m",
                      "com.vandrel.tests.TrayProbe.Shown", name});
      if (r && r->status == 0) return r->out.substr(0, r->out.find('\n'));
      // The probe is loaded after the shell gets to it.
      if (std::chrono::steady_clock::now() > deadline) return r ? r->out : r.error().text();
      std::this_thread::sleep_for(100ms);
    }
  }

  std::unique_ptr<shell::StatusNotifierItem> start_item() {
    bus_ = connect(address());
    auto item = shell::StatusNotifierItem::start(bus_.get(), {.id = std::string(shell::kBundleIdentifier),
                                                              .title = "Vandrel Tray Test",
                                                              .icon_name = "vandrel-tray",
                                                              .icon_theme_path = session_->home(),
                                                              .icon_png = tray_png()});
    EXPECT_TRUE(item) << item.error();
    return item ? std::move(*item) : nullptr;
  }

  // Pixels of the icon's colour along the top of each monitor, where the top bar is.
  int icon_pixels_in_top_bar() {
    auto img = pumped([] {
      platform::CaptureNotes notes;
      return platform::make_portal_capture(20s)->capture(notes);
    });
    EXPECT_TRUE(img) << img.error();
    if (!img) return -1;
    auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
    int found = 0;
    for (const auto& o : session_->outputs())
      for (int y = o.rect.y; y < o.rect.y + 40 && y < static_cast<int>(img->height); ++y)
        for (int x = o.rect.x; x < o.rect.x + o.rect.width && x < static_cast<int>(img->width); ++x) {
          const auto* p = img->row(static_cast<std::uint32_t>(y)) + static_cast<std::size_t>(x) * 4;
          if (near(p[0], int(colour_ >> 16)) && near(p[1], int((colour_ >> 8) & 0xff)) && near(p[2], int(colour_ & 0xff)))
            ++found;
        }
    return found;
  }
  // The shell draws on its own time: captures until the top bar shows the icon or not, as wanted.
  bool top_bar_shows_icon(bool wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      last_count_ = icon_pixels_in_top_bar();
      if ((last_count_ >= kShown) == wanted && last_count_ >= 0) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump_until([] { return false; }, 0s);
      std::this_thread::sleep_for(200ms);
    }
  }

  // A 16-pixel icon shows well over this many pixels of its main colour.
  static constexpr int kShown = 24;
  static inline std::unique_ptr<WaylandSession> session_;
  static inline std::string start_error_;
  static inline std::uint32_t colour_ = 0;
  std::unique_ptr<WaylandSession::Entered> entered_;
  GObjectPtr<GDBusConnection> bus_;
  int last_count_ = 0;
};

TEST_F(OnBareGnome, ShowsTheProgramsIconInTheTopBarWhileItsItemIsOnTheBus) {
  ASSERT_TRUE(top_bar_shows_icon(false)) << last_count_ << " pixels of the icon's colour before any item";
  EXPECT_EQ(shown_by_name("Vandrel Tray Test"), "(false,)");
  auto item = start_item();
  ASSERT_TRUE(item);
  EXPECT_TRUE(top_bar_shows_icon(true)) << "only " << last_count_ << " pixels of the icon's colour";
  // The item's title names the icon for assistive technology.
  EXPECT_EQ(shown_by_name("Vandrel Tray Test"), "(true,)");
  item.reset();
  EXPECT_TRUE(top_bar_shows_icon(false)) << last_count_ << " pixels of the icon's colour after the item left";
  EXPECT_EQ(shown_by_name("Vandrel Tray Test"), "(false,)");
}

// Another program's item looks like ours here; only ours is shown.
TEST_F(OnBareGnome, ShowsOnlyTheProgramsOwnItem) {
  ForeignItem other(address());
  auto item = start_item();
  ASSERT_TRUE(item);
  ASSERT_TRUE(top_bar_shows_icon(true)) << "only " << last_count_ << " pixels of the icon's colour";
  item.reset();
  EXPECT_TRUE(top_bar_shows_icon(false)) << last_count_ << " pixels of the icon's colour with the other item only";
  EXPECT_EQ(shown_by_name("Other"), "(false,)");
}

// Where a tray host runs, the item registers with its watcher and the top bar shows nothing
// of ours; the icon comes back when the host goes.
TEST_F(OnBareGnome, ShowsNothingWhileATrayWatcherRuns) {
  auto item = start_item();
  ASSERT_TRUE(item);
  ASSERT_TRUE(top_bar_shows_icon(true)) << "only " << last_count_ << " pixels of the icon's colour";
  {
    Watcher watcher(address());
    EXPECT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
    EXPECT_TRUE(top_bar_shows_icon(false)) << last_count_ << " pixels of the icon's colour with a watcher";
  }
  EXPECT_TRUE(top_bar_shows_icon(true)) << "only " << last_count_ << " pixels of the icon's colour after the watcher";

  // An item that comes while the watcher runs is not shown either.
  item.reset();
  ASSERT_TRUE(top_bar_shows_icon(false));
  Watcher watcher(address());
  item = start_item();
  ASSERT_TRUE(item);
  ASSERT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
  for (int i = 0; i < 3; ++i) EXPECT_LT(icon_pixels_in_top_bar(), kShown);
}

}  // namespace
}  // namespace vandrel::testing
