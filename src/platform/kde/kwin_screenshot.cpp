#include "platform/kde/kwin_screenshot.hpp"

#include <fmt/format.h>

#include <mutex>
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

}  // namespace

Status kwin_takes_screenshots() {
  if (session_bus_has_name(kKWinScreenShotName)) return {};
  return fail(fmt::format("KWin takes no screenshots: {} is not on the session bus (KWin loads its screenshot effect "
                          "only while it composites with OpenGL)",
                          kKWinScreenShotName));
}

std::shared_ptr<CapturePermission> make_kwin_permission(std::shared_ptr<CapturePermission> portal) {
  return std::make_shared<KWinPermission>(std::move(portal));
}

}  // namespace vandrel::platform
