#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "platform/backend_choice.hpp"

namespace vandrel::platform {
namespace {

using Globals = std::optional<std::set<std::string>>;

struct ChoiceCase {
  const char* name;
  DisplayServer server;
  Desktop desktop;
  Globals globals;
  std::set<std::string> bus_names;
  BackendChoice want;
};

constexpr BackendChoice kX11{};

BackendChoice on_wayland(CaptureBackend capture, PermissionBackend permission, IdleBackend idle,
                         ForegroundBackend foreground) {
  return {.capture = capture,
          .permission = permission,
          .idle = idle,
          .input = InputBackend::none,
          .foreground = foreground,
          .attention = AttentionBackend::xdg_activation,
          .tray = TrayBackend::status_notifier};
}

const std::set<std::string> kSway17{"wl_compositor", "wl_seat", "zwlr_screencopy_manager_v1",
                                    "zwlr_foreign_toplevel_manager_v1", "org_kde_kwin_idle"};
const std::set<std::string> kSway110{"wl_compositor", "wl_seat", "zwlr_screencopy_manager_v1",
                                     "zwlr_foreign_toplevel_manager_v1", "ext_idle_notifier_v1"};
const std::set<std::string> kMutter{"wl_compositor", "wl_seat", "xdg_activation_v1"};
const std::set<std::string> kKWin6{"wl_compositor", "wl_seat", "ext_idle_notifier_v1", "org_kde_kwin_idle"};
const std::set<std::string> kGnomeNames{kMutterIdleMonitorName, kGnomeShellName};

const ChoiceCase kCases[] = {
    {"X11 takes the X11 backends whatever the bus holds", DisplayServer::x11, Desktop::gnome, std::nullopt,
     kGnomeNames, kX11},
    {"X11 under a wlroots desktop name", DisplayServer::x11, Desktop::wlroots, kSway17, {}, kX11},
    {"no display builds the X11 backends, which say no display opens", DisplayServer::none, Desktop::other,
     std::nullopt, {}, kX11},
    {"sway 1.7: screencopy, the toplevel list, KDE's idle protocol", DisplayServer::wayland, Desktop::wlroots,
     kSway17, {},
     on_wayland(CaptureBackend::screencopy, PermissionBackend::screencopy, IdleBackend::idle_notify,
                ForegroundBackend::foreign_toplevel)},
    {"sway 1.10: ext-idle-notify", DisplayServer::wayland, Desktop::wlroots, kSway110, {},
     on_wayland(CaptureBackend::screencopy, PermissionBackend::screencopy, IdleBackend::idle_notify,
                ForegroundBackend::foreign_toplevel)},
    {"GNOME: the portal, Mutter's idle monitor, the Shell extension", DisplayServer::wayland, Desktop::gnome, kMutter,
     kGnomeNames,
     on_wayland(CaptureBackend::portal, PermissionBackend::portal_store, IdleBackend::mutter,
                ForegroundBackend::gnome_extension)},
    {"GNOME Shell without its idle monitor on the bus and no idle protocol", DisplayServer::wayland, Desktop::gnome,
     kMutter, {kGnomeShellName},
     on_wayland(CaptureBackend::portal, PermissionBackend::portal_store, IdleBackend::none,
                ForegroundBackend::gnome_extension)},
    {"KDE: the portal behind KWin's screenshots, idle notifications, the KWin script", DisplayServer::wayland,
     Desktop::kde, kKWin6, {kKWinName},
     on_wayland(CaptureBackend::kwin_portal, PermissionBackend::kwin_portal_store, IdleBackend::idle_notify,
                ForegroundBackend::kwin_script)},
    {"KDE named by the desktop while KWin is not on the bus", DisplayServer::wayland, Desktop::kde, kKWin6, {},
     on_wayland(CaptureBackend::kwin_portal, PermissionBackend::kwin_portal_store, IdleBackend::idle_notify,
                ForegroundBackend::none)},
    {"KWin on the bus under another desktop name", DisplayServer::wayland, Desktop::other, kKWin6, {kKWinName},
     on_wayland(CaptureBackend::kwin_portal, PermissionBackend::kwin_portal_store, IdleBackend::idle_notify,
                ForegroundBackend::kwin_script)},
    {"a compositor that did not answer: the portal, and idle notifications that may still come",
     DisplayServer::wayland, Desktop::wlroots, std::nullopt, {},
     on_wayland(CaptureBackend::portal, PermissionBackend::portal_store, IdleBackend::idle_notify,
                ForegroundBackend::none)},
    {"a compositor that offers nothing of ours", DisplayServer::wayland, Desktop::other,
     std::set<std::string>{"wl_compositor"}, {},
     on_wayland(CaptureBackend::portal, PermissionBackend::portal_store, IdleBackend::none, ForegroundBackend::none)},
    {"Mutter's idle monitor before the compositor's notifications", DisplayServer::wayland, Desktop::gnome, kKWin6,
     {kMutterIdleMonitorName},
     on_wayland(CaptureBackend::portal, PermissionBackend::portal_store, IdleBackend::mutter,
                ForegroundBackend::none)},
    {"GNOME Shell before KWin when both are on the bus", DisplayServer::wayland, Desktop::other, kMutter,
     {kGnomeShellName, kKWinName},
     on_wayland(CaptureBackend::kwin_portal, PermissionBackend::kwin_portal_store, IdleBackend::none,
                ForegroundBackend::gnome_extension)},
    {"screencopy before the portal on KDE", DisplayServer::wayland, Desktop::kde, kSway110, {kKWinName},
     on_wayland(CaptureBackend::screencopy, PermissionBackend::screencopy, IdleBackend::idle_notify,
                ForegroundBackend::foreign_toplevel)},
};

std::string describe(const BackendChoice& c) {
  return "capture " + std::to_string(static_cast<int>(c.capture)) + ", permission " +
         std::to_string(static_cast<int>(c.permission)) + ", idle " + std::to_string(static_cast<int>(c.idle)) +
         ", input " + std::to_string(static_cast<int>(c.input)) + ", foreground " +
         std::to_string(static_cast<int>(c.foreground)) + ", attention " +
         std::to_string(static_cast<int>(c.attention)) + ", tray " + std::to_string(static_cast<int>(c.tray));
}

TEST(BackendChoice, PicksEachFacilityFromTheSessionDescription) {
  for (const auto& c : kCases) {
    const Session session{.server = c.server, .desktop = c.desktop, .wayland_display = "wayland-1"};
    const SessionOffers offers{.wayland_globals = c.globals, .bus_names = c.bus_names};
    EXPECT_EQ(describe(choose_backends(session, offers)), describe(c.want)) << c.name;
  }
}

TEST(BackendChoice, AttentionFollowsTheDisplayTheShellOpened) {
  const struct {
    DisplayServer server;
    AttentionBackend want;
  } cases[] = {
      {DisplayServer::x11, AttentionBackend::urgency_hint},
      {DisplayServer::wayland, AttentionBackend::xdg_activation},
      {DisplayServer::none, AttentionBackend::urgency_hint},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_attention(c.server), c.want) << static_cast<int>(c.server);
    // The whole choice says the same as the shell's question.
    EXPECT_EQ(choose_backends(Session{.server = c.server}, {}).attention, c.want) << static_cast<int>(c.server);
  }
}

TEST(SessionOffers, KnowsNoGlobalOfACompositorThatDidNotAnswer) {
  const SessionOffers unknown{};
  EXPECT_FALSE(unknown.has_global("wl_compositor"));
  const SessionOffers known{.wayland_globals = std::set<std::string>{"wl_compositor"}, .bus_names = {kKWinName}};
  EXPECT_TRUE(known.has_global("wl_compositor"));
  EXPECT_FALSE(known.has_global("wl_seat"));
  EXPECT_TRUE(known.has_bus_name(kKWinName));
  EXPECT_FALSE(known.has_bus_name(kGnomeShellName));
}

}  // namespace
}  // namespace vandrel::platform
