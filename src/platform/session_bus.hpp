#pragma once
// Private connections to the session bus, for the desktop backends that talk to the shell over
// D-Bus. Private, so that each backend's lifetime is its own and a test can point one at the
// bus of the session it started (GLib's shared connection is fixed once made).
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "core/result.hpp"

namespace vandrel::platform {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Closes the connection as well, so nothing is left talking to the bus once it goes.
struct ConnectionClose {
  void operator()(GDBusConnection* c) const;
};
using BusConnection = std::unique_ptr<GDBusConnection, ConnectionClose>;

// A new connection to $DBUS_SESSION_BUS_ADDRESS (as GLib finds the session bus).
Result<BusConnection> connect_session_bus();

// A method call answered within limit; the error text names the method.
Result<VariantPtr> call(GDBusConnection* c, const char* name, const char* path, const char* interface,
                        const char* method, GVariant* args, const GVariantType* reply_type,
                        std::chrono::milliseconds limit);

// Whether someone owns the name on the bus of the connection right now.
bool has_owner(GDBusConnection* c, const char* name);

// Ends a loop that another thread runs or is about to run. A g_main_loop_quit() that comes
// before g_main_loop_run() has begun is lost and the loop then runs for ever, so the quit is
// queued on the loop's context and comes from inside the loop.
void quit_loop_from_inside(GMainLoop* loop);

// Which of the names have an owner on the session bus right now, asked on one connection; none
// when the bus cannot be reached.
std::set<std::string> session_bus_owned_names(std::span<const char* const> names);

}  // namespace vandrel::platform
