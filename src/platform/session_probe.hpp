#pragma once
// What kind of session this is and what it offers, found from the environment, the compositor
// and the session bus. Apart from session.hpp, which builds every backend: the permission probe
// needs this much and nothing of capture.
#include <memory>
#include <string_view>

#include "platform/backend_choice.hpp"
#include "platform/capture_permission.hpp"

namespace vandrel::platform {

// The session as GDK would choose it, from the environment alone (GDK_BACKEND, WAYLAND_DISPLAY,
// DISPLAY, XDG_CURRENT_DESKTOP): the probe mode knows it without starting GTK.
Session detect_session();
// The same, told which display server GDK opened.
Session session_on(DisplayServer server);

std::string_view name_of(DisplayServer server);
std::string_view name_of(Desktop desktop);

// Asks the compositor for its globals (one connection, one round trip) and the session bus
// for kDesktopBusNames (all on one connection).
SessionOffers probe_offers(const Session& session);

// The capture permission alone, for the probe mode: it starts none of the other backends
// (capture, idle connections, foreground samplers, the desktop's scripts and extensions).
// Without `consent`, a request on the portal answers as its preflight.
std::shared_ptr<CapturePermission> build_permission(const Session& session, ConsentPrompt consent = {});

}  // namespace vandrel::platform
