#include "platform/portal/portal_request.hpp"

#include <unistd.h>

#include <atomic>

namespace vandrel::platform::portal {

std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (auto& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string fresh_token() {
  static std::atomic<unsigned> counter{0};
  return "vandrel_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

Request::~Request() {
  for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
  // Dispatches what the unsubscriptions left queued, so nothing points at this object.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

void Request::listen(const std::string& path) {
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, "org.freedesktop.portal.Request",
                                                              "Response", path.c_str(), nullptr,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr));
}

void Request::watch_portal_owner() {
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      kPortalName, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr));
}

void Request::watch_store() {
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus_.get(), nullptr, kStoreName, "Changed", kStorePath, "screenshot", G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        static_cast<Request*>(data)->store_changed_ = true;
      },
      this, nullptr));
}

void Request::drain() {
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

void Request::on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) {
  auto* self = static_cast<Request*>(data);
  if (self->answered_ || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &self->code_, &results);
  const gchar* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri)) self->uri_ = uri;
  g_variant_unref(results);
  self->answered_ = true;
}

void Request::on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer data) {
  const gchar* old_owner = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(params, "(&s&s&s)", nullptr, &old_owner, nullptr);
  if (old_owner && *old_owner) static_cast<Request*>(data)->portal_gone_ = true;
}

}  // namespace vandrel::platform::portal
