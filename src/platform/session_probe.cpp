#include "platform/session_probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/session_bus.hpp"
#include "platform/wayland/wayland_globals.hpp"

namespace vandrel::platform {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// libwayland's own rule: WAYLAND_DISPLAY (a name under XDG_RUNTIME_DIR, or a path), else
// "wayland-0". Only a socket there counts; nothing is connected to.
bool wayland_socket_present() {
  std::string name = env("WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  std::string path = name;
  if (name.front() != '/') {
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + name;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// GDK tries the backends GDK_BACKEND lists, in order ("*" for any); without it, Wayland first.
DisplayServer server_from_environment() {
  const std::string wanted = env("GDK_BACKEND");
  const bool has_x11 = !env("DISPLAY").empty();
  if (wanted.empty()) return wayland_socket_present() ? DisplayServer::wayland : has_x11 ? DisplayServer::x11 : DisplayServer::none;
  std::string_view rest = wanted;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string item = lower(std::string(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if ((item == "wayland" || item == "*") && wayland_socket_present()) return DisplayServer::wayland;
    if ((item == "x11" || item == "*") && has_x11) return DisplayServer::x11;
  }
  return DisplayServer::none;
}

Desktop desktop_from_environment() {
  const std::string names = lower(env("XDG_CURRENT_DESKTOP"));
  std::string_view rest = names;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (item == "gnome" || item == "ubuntu" || item == "gnome-classic") return Desktop::gnome;
    if (item == "kde") return Desktop::kde;
    if (item == "sway" || item == "wlroots" || item == "hyprland" || item == "river" || item == "wayfire" ||
        item == "labwc")
      return Desktop::wlroots;
  }
  return Desktop::other;
}

}  // namespace

Session session_on(DisplayServer server) {
  Session s;
  s.server = server;
  s.desktop = desktop_from_environment();
  s.x11_display = env("DISPLAY");
  if (server == DisplayServer::wayland) {
    s.wayland_display = env("WAYLAND_DISPLAY");
    if (s.wayland_display.empty()) s.wayland_display = "wayland-0";
  }
  return s;
}

Session detect_session() { return session_on(server_from_environment()); }

std::string_view name_of(DisplayServer server) {
  switch (server) {
    case DisplayServer::x11: return "X11";
    case DisplayServer::wayland: return "Wayland";
    case DisplayServer::none: break;
  }
  return "no display";
}

std::string_view name_of(Desktop desktop) {
  switch (desktop) {
    case Desktop::gnome: return "GNOME";
    case Desktop::kde: return "KDE Plasma";
    case Desktop::wlroots: return "a wlroots compositor";
    case Desktop::other: break;
  }
  return "this desktop";
}

SessionOffers probe_offers(const Session& session) {
  SessionOffers offers;
  // An X11 session's choice reads neither.
  if (session.server != DisplayServer::wayland) return offers;
  offers.wayland_globals = wayland_globals(session.wayland_display);
  offers.bus_names = session_bus_owned_names(kDesktopBusNames);
  return offers;
}

std::shared_ptr<CapturePermission> build_permission(const Session& session, ConsentPrompt consent) {
  return build_capture_permission(session, choose_backends(session, probe_offers(session)).permission,
                                  std::move(consent));
}

}  // namespace vandrel::platform
