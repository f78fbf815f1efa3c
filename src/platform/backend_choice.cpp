#include "platform/backend_choice.hpp"

#include "platform/kde/kwin_screenshot.hpp"
#include "platform/portal/portal_permission.hpp"
#include "platform/wayland/screencopy_permission.hpp"
#include "platform/x11/x11_permission.hpp"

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

}  // namespace

BackendChoice choose_backends(const Session& session, const SessionOffers& offers) {
  return session.server == DisplayServer::wayland ? choose_on_wayland(session, offers) : choose_on_x11();
}

std::shared_ptr<CapturePermission> build_capture_permission(const Session& session, PermissionBackend backend,
                                                            ConsentPrompt consent) {
  switch (backend) {
    case PermissionBackend::x11_root: return make_x11_permission();
    case PermissionBackend::screencopy: return make_screencopy_permission(session.wayland_display);
    case PermissionBackend::portal_store: return make_store_permission(std::move(consent));
    case PermissionBackend::kwin_portal_store: return make_kwin_permission(make_store_permission(std::move(consent)));
  }
  return nullptr;
}

}  // namespace vandrel::platform
