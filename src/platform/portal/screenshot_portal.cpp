#include "platform/portal/screenshot_portal.hpp"

namespace vandrel::platform {
namespace {

constexpr const char* kNoPortal = "Screen capture needs the desktop's screenshot portal (xdg-desktop-portal) on this Wayland session";

class NoCapture final : public ScreenCapture {
 public:
  Result<image::RgbaImage> capture(CaptureNotes&) override { return fail(kNoPortal); }
};

class NoPermission final : public CapturePermission {
 public:
  bool preflight() override { return false; }
  bool request() override { return false; }
};

}  // namespace

std::shared_ptr<ScreenCapture> make_portal_capture(std::chrono::milliseconds) { return std::make_shared<NoCapture>(); }
std::shared_ptr<CapturePermission> make_portal_permission(std::shared_ptr<ScreenCapture>) {
  return std::make_shared<NoPermission>();
}

}  // namespace vandrel::platform
