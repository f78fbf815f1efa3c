#include "platform/gnome/shell_foreground.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/log.hpp"
#include "platform/app_names.hpp"
#include "platform/session_bus.hpp"

namespace vandrel::platform {
namespace {

constexpr char kShell[] = "org.gnome.Shell";
constexpr char kExtensionsPath[] = "/org/gnome/Shell";
constexpr char kExtensions[] = "org.gnome.Shell.Extensions";
constexpr char kObjectPath[] = "/com/vandrel/desktop/Foreground";
constexpr char kInterface[] = "com.vandrel.desktop.Foreground";

// The shell's own numbers for an extension's state (misc/extensionUtils.js).
enum class ExtensionState { enabled = 1, disabled = 2, error = 3, out_of_date = 4, initialized = 6 };

struct ExtensionInfo {
  int state = 0;
  std::string error;
};

Result<std::optional<ExtensionInfo>> extension_info(GDBusConnection* bus, std::chrono::milliseconds limit) {
  auto reply = call(bus, kShell, kExtensionsPath, kExtensions, "GetExtensionInfo", g_variant_new("(s)", kShellExtensionUuid),
                    G_VARIANT_TYPE("(a{sv})"), limit);
  if (!reply) return fail(reply.error());
  VariantPtr dict(g_variant_get_child_value(reply->get(), 0));
  // An extension the shell does not know comes back as an empty dictionary.
  if (g_variant_n_children(dict.get()) == 0) return std::nullopt;
  ExtensionInfo info;
  double state = 0;
  if (g_variant_lookup(dict.get(), "state", "d", &state)) info.state = static_cast<int>(state);
  const char* error = nullptr;
  if (g_variant_lookup(dict.get(), "error", "&s", &error) && error != nullptr) info.error = error;
  return info;
}

Status note_enabled(const std::filesystem::path& note) {
  if (note.empty()) return fail("no data folder to note it in");
  std::error_code ec;
  std::filesystem::create_directories(note.parent_path(), ec);
  std::ofstream out(note, std::ios::trunc);
  out << kShellExtensionUuid << "\n";
  out.close();
  if (!out) return fail("cannot write " + note.string());
  return {};
}

bool noted(const std::filesystem::path& note) {
  std::error_code ec;
  return !note.empty() && std::filesystem::exists(note, ec);
}

// The extension on: already, or enabled now for the first time.
Status ensure_enabled(GDBusConnection* bus, const ShellForegroundOptions& options) {
  auto info = extension_info(bus, options.call_limit);
  if (!info) return fail(info.error());
  if (!*info) return fail(fmt::format("the Shell extension {} is not installed", kShellExtensionUuid));
  const auto state = static_cast<ExtensionState>((*info)->state);
  if (state == ExtensionState::enabled) {
    // Enabled by anyone counts as the once: a later disable is the user's to keep.
    if (!noted(options.enabled_note)) (void)note_enabled(options.enabled_note);
    return {};
  }
  if (state == ExtensionState::out_of_date)
    return fail(fmt::format("the Shell extension {} is not made for this shell version", kShellExtensionUuid));
  if (state == ExtensionState::error)
    return fail(fmt::format("the Shell extension {} failed: {}", kShellExtensionUuid, (*info)->error));
  if (noted(options.enabled_note))
    return fail(fmt::format("the Shell extension {} was disabled after we enabled it; it stays disabled",
                            kShellExtensionUuid));
  // Noted first: a note we cannot write would let us enable it again on every start.
  if (auto written = note_enabled(options.enabled_note); !written)
    return fail(fmt::format("the Shell extension {} is not enabled, and {}", kShellExtensionUuid, written.error()));
  auto enabled = call(bus, kShell, kExtensionsPath, kExtensions, "EnableExtension", g_variant_new("(s)", kShellExtensionUuid),
                      G_VARIANT_TYPE("(b)"), options.call_limit);
  if (!enabled) return fail(enabled.error());
  gboolean done = FALSE;
  g_variant_get(enabled->get(), "(b)", &done);
  if (!done) return fail(fmt::format("the shell refused to enable the Shell extension {}", kShellExtensionUuid));
  log::info(log::kTracking, "Enabled the GNOME Shell extension {} for foreground application samples",
            kShellExtensionUuid);
  return {};
}

class ShellForeground final : public ForegroundSource {
 public:
  ShellForeground(BusConnection bus, std::chrono::milliseconds limit) : bus_(std::move(bus)), limit_(limit) {}

  std::optional<ForegroundWindow> read() override {
    if (ended_) return std::nullopt;
    if (g_dbus_connection_is_closed(bus_.get())) return end();
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), kShell, kObjectPath, kInterface, "Get", nullptr,
                                                 G_VARIANT_TYPE("(bssu)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 static_cast<int>(limit_.count()), nullptr, &raw));
    if (!reply) {
      // A shell that left the bus ends the session it ran; until the extension is up, just none.
      const bool gone = g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
      g_error_free(raw);
      return gone ? end() : std::nullopt;
    }
    gboolean focused = FALSE;
    const char* wm_class = nullptr;
    const char* title = nullptr;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(b&s&su)", &focused, &wm_class, &title, &pid);
    if (!focused) return std::nullopt;
    auto name = app_name(entries_, wm_class, static_cast<pid_t>(pid));
    if (!name) return std::nullopt;
    return ForegroundWindow{std::move(*name), valid_utf8(title)};
  }

 private:
  std::optional<ForegroundWindow> end() {
    ended_ = true;
    bus_.reset();
    return std::nullopt;
  }

  BusConnection bus_;
  std::chrono::milliseconds limit_;
  bool ended_ = false;
  // Only the sampler's one caller uses these.
  DesktopEntryNames entries_;
};

}  // namespace

std::filesystem::path shell_extension_note() {
  std::filesystem::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') data = xdg;
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    data = std::filesystem::path(home) / ".local" / "share";
  else return {};
  return data / "com.vandrel.desktop" / "gnome-shell-extension-enabled";
}

Result<std::shared_ptr<ForegroundSource>> make_shell_foreground(const ShellForegroundOptions& options) {
  auto bus = connect_session_bus();
  if (!bus) return fail(bus.error());
  if (auto on = ensure_enabled(bus->get(), options); !on) return fail(on.error());
  return std::make_shared<ShellForeground>(std::move(*bus), options.call_limit);
}

}  // namespace vandrel::platform
