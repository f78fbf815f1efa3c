#pragma once
// The session probe: what kind of session this is and what it offers, handed once to the
// chooser (backend_choice.hpp), whose backends every caller then uses. Callers ask for a
// facility and never learn which display server answers it.
#include <memory>
#include <string>

#include "platform/backend_choice.hpp"
#include "platform/capture.hpp"
#include "platform/facilities.hpp"

namespace vandrel::platform {

// The session as GDK would choose it, from the environment alone (GDK_BACKEND, WAYLAND_DISPLAY,
// DISPLAY, XDG_CURRENT_DESKTOP): the probe mode knows it without starting GTK.
Session detect_session();
// The same, told which display server GDK opened.
Session session_on(DisplayServer server);

std::string_view name_of(DisplayServer server);
std::string_view name_of(Desktop desktop);

// Asks the compositor for its globals (one connection, one round trip) and the session bus
// for kDesktopBusNames.
SessionOffers probe_offers(const Session& session);

struct Backends {
  Session session;
  BackendChoice choice;
  std::shared_ptr<ScreenCapture> capture;
  std::shared_ptr<CapturePermission> permission;
  std::shared_ptr<IdleTime> idle;
  InputSource input;  // no start: the session has no input hook
  std::shared_ptr<ForegroundSource> foreground;
};

// Probes the session, chooses, and builds what was chosen.
Backends build_backends(const Session& session);
// The capture permission alone, for the probe mode: it starts none of the other backends
// (idle connections, foreground samplers, the desktop's scripts and extensions).
std::shared_ptr<CapturePermission> build_permission(const Session& session);

// The backends of this process: those installed at start-up, else built once from
// detect_session() on first use. Installing replaces them for every later caller.
void install_backends(Backends backends);
std::shared_ptr<const Backends> backends();

}  // namespace vandrel::platform
