#pragma once
// Capture on KDE Plasma: the screenshot portal, whose KDE backend needs KWin's screenshots
// (kwin_screenshot.hpp).
#include <memory>

#include "platform/capture.hpp"

namespace vandrel::platform {

// The portal's capture; a failure names KWin's reason too, where KWin takes no screenshots.
std::shared_ptr<ScreenCapture> make_kwin_capture(std::shared_ptr<ScreenCapture> portal);

}  // namespace vandrel::platform
