#pragma once
// Capture on KDE Plasma goes through the desktop's screenshot portal, whose KDE backend asks
// KWin's screenshot effect for every picture. KWin loads that effect only while it composites
// with OpenGL (not with QPainter, as it does without a GPU), and the effect owns a name on the
// session bus while loaded: without the name, no capture can succeed, whatever the portal's
// permission store holds. Newer KWins own the name whatever they composite with, and cancel
// every capture while compositing with QPainter: KWin's own word on how it composites decides
// then.
#include <memory>

#include "core/result.hpp"
#include "platform/capture_permission.hpp"

namespace vandrel::platform {

inline constexpr char kKWinScreenShotName[] = "org.kde.KWin.ScreenShot2";

// Nothing when KWin takes screenshots now, else why not.
Status kwin_takes_screenshots();

// Denied while KWin takes no screenshots, said once in the log each time it becomes so (the
// request then raises no consent dialog for a capture that cannot work); else the portal's
// permission answers.
std::shared_ptr<CapturePermission> make_kwin_permission(std::shared_ptr<CapturePermission> portal);

}  // namespace vandrel::platform
