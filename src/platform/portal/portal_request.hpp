#pragma once
// One request to a desktop portal: the object path its answer comes on, and the signals that
// settle it (its Response, the portal going away, the permission store changing).
#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/portal/portal_bus.hpp"

namespace vandrel::platform::portal {

// The request object the portal will make for this token, as its documentation computes it.
std::string request_path(GDBusConnection* bus, const std::string& token);

// A handle_token no other request of this process has used.
std::string fresh_token();

// One Screenshot request, from the call to its Response. It lives on the calling thread's
// private main context; the signals it subscribed to are queued there while nobody waits.
class Request {
 public:
  Request(Connection bus, Context context) : bus_(std::move(bus)), context_(std::move(context)) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request();

  GDBusConnection* bus() const { return bus_.get(); }
  GMainContext* context() const { return context_.get(); }
  bool answered() const { return answered_; }
  // The portal went away or restarted: its requests died with it.
  bool portal_gone() const { return portal_gone_; }
  guint32 code() const { return code_; }
  const std::string& uri() const { return uri_; }

  // Before the call, so a Response sent right after it cannot be missed.
  void listen(const std::string& path);

  void watch_portal_owner();

  // The user's answer lands in the permission store even where the portal sends no Response
  // for a request whose dialog it gave up on.
  void watch_store();

  // Handles whatever has already arrived, without waiting.
  void drain();

  bool settled() const {
    return answered_ || portal_gone_ || store_changed_ || g_dbus_connection_is_closed(bus_.get());
  }

 private:
  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data);
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer data);

  Connection bus_;
  Context context_;
  std::vector<guint> subscriptions_;
  bool answered_ = false;
  bool portal_gone_ = false;
  bool store_changed_ = false;
  guint32 code_ = 2;
  std::string uri_;
};

}  // namespace vandrel::platform::portal
