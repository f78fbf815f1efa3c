#include "platform/gnome/shell_foreground.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/app_names.hpp"
#include "platform/foreground_bus.hpp"
#include "platform/session_bus.hpp"

namespace vandrel::platform {
namespace {

constexpr char kShell[] = "org.gnome.Shell";

class ShellForeground final : public ForegroundSource {
 public:
  ShellForeground(BusConnection bus, int shell_major, std::string uuid, const ShellForegroundOptions& options)
      : bus_(std::move(bus)),
        shell_major_(shell_major),
        uuid_(std::move(uuid)),
        limit_(options.call_limit),
        answer_limit_(options.answer_limit),
        clock_(*options.clock),
        started_(clock_.steady_now()) {}

  std::optional<ForegroundWindow> read() override {
    if (ended_) return std::nullopt;
    if (g_dbus_connection_is_closed(bus_.get())) return end();
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), kShell, kForegroundPath, kForegroundInterface,
                                                 kForegroundGet, nullptr, G_VARIANT_TYPE(kForegroundGetReply),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 static_cast<int>(limit_.count()), nullptr, &raw));
    if (!reply) {
      // A shell that left the bus ends the session it ran; until the extension is up, just none.
      const bool gone = g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
      const std::string why = raw->message;
      g_error_free(raw);
      if (gone) return end();
      if (!answered_ && !said_silent_ && clock_.steady_now() - started_ >= answer_limit_) say_silent(why);
      return std::nullopt;
    }
    answered_ = true;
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

  // Once: the shell's own word when it failed to load the extension, else what our call met.
  void say_silent(const std::string& why) {
    said_silent_ = true;
    if (auto info = extension_info(bus_.get(), uuid_, limit_); info && *info) {
      if (auto failure = load_failure(shell_major_, **info)) {
        log::warn(log::kTracking, "{}", *failure);
        return;
      }
    }
    log::error(log::kTracking,
               "GNOME Shell {} gave no answer from its Vandrel extension {} within {} s of the start, so no "
               "foreground application samples: {}",
               shell_major_, uuid_, std::chrono::duration_cast<std::chrono::seconds>(answer_limit_).count(), why);
  }

  BusConnection bus_;
  const int shell_major_;
  const std::string uuid_;
  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds answer_limit_;
  const Clock& clock_;
  const std::chrono::steady_clock::time_point started_;
  // Only the sampler's one caller uses these.
  bool ended_ = false;
  bool answered_ = false;
  bool said_silent_ = false;
  DesktopEntryNames entries_;
};

}  // namespace

Result<std::shared_ptr<ForegroundSource>> make_shell_foreground(const ShellForegroundOptions& options) {
  auto bus = connect_session_bus();
  if (!bus) return fail(bus.error());
  auto major = running_shell_major(bus->get(), options.setup_limit);
  if (!major) return fail(major.error());
  std::string uuid = options.extension_uuid.empty() ? std::string(shell_extension_for(*major)) : options.extension_uuid;
  if (auto on = ensure_extension_enabled(bus->get(), *major, uuid, options.enabled_note, options.setup_limit); !on)
    return fail(on.error());
  return std::make_shared<ShellForeground>(std::move(*bus), *major, std::move(uuid), options);
}

}  // namespace vandrel::platform
