#include "platform/kde/kwin_screenshot.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/log.hpp"
#include "platform/session_bus.hpp"

namespace vandrel::platform {
namespace {

class KWinPermission final : public CapturePermission {
 public:
  explicit KWinPermission(std::shared_ptr<CapturePermission> portal) : portal_(std::move(portal)) {}

  bool preflight() override { return kwin_ready() && portal_->preflight(); }
  bool request() override { return kwin_ready() && portal_->request(); }

 private:
  // The page asks every few seconds: the reason is said when the answer turns to no, not
  // on every ask.
  bool kwin_ready() {
    auto kwin = kwin_takes_screenshots();
    std::lock_guard lock(mutex_);
    if (!kwin && !said_) log::warn(log::kScreenshot, "Screen capture is denied on KDE Plasma: {}", kwin.error().text());
    said_ = !kwin;
    return kwin.has_value();
  }

  std::shared_ptr<CapturePermission> portal_;
  std::mutex mutex_;
  bool said_ = false;
};

// How KWin composites ("gl2", "gles", "qpainter", "none"), when it says.
std::optional<std::string> compositing_type(GDBusConnection* bus) {
  auto reply = call(bus, "org.kde.KWin", "/Compositor", "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.kwin.Compositing", "compositingType"), G_VARIANT_TYPE("(v)"),
                    std::chrono::milliseconds(2000));
  if (!reply) return std::nullopt;
  GVariant* raw = nullptr;
  g_variant_get(reply->get(), "(v)", &raw);
  const VariantPtr value(raw);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

}  // namespace

Status kwin_takes_screenshots() {
  auto bus = connect_session_bus();
  if (!bus || !has_owner(bus->get(), kKWinScreenShotName))
    return fail(fmt::format("KWin takes no screenshots: {} is not on the session bus (KWin loads its screenshot effect "
                            "only while it composites with OpenGL)",
                            kKWinScreenShotName));
  // Newer KWins keep the effect's name while compositing with QPainter, and cancel every capture.
  if (auto type = compositing_type(bus->get()); type == "qpainter" || type == "none")
    return fail(fmt::format("KWin takes no screenshots: it composites with {}, and its screenshot effect captures "
                            "only while it composites with OpenGL",
                            *type));
  return {};
}

std::shared_ptr<CapturePermission> make_kwin_permission(std::shared_ptr<CapturePermission> portal) {
  return std::make_shared<KWinPermission>(std::move(portal));
}

}  // namespace vandrel::platform
