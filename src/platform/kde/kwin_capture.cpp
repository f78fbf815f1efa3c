#include "platform/kde/kwin_capture.hpp"

#include <fmt/format.h>

#include "platform/kde/kwin_screenshot.hpp"

namespace vandrel::platform {
namespace {

class KWinCapture final : public ScreenCapture {
 public:
  explicit KWinCapture(std::shared_ptr<ScreenCapture> portal) : portal_(std::move(portal)) {}

  Result<image::RgbaImage> capture(CaptureNotes& notes) override {
    auto picture = portal_->capture(notes);
    if (picture) return picture;
    // Asked after the failure: the portal's answer is what counts, KWin's state only explains it.
    if (auto kwin = kwin_takes_screenshots(); !kwin)
      return fail(fmt::format("{}; {}", picture.error().text(), kwin.error().text()));
    return picture;
  }

 private:
  std::shared_ptr<ScreenCapture> portal_;
};

}  // namespace

std::shared_ptr<ScreenCapture> make_kwin_capture(std::shared_ptr<ScreenCapture> portal) {
  return std::make_shared<KWinCapture>(std::move(portal));
}

}  // namespace vandrel::platform
