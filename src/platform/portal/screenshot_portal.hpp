#pragma once
// Capture through the desktop's screenshot portal (org.freedesktop.portal.Screenshot), on the
// session bus: the picture file it names is read, decoded and deleted at once.
#include <chrono>
#include <memory>

#include "platform/capture.hpp"

namespace vandrel::platform {

inline constexpr std::chrono::seconds kPortalCallLimit{30};

std::shared_ptr<ScreenCapture> make_portal_capture(std::chrono::milliseconds limit = kPortalCallLimit);

// The portal's consent dialog, raised by one capture whose picture is not kept.
ConsentPrompt consent_by_capture(std::shared_ptr<ScreenCapture> capture);

// Granted when the permission store holds "yes" for this program (portal_permission.hpp). The
// request raises the portal's own consent with one capture of `capture`.
std::shared_ptr<CapturePermission> make_portal_permission(std::shared_ptr<ScreenCapture> capture);

}  // namespace vandrel::platform
