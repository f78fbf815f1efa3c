#pragma once
// What talking to the desktop portals over D-Bus takes: their names, owning handles for
// GLib's objects, a private session-bus connection, and waiting on a private main context.
#include <gio/gio.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace vandrel::platform::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kStoreName = "org.freedesktop.impl.portal.PermissionStore";
inline constexpr const char* kStorePath = "/org/freedesktop/impl/portal/PermissionStore";
// xdg-desktop-portal names an unsandboxed program by the empty app id.
inline constexpr const char* kHostAppId = "";

template <class T, void (*Free)(T*)>
struct GFree {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
void unref_connection(GDBusConnection* c);
using Connection = std::unique_ptr<GDBusConnection, GFree<GDBusConnection, unref_connection>>;
using Variant = std::unique_ptr<GVariant, GFree<GVariant, g_variant_unref>>;
using Context = std::unique_ptr<GMainContext, GFree<GMainContext, g_main_context_unref>>;

struct Error {
  GError* error = nullptr;
  ~Error() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  std::string text() const { return error ? error->message : "unknown error"; }
  bool remote_says(const char* text) const { return error && std::strstr(error->message, text) != nullptr; }
};

// A private bus connection: the shared one would end the process when the bus goes away, and
// a connection of our own keeps a request alive for as long as we wait on it.
Result<Connection> connect_session_bus();

// The portal (or the method) is not on the bus at all, as opposed to failing.
bool portal_missing(const Error& e);

// Makes a context thread-default for one scope.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* c) : c_(c) { g_main_context_push_thread_default(c_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;
  ~ThreadDefault() { g_main_context_pop_thread_default(c_); }

 private:
  GMainContext* c_;
};

// Runs the context until done() holds or the deadline passes; false on the deadline.
bool run_until(GMainContext* context, gint64 deadline_us, const std::function<bool()>& done);

}  // namespace vandrel::platform::portal
