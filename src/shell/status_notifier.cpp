#include "shell/status_notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log.hpp"

namespace vandrel::shell {

namespace {

// Hosts read the overlay, attention and menu properties even when an item has none; answering
// them empty (the menu as the customary "/NO_DBUSMENU") spares every host an error per item.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* n) const {
    if (n) g_dbus_node_info_unref(n);
  }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

GVariant* pixmap_variant(const IconPixmap& icon) {
  GVariantBuilder images;
  g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&images, "(ii@ay)", icon.width, icon.height,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1));
  return g_variant_builder_end(&images);
}

GVariant* no_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

Result<IconPixmap> icon_pixmap_from_png(std::string_view png) {
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("no PNG loader in gdk-pixbuf");
  GError* raw = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &raw);
  // A loader must be closed even after a failed write.
  const bool ok = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr) && written;
  GErrorPtr error(raw);
  if (!ok) return fail(fmt::format("the tray icon is not a PNG: {}", error ? error->message : "unknown error"));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return fail("the tray icon is not an 8-bit image");
  IconPixmap out{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.argb.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < out.width; ++x, p += channels)
      out.argb.insert(out.argb.end(), {alpha ? p[3] : guchar{255}, p[0], p[1], p[2]});
  }
  return out;
}

// What the bus callbacks share with the item. Each callback keeps its own reference, released
// by GLib once no call can come any more, so a late call never reaches a destroyed item.
struct StatusNotifierItem::Shared {
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  std::string bus_name;
  StatusNotifierConfig config;
  VariantPtr pixmap;
  bool name_owned = false;
  bool watcher_present = false;

  void register_if_ready();
  GVariant* property(std::string_view name) const;
};

namespace {

using SharedRef = std::shared_ptr<StatusNotifierItem::Shared>;

SharedRef& shared_of(gpointer data) { return *static_cast<SharedRef*>(data); }
gpointer new_ref(const SharedRef& shared) { return new SharedRef(shared); }
void free_ref(gpointer data) { delete static_cast<SharedRef*>(data); }

void registered(GObject* source, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  GErrorPtr error(raw);
  if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
    log::debug(log::kLib, "The tray watcher refused the icon: {}", error->message);
}

}  // namespace

void StatusNotifierItem::Shared::register_if_ready() {
  if (!name_owned || !watcher_present) return;
  g_dbus_connection_call(bus.get(), kStatusNotifierWatcher.data(), kStatusNotifierWatcherPath.data(),
                         kStatusNotifierWatcher.data(), "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         cancellable.get(), registered, nullptr);
}

GVariant* StatusNotifierItem::Shared::property(std::string_view name) const {
  const auto text = [](const std::string& s) { return g_variant_new_string(s.c_str()); };
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return text(config.id);
  if (name == "Title") return text(config.title);
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return text(config.icon_name);
  if (name == "IconThemePath") return text(config.icon_theme_path);
  if (name == "IconPixmap") return g_variant_ref(pixmap.get());
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmap();
  // The icon has no tooltip of its own.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmap(), "", "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
  return nullptr;
}

// The object at /StatusNotifierItem.
class StatusNotifierItem::Exported {
 public:
  static Result<std::unique_ptr<Exported>> make(const SharedRef& shared) {
    GError* raw = nullptr;
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(kIntrospection, &raw));
    GErrorPtr error(raw);
    if (!node) return fail(fmt::format("tray item interface: {}", error->message));
    static const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
    const guint id = g_dbus_connection_register_object(shared->bus.get(), kStatusNotifierItemPath.data(),
                                                       node->interfaces[0], &vtable, new_ref(shared), free_ref, &raw);
    error.reset(raw);
    if (id == 0) return fail(fmt::format("cannot export the tray item: {}", error->message));
    return std::unique_ptr<Exported>(new Exported(shared->bus.get(), id));
  }
  ~Exported() { g_dbus_connection_unregister_object(bus_.get(), id_); }
  Exported(const Exported&) = delete;
  Exported& operator=(const Exported&) = delete;

 private:
  Exported(GDBusConnection* bus, guint id) : bus_(retain(bus)), id_(id) {}

  // Clicks, the context menu and scrolling do nothing: the icon only shows the program runs.
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError** error, gpointer data) {
    GVariant* value = shared_of(data)->property(name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
  }

  GObjectPtr<GDBusConnection> bus_;
  guint id_;
};

class StatusNotifierItem::OwnedName {
 public:
  explicit OwnedName(const SharedRef& shared)
      : id_(g_bus_own_name_on_connection(shared->bus.get(), shared->bus_name.c_str(),
                                         G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, acquired, lost, new_ref(shared),
                                         free_ref)) {}
  ~OwnedName() { g_bus_unown_name(id_); }
  OwnedName(const OwnedName&) = delete;
  OwnedName& operator=(const OwnedName&) = delete;

 private:
  static void acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto& shared = shared_of(data);
    shared->name_owned = true;
    shared->register_if_ready();
  }
  static void lost(GDBusConnection*, const gchar* name, gpointer data) {
    shared_of(data)->name_owned = false;
    log::debug(log::kLib, "No tray icon: the bus name {} is not ours", name);
  }

  guint id_;
};

// Follows the watcher: each one that appears, the first or a later one, gets the item.
class StatusNotifierItem::WatchedName {
 public:
  explicit WatchedName(const SharedRef& shared)
      : id_(g_bus_watch_name_on_connection(shared->bus.get(), kStatusNotifierWatcher.data(),
                                           G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, vanished, new_ref(shared),
                                           free_ref)) {}
  ~WatchedName() { g_bus_unwatch_name(id_); }
  WatchedName(const WatchedName&) = delete;
  WatchedName& operator=(const WatchedName&) = delete;

 private:
  static void appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto& shared = shared_of(data);
    shared->watcher_present = true;
    shared->register_if_ready();
  }
  static void vanished(GDBusConnection*, const gchar*, gpointer data) { shared_of(data)->watcher_present = false; }

  guint id_;
};

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::start(GDBusConnection* bus,
                                                                      StatusNotifierConfig config) {
  auto pixmap = icon_pixmap_from_png(config.icon_png);
  if (!pixmap) return fail(pixmap.error());
  auto shared = std::make_shared<Shared>();
  shared->bus = retain(bus);
  shared->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  shared->pixmap.reset(g_variant_ref_sink(pixmap_variant(*pixmap)));
  shared->config = std::move(config);
  shared->config.icon_png.clear();

  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  auto exported = Exported::make(shared);
  if (!exported) return fail(exported.error());
  item->shared_ = shared;
  item->exported_ = std::move(*exported);
  // The object is in place before the name is ours, so a watcher never finds the name empty.
  item->name_ = std::make_unique<OwnedName>(shared);
  item->watch_ = std::make_unique<WatchedName>(shared);
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  if (shared_) g_cancellable_cancel(shared_->cancellable.get());
}

const std::string& StatusNotifierItem::bus_name() const { return shared_->bus_name; }

}  // namespace vandrel::shell
