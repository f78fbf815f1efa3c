// The tray item on a real bus: each test runs a bus daemon of its own and, where it needs one,
// a watcher that records what registers with it, as a tray host's watcher does.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "shell/embedded.hpp"
#include "shell/status_notifier.hpp"
#include "support/log_capture.hpp"

using namespace vandrel;
using namespace vandrel::shell;
using namespace std::chrono_literals;

namespace {

// The item and the watcher answer from the default main context, so the test turns it while
// it waits.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs a blocking bus call on another thread while this one serves the objects it reaches.
template <class F>
auto pumped(F f) -> decltype(f()) {
  auto result = std::async(std::launch::async, std::move(f));
  pump_until([&] { return result.wait_for(0s) == std::future_status::ready; });
  return result.get();
}

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

class BusDaemon {
 public:
  BusDaemon() {
    GError* raw = nullptr;
    process_ = adopt(g_subprocess_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &raw, "dbus-daemon", "--session", "--nofork",
                                      "--nopidfile", "--print-address=1", nullptr));
    GErrorPtr error(raw);
    if (!process_) {
      ADD_FAILURE() << "dbus-daemon: " << error->message;
      return;
    }
    auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
    GCharPtr line(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
    if (line) address_ = line.get();
    EXPECT_FALSE(address_.empty()) << "dbus-daemon printed no address";
  }
  ~BusDaemon() {
    if (!process_) return;
    g_subprocess_send_signal(process_.get(), SIGTERM);
    g_subprocess_wait(process_.get(), nullptr, nullptr);
  }

  GObjectPtr<GDBusConnection> connect() const {
    GError* raw = nullptr;
    auto bus = adopt(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    GErrorPtr error(raw);
    EXPECT_TRUE(bus) << (error ? error->message : "");
    return bus;
  }

 private:
  GObjectPtr<GSubprocess> process_;
  std::string address_;
};

// A watcher of the tray protocol on a connection of its own: it keeps every service that
// registers, in order.
class Watcher {
 public:
  explicit Watcher(const BusDaemon& daemon) : bus_(daemon.connect()) {
    GError* raw = nullptr;
    node_ = g_dbus_node_info_new_for_xml(R"xml(
      <node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface></node>)xml",
                                         &raw);
    GErrorPtr error(raw);
    if (!node_) {
      ADD_FAILURE() << error->message;
      return;
    }
    static const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_.get(), "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(bus_.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         acquired, nullptr, this, nullptr);
    EXPECT_TRUE(pump_until([this] { return owned_; })) << "the watcher did not get its name";
  }
  ~Watcher() {
    g_bus_unown_name(name_);
    if (object_) g_dbus_connection_unregister_object(bus_.get(), object_);
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    if (node_) g_dbus_node_info_unref(node_);
  }

  const std::vector<std::string>& registered() const { return registered_; }

 private:
  static void acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<Watcher*>(self)->owned_ = true; }
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* service = nullptr;
    g_variant_get(args, "(&s)", &service);
    if (std::string_view(method) == "RegisterStatusNotifierItem")
      static_cast<Watcher*>(self)->registered_.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer self) {
    const std::string_view n(name);
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& s : static_cast<Watcher*>(self)->registered_) g_variant_builder_add(&items, "s", s.c_str());
    return g_variant_builder_end(&items);
  }

  GObjectPtr<GDBusConnection> bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  bool owned_ = false;
  std::vector<std::string> registered_;
};

std::string tray_png() {
  auto png = decompress(*find_file(generated::icon_files(), "/icon.png"));
  EXPECT_TRUE(png) << png.error();
  return png ? *png : std::string();
}

StatusNotifierConfig config() {
  return {.id = "com.example.tray-test",
          .title = "Tray Test",
          .icon_name = "tray-test",
          .icon_theme_path = "/tmp/tray-test-icons",
          .icon_png = tray_png()};
}

std::unique_ptr<StatusNotifierItem> start_item(GDBusConnection* bus) {
  auto item = StatusNotifierItem::start(bus, config());
  EXPECT_TRUE(item) << item.error();
  return item ? std::move(*item) : nullptr;
}

// What a host sees: calls from a third connection, as a tray host makes them.
class Host {
 public:
  explicit Host(const BusDaemon& daemon) : bus_(daemon.connect()) {}

  Result<VariantPtr> call(const std::string& name, const char* path, const char* interface, const char* method,
                          GVariant* args) {
    GDBusConnection* bus = bus_.get();
    g_variant_ref_sink(args);
    return pumped([&]() -> Result<VariantPtr> {
      GError* raw = nullptr;
      VariantPtr reply(g_dbus_connection_call_sync(bus, name.c_str(), path, interface, method, args, nullptr,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &raw));
      g_variant_unref(args);
      GErrorPtr error(raw);
      if (!reply) return fail(error->message);
      return reply;
    });
  }
  Result<VariantPtr> property(const std::string& item, const char* name) {
    auto reply = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return fail(reply.error());
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    return VariantPtr(value);
  }
  bool has_owner(const std::string& name) {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      g_variant_new("(s)", name.c_str()));
    EXPECT_TRUE(reply) << reply.error();
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply->get(), "(b)", &owned);
    return owned;
  }

 private:
  GObjectPtr<GDBusConnection> bus_;
};

std::string expected_name() { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"; }

}  // namespace

TEST(TrayItem, RegistersWithTheWatcherAndReadsBackAsAnIconWithoutMenu) {
  BusDaemon daemon;
  Watcher watcher(daemon);
  auto bus = daemon.connect();
  auto item = start_item(bus.get());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->bus_name(), expected_name());
  ASSERT_TRUE(pump_until([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{expected_name()});

  Host host(daemon);
  const std::pair<const char*, const char*> texts[] = {
      {"Category", "ApplicationStatus"}, {"Id", "com.example.tray-test"}, {"Title", "Tray Test"},
      {"Status", "Active"},             {"IconName", "tray-test"},     {"IconThemePath", "/tmp/tray-test-icons"},
  };
  for (const auto& [name, want] : texts) {
    auto value = host.property(item->bus_name(), name);
    ASSERT_TRUE(value) << name << ": " << value.error();
    ASSERT_TRUE(g_variant_is_of_type(value->get(), G_VARIANT_TYPE_STRING)) << name;
    EXPECT_STREQ(g_variant_get_string(value->get(), nullptr), want) << name;
  }
  auto menu = host.property(item->bus_name(), "ItemIsMenu");
  ASSERT_TRUE(menu) << menu.error();
  EXPECT_FALSE(g_variant_get_boolean(menu->get()));
  auto window = host.property(item->bus_name(), "WindowId");
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(g_variant_get_int32(window->get()), 0);
  auto tooltip = host.property(item->bus_name(), "ToolTip");
  ASSERT_TRUE(tooltip) << tooltip.error();
  EXPECT_TRUE(g_variant_is_of_type(tooltip->get(), G_VARIANT_TYPE("(sa(iiay)ss)")));

  // The pixels are the embedded icon's, alpha first, then red, green and blue.
  auto pixmap = host.property(item->bus_name(), "IconPixmap");
  ASSERT_TRUE(pixmap) << pixmap.error();
  ASSERT_TRUE(g_variant_is_of_type(pixmap->get(), G_VARIANT_TYPE("a(iiay)")));
  ASSERT_EQ(g_variant_n_children(pixmap->get()), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes_raw = nullptr;
  g_variant_get_child(pixmap->get(), 0, "(ii@ay)", &width, &height, &bytes_raw);
  VariantPtr bytes(bytes_raw);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 512);
  gsize size = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
  ASSERT_EQ(size, 512u * 512u * 4u);
  auto reference = adopt(gdk_pixbuf_new_from_file(VANDREL_SOURCE_DIR "/config/icons/icon.png", nullptr));
  ASSERT_TRUE(reference);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(reference.get()), 4);
  const guint8* rgba = gdk_pixbuf_read_pixels(reference.get());
  const int stride = gdk_pixbuf_get_rowstride(reference.get());
  std::size_t opaque = 0, mismatched = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const guint8* want = rgba + y * stride + x * 4;
      const guint8* got = argb + (static_cast<std::size_t>(y) * 512 + x) * 4;
      if (got[0] != want[3] || got[1] != want[0] || got[2] != want[1] || got[3] != want[2]) ++mismatched;
      if (got[0] == 255 && (got[1] | got[2] | got[3]) != 0) ++opaque;
    }
  EXPECT_EQ(mismatched, 0u);
  EXPECT_GT(opaque, 512u * 512u / 10);

  // Clicks, the context menu and scrolling are answered and change nothing.
  const std::pair<const char*, GVariant*> calls[] = {
      {"Activate", g_variant_new("(ii)", 10, 10)},
      {"SecondaryActivate", g_variant_new("(ii)", 10, 10)},
      {"ContextMenu", g_variant_new("(ii)", 10, 10)},
      {"Scroll", g_variant_new("(is)", 1, "vertical")},
  };
  for (const auto& [method, args] : calls) {
    auto reply = host.call(item->bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, args);
    EXPECT_TRUE(reply) << method << ": " << reply.error();
  }
  EXPECT_EQ(watcher.registered().size(), 1u);
}

TEST(TrayItem, RegistersAgainWithEachWatcherThatAppearsLater) {
  BusDaemon daemon;
  auto bus = daemon.connect();
  std::unique_ptr<StatusNotifierItem> item;
  {
    Watcher first(daemon);
    item = start_item(bus.get());
    ASSERT_TRUE(item);
    ASSERT_TRUE(pump_until([&] { return !first.registered().empty(); }));
  }
  // A host that restarts brings a new watcher that knows nothing of the item.
  Watcher second(daemon);
  ASSERT_TRUE(pump_until([&] { return !second.registered().empty(); }));
  EXPECT_EQ(second.registered(), std::vector<std::string>{item->bus_name()});
}

TEST(TrayItem, WithoutAWatcherStartsQuietlyAndRegistersOnceOneAppears) {
  std::optional<vandrel::testing::LogCapture> logs(std::in_place);
  BusDaemon daemon;
  auto bus = daemon.connect();
  Host host(daemon);
  auto item = start_item(bus.get());
  ASSERT_TRUE(item);
  ASSERT_TRUE(pump_until([&] { return host.has_owner(item->bus_name()); }));
  EXPECT_FALSE(host.has_owner("org.kde.StatusNotifierWatcher"));
  const auto records = logs->all();
  logs.reset();
  EXPECT_TRUE(records.empty()) << records.front();

  Watcher watcher(daemon);
  ASSERT_TRUE(pump_until([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{item->bus_name()});
}

TEST(TrayItem, NameAndObjectGoAwayWithTheItem) {
  BusDaemon daemon;
  auto bus = daemon.connect();
  Host host(daemon);
  auto item = start_item(bus.get());
  ASSERT_TRUE(item);
  const std::string name = item->bus_name();
  ASSERT_TRUE(pump_until([&] { return host.has_owner(name); }));
  item.reset();
  EXPECT_TRUE(pump_until([&] { return !host.has_owner(name); }));
  // The connection lives on; the object must not answer on it any more.
  GCharPtr unique(g_strdup(g_dbus_connection_get_unique_name(bus.get())));
  EXPECT_FALSE(host.property(unique.get(), "Title"));
}

TEST(TrayItem, AnIconThatIsNoPngIsAnErrorNotAnItem) {
  BusDaemon daemon;
  auto bus = daemon.connect();
  for (std::string png : {std::string(), std::string("not a png"), std::string("\x89PNG\r\n\x1a\n")}) {
    auto cfg = config();
    cfg.icon_png = png;
    auto item = StatusNotifierItem::start(bus.get(), cfg);
    EXPECT_FALSE(item) << png.size();
  }
}
