#include "platform/gnome/gnome_idle.hpp"

#include <gio/gio.h>

#include <mutex>

namespace vandrel::platform {
namespace {

constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
// The question is asked from the main thread: a shell that hangs must not hang the window.
constexpr int kCallTimeoutMs = 1000;

struct ConnectionCloser {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionCloser>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A connection of our own rather than GLib's shared one, so closing it touches nobody else.
ConnectionPtr open_session_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
  g_free(address);
  return ConnectionPtr(c);
}

VariantPtr call(GDBusConnection* c, const char* name, const char* path, const char* interface, const char* method,
                GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, name, path, interface, method, args, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  std::unique_ptr<GError, ErrorFree> owned(error);
  return VariantPtr(reply);
}

bool name_has_owner(GDBusConnection* c, const char* name) {
  auto reply = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", name), "(b)");
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// One connection across calls; a call that fails answers none, and a connection that closed is
// opened again by the next call. The lock guards the pointer only, never a call.
class GnomeIdle final : public IdleTime {
 public:
  explicit GnomeIdle(ConnectionPtr c) : connection_(std::move(c)) {}

  std::optional<double> seconds_since_last_input() override {
    const auto c = connection();
    if (!c) return std::nullopt;
    auto reply = call(c.get(), kName, kPath, kName, "GetIdletime", nullptr, "(t)");
    if (!reply) return std::nullopt;
    guint64 ms = 0;
    g_variant_get(reply.get(), "(t)", &ms);
    return static_cast<double>(ms) / 1000.0;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<GDBusConnection> connection_;

  std::shared_ptr<GDBusConnection> connection() {
    {
      std::lock_guard lock(mutex_);
      if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return connection_;
    }
    std::shared_ptr<GDBusConnection> fresh = open_session_bus();
    std::lock_guard lock(mutex_);
    if (!connection_ || g_dbus_connection_is_closed(connection_.get())) connection_ = std::move(fresh);
    return connection_;
  }
};

}  // namespace

std::shared_ptr<IdleTime> make_gnome_idle() {
  auto c = open_session_bus();
  if (!c || !name_has_owner(c.get(), kName)) return nullptr;
  return std::make_shared<GnomeIdle>(std::move(c));
}

}  // namespace vandrel::platform
