#include "platform/portal/portal_bus.hpp"

#include <algorithm>

namespace vandrel::platform::portal {

void unref_connection(GDBusConnection* c) { g_object_unref(c); }

Result<Connection> connect_session_bus() {
  Error error;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (address == nullptr) return fail(error.text());
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
  g_free(address);
  if (c == nullptr) return fail(error.text());
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return Connection(c);
}

bool portal_missing(const Error& e) {
  return e.error && (g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                     g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                     g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                     g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                     g_error_matches(e.error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
}

bool run_until(GMainContext* context, gint64 deadline_us, const std::function<bool()>& done) {
  while (!done()) {
    const gint64 left_us = deadline_us - g_get_monotonic_time();
    if (left_us <= 0) return false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::min<gint64>(left_us / 1000 + 1, 1000)));
    g_source_set_callback(
        timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return true;
}

}  // namespace vandrel::platform::portal
