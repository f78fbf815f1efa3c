#include "platform/session_bus.hpp"

#include <fmt/format.h>

namespace vandrel::platform {
namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

}  // namespace

void ConnectionClose::operator()(GDBusConnection* c) const {
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

Result<BusConnection> connect_session_bus() {
  GError* raw = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw),
                                                     g_free);
  ErrorPtr error(raw);
  if (!address) return fail("no session bus: " + std::string(error ? error->message : "no address"));
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, &raw);
  error.reset(raw);
  if (c == nullptr) return fail("cannot connect to the session bus: " + std::string(error ? error->message : ""));
  // A bus that goes away must not end the process.
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return BusConnection(c);
}

Result<VariantPtr> call(GDBusConnection* c, const char* name, const char* path, const char* interface,
                        const char* method, GVariant* args, const GVariantType* reply_type,
                        std::chrono::milliseconds limit) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, name, path, interface, method, args, reply_type,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(limit.count()),
                                                nullptr, &raw);
  ErrorPtr error(raw);
  if (reply == nullptr) {
    if (error) g_dbus_error_strip_remote_error(error.get());
    return fail(fmt::format("{}.{} failed: {}", interface, method, error ? error->message : "no answer"));
  }
  return VariantPtr(reply);
}

bool has_owner(GDBusConnection* c, const char* name) {
  auto reply = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), std::chrono::milliseconds(2000));
  gboolean has = FALSE;
  if (reply) g_variant_get(reply->get(), "(b)", &has);
  return has != FALSE;
}

void quit_loop_from_inside(GMainLoop* loop) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(
      source,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(source, g_main_loop_get_context(loop));
  g_source_unref(source);
}

std::set<std::string> session_bus_owned_names(std::span<const char* const> names) {
  std::set<std::string> owned;
  auto bus = connect_session_bus();
  if (!bus) return owned;
  for (const char* name : names)
    if (has_owner(bus->get(), name)) owned.insert(name);
  return owned;
}

}  // namespace vandrel::platform
