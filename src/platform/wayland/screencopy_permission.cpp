#include "platform/wayland/screencopy_permission.hpp"

#include "core/time.hpp"
#include "platform/wayland/wayland_globals.hpp"

namespace vandrel::platform {
namespace {

// The interface's name as the protocol defines it; the probe links none of its client code.
constexpr const char* kScreencopyManager = "zwlr_screencopy_manager_v1";

class ScreencopyPermission final : public CapturePermission {
 public:
  explicit ScreencopyPermission(std::string display) : display_(std::move(display)) {}
  bool preflight() override { return screencopy_offered(display_).value_or(false); }
  // The compositor has no prompt: offered is allowed.
  bool request() override { return preflight(); }

 private:
  std::string display_;
};

}  // namespace

Result<bool> screencopy_offered(const std::string& wayland_display) {
  auto globals =
      wayland_globals_by(wayland_display, vandrel::system_clock().steady_now() + wayland::kCaptureTimeout);
  if (!globals) return fail(globals.error());
  return globals->contains(kScreencopyManager);
}

std::shared_ptr<CapturePermission> make_screencopy_permission(std::string wayland_display) {
  return std::make_shared<ScreencopyPermission>(std::move(wayland_display));
}

}  // namespace vandrel::platform
