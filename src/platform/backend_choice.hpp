#pragma once
// Which backend answers each facility, decided once from a description of the session: the
// display server GDK opened, the desktop, and what the compositor and the session bus offer.
// The choice itself is a plain function of that description; beside it, the switch that builds
// the chosen capture permission (backend_build.hpp has the other facilities' switches).
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/capture_permission.hpp"

namespace vandrel::platform {

enum class DisplayServer { x11, wayland, none };
enum class Desktop { gnome, kde, wlroots, other };

struct Session {
  DisplayServer server = DisplayServer::none;
  Desktop desktop = Desktop::other;
  std::string wayland_display;  // the socket name or path, as WAYLAND_DISPLAY gives it
  std::string x11_display;      // X11, or Xwayland beside a Wayland session
};

// What the session offers besides its kind, as the probe found it.
struct SessionOffers {
  // The interface names of the compositor's globals; none when it did not answer.
  std::optional<std::set<std::string>> wayland_globals;
  // Which of kDesktopBusNames had an owner on the session bus.
  std::set<std::string> bus_names;

  bool has_global(std::string_view name) const;
  bool has_bus_name(std::string_view name) const;
};

// The names on the session bus the choice looks at; the probe asks only for these.
inline constexpr const char* kMutterIdleMonitorName = "org.gnome.Mutter.IdleMonitor";
inline constexpr const char* kGnomeShellName = "org.gnome.Shell";
inline constexpr const char* kKWinName = "org.kde.KWin";
inline constexpr const char* kDesktopBusNames[] = {kMutterIdleMonitorName, kGnomeShellName, kKWinName};

enum class CaptureBackend {
  x11,          // RandR monitors over XCB, with MIT-SHM
  screencopy,   // zwlr_screencopy_manager_v1
  portal,       // the screenshot portal
  kwin_portal,  // the screenshot portal, which on KDE needs KWin's screenshots
};
enum class PermissionBackend {
  x11_root,          // the X display opens and its root can be read
  screencopy,        // the protocol is offered
  portal_store,      // the portal's permission store
  kwin_portal_store  // KWin takes screenshots, then the permission store
};
enum class IdleBackend { x11_screensaver, mutter, idle_notify, none };
enum class InputBackend { xinput2, none };
enum class ForegroundBackend { ewmh, foreign_toplevel, gnome_extension, kwin_script, none };
enum class AttentionBackend { urgency_hint, xdg_activation };
// The same StatusNotifier item on every session: the desktop's watcher shows it (on bare
// GNOME Shell, the program's own Shell extension).
enum class TrayBackend { status_notifier };

struct BackendChoice {
  CaptureBackend capture = CaptureBackend::x11;
  PermissionBackend permission = PermissionBackend::x11_root;
  IdleBackend idle = IdleBackend::x11_screensaver;
  InputBackend input = InputBackend::xinput2;
  ForegroundBackend foreground = ForegroundBackend::ewmh;
  AttentionBackend attention = AttentionBackend::urgency_hint;
  TrayBackend tray = TrayBackend::status_notifier;

  bool operator==(const BackendChoice&) const = default;
};

BackendChoice choose_backends(const Session& session, const SessionOffers& offers);

// The attention part alone, for the shell, which knows only the display it opened (and builds
// that backend itself: it works on GTK's windows).
inline AttentionBackend choose_attention(DisplayServer server) {
  return server == DisplayServer::wayland ? AttentionBackend::xdg_activation : AttentionBackend::urgency_hint;
}

// Whether a granted answer of that permission stands for the life of the program. An X display
// whose root this program could read stays readable while the program's own connection to it
// stands. A compositor's globals, the portal's store and KWin's authorisation can all change
// under a running program, so those are asked afresh every time.
constexpr bool grant_lasts(PermissionBackend backend) { return backend == PermissionBackend::x11_root; }

// The chosen capture permission, for the session. `consent` raises the desktop's consent
// dialog where the permission has one (the portal's, with a capture); the probe has none.
std::shared_ptr<CapturePermission> build_capture_permission(const Session& session, PermissionBackend backend,
                                                            ConsentPrompt consent = {});

}  // namespace vandrel::platform
