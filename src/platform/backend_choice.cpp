#include "platform/backend_choice.hpp"

#include "core/log.hpp"
#include "platform/gnome/gnome_idle.hpp"
#include "platform/gnome/shell_foreground.hpp"
#include "platform/kde/kwin_foreground.hpp"
#include "platform/kde/kwin_screenshot.hpp"
#include "platform/portal/screenshot_portal.hpp"
#include "platform/session.hpp"
#include "platform/wayland/screencopy.hpp"
#include "platform/wayland/wayland_foreground.hpp"
#include "platform/wayland/wayland_idle.hpp"
#include "platform/x11/x11_backends.hpp"

namespace vandrel::platform {

bool SessionOffers::has_global(std::string_view name) const {
  return wayland_globals && wayland_globals->contains(std::string(name));
}

bool SessionOffers::has_bus_name(std::string_view name) const { return bus_names.contains(std::string(name)); }

namespace {

// Without a display the X11 backends are built all the same: they answer that none opens.
BackendChoice choose_on_x11() { return {}; }

BackendChoice choose_on_wayland(const Session& session, const SessionOffers& offers) {
  BackendChoice c;
  c.attention = choose_attention(DisplayServer::wayland);
  if (offers.has_global("zwlr_screencopy_manager_v1")) {
    c.capture = CaptureBackend::screencopy;
    c.permission = PermissionBackend::screencopy;
  } else if (session.desktop == Desktop::kde || offers.has_bus_name(kKWinName)) {
    // KWin's portal backend needs KWin's own screenshots, which KWin does not always offer.
    c.capture = CaptureBackend::kwin_portal;
    c.permission = PermissionBackend::kwin_portal_store;
  } else {
    c.capture = CaptureBackend::portal;
    c.permission = PermissionBackend::portal_store;
  }
  // Xwayland sees no input of native windows. GNOME's idle monitor answers directly; other
  // compositors send idle notifications. A compositor that did not answer yet may still.
  if (offers.has_bus_name(kMutterIdleMonitorName))
    c.idle = IdleBackend::mutter;
  else if (!offers.wayland_globals || offers.has_global("ext_idle_notifier_v1") || offers.has_global("org_kde_kwin_idle"))
    c.idle = IdleBackend::idle_notify;
  else
    c.idle = IdleBackend::none;
  // No Wayland interface shows other programs' input, and counting X11 programs alone would
  // bias the scoring: no hook.
  c.input = InputBackend::none;
  // The compositor's own list of windows on wlroots, else the shell on the bus.
  if (offers.has_global("zwlr_foreign_toplevel_manager_v1"))
    c.foreground = ForegroundBackend::foreign_toplevel;
  else if (offers.has_bus_name(kGnomeShellName))
    c.foreground = ForegroundBackend::gnome_extension;
  else if (offers.has_bus_name(kKWinName))
    c.foreground = ForegroundBackend::kwin_script;
  else
    c.foreground = ForegroundBackend::none;
  return c;
}

std::shared_ptr<ForegroundSource> no_foreground(const Session& session, std::string_view why) {
  log::info(log::kTracking, "No foreground application samples on {}: {}", name_of(session.desktop), why);
  return nullptr;
}

template <class Made>
std::shared_ptr<ForegroundSource> started_or_none(const Session& session, Made made) {
  if (made) return *made;
  return no_foreground(session, made.error().text());
}

}  // namespace

BackendChoice choose_backends(const Session& session, const SessionOffers& offers) {
  return session.server == DisplayServer::wayland ? choose_on_wayland(session, offers) : choose_on_x11();
}

CaptureBackends build_capture(const Session& session, const BackendChoice& choice) {
  switch (choice.capture) {
    case CaptureBackend::x11: return {make_x11_capture({}), make_x11_permission()};
    case CaptureBackend::screencopy:
      return {make_screencopy_capture(session.wayland_display), make_screencopy_permission(session.wayland_display)};
    case CaptureBackend::portal: {
      auto capture = make_portal_capture();
      return {capture, make_portal_permission(capture)};
    }
    case CaptureBackend::kwin_portal: {
      auto capture = make_kwin_capture(make_portal_capture());
      return {capture, make_kwin_permission(make_portal_permission(capture))};
    }
  }
  return {};
}

std::shared_ptr<IdleTime> build_idle(const Session& session, const BackendChoice& choice) {
  switch (choice.idle) {
    case IdleBackend::x11_screensaver: return make_x11_idle();
    case IdleBackend::mutter:
      // The monitor may have left the bus since the probe: the compositor's notifications then.
      if (auto mutter = make_gnome_idle()) return mutter;
      return make_wayland_idle(session.wayland_display);
    case IdleBackend::idle_notify: return make_wayland_idle(session.wayland_display);
    case IdleBackend::none: break;
  }
  return nullptr;
}

InputSource build_input(const BackendChoice& choice) {
  if (choice.input == InputBackend::xinput2) return x11_input_source();
  return {};
}

std::shared_ptr<ForegroundSource> build_foreground(const Session& session, const BackendChoice& choice) {
  switch (choice.foreground) {
    case ForegroundBackend::ewmh: return make_x11_foreground();
    case ForegroundBackend::foreign_toplevel:
      return started_or_none(session, make_wlr_foreground(session.wayland_display));
    case ForegroundBackend::gnome_extension: return started_or_none(session, make_shell_foreground());
    case ForegroundBackend::kwin_script: return started_or_none(session, make_kwin_foreground());
    case ForegroundBackend::none: break;
  }
  return no_foreground(session,
                       "its compositor offers no list of windows, and neither GNOME Shell nor KWin is on the session bus");
}

}  // namespace vandrel::platform
