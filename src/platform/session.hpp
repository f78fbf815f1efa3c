#pragma once
// The one place that looks at the desktop session and builds the platform backends. Callers
// ask for a facility and never learn which display server answers it.
#include <memory>
#include <optional>
#include <string>

#include "platform/capture.hpp"
#include "platform/facilities.hpp"

namespace vandrel::platform {

enum class DisplayServer { x11, wayland, none };
enum class Desktop { gnome, kde, wlroots, other };

struct Session {
  DisplayServer server = DisplayServer::none;
  Desktop desktop = Desktop::other;
  std::string wayland_display;  // the socket name or path, as WAYLAND_DISPLAY gives it
  std::string x11_display;      // X11, or Xwayland beside a Wayland session
};

// The session as GDK would choose it, from the environment alone (GDK_BACKEND, WAYLAND_DISPLAY,
// DISPLAY, XDG_CURRENT_DESKTOP): the probe mode knows it without starting GTK.
Session detect_session();
// The same, told which display server GDK opened.
Session session_on(DisplayServer server);

std::string_view name_of(DisplayServer server);
std::string_view name_of(Desktop desktop);

struct Backends {
  Session session;
  std::shared_ptr<ScreenCapture> capture;
  std::shared_ptr<CapturePermission> permission;
  std::shared_ptr<IdleTime> idle;
  InputSource input;  // no start: the session has no input hook
  std::shared_ptr<ForegroundSource> foreground;
};

Backends build_backends(const Session& session);
// The capture permission alone, for the probe mode: it starts none of the other backends
// (idle connections, foreground samplers, the desktop's scripts and extensions).
std::shared_ptr<CapturePermission> build_permission(const Session& session);

// The backends of this process: those installed at start-up, else built once from
// detect_session() on first use. Installing replaces them for every later caller.
void install_backends(Backends backends);
std::shared_ptr<const Backends> backends();

}  // namespace vandrel::platform
