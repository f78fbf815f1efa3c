#pragma once
// The capture permission on wlroots compositors: capture is allowed while the compositor
// offers zwlr_screencopy_manager_v1, which has no prompt.
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/capture_permission.hpp"

namespace vandrel::platform {

// Whether the compositor (a WAYLAND_DISPLAY name or path; empty: the environment's) offers the
// protocol; an error when it cannot be reached.
Result<bool> screencopy_offered(const std::string& wayland_display = {});

// Granted while the compositor offers the protocol.
std::shared_ptr<CapturePermission> make_screencopy_permission(std::string wayland_display = {});

}  // namespace vandrel::platform
