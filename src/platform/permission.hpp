#pragma once
// Screen-recording permission, as the session's backend answers it. `display`, where given,
// asks about that X display instead.
#include <string>

#include "platform/permission_probe.hpp"

namespace vandrel::platform {

// Whether this process can capture the screen; never prompts. `display` empty means $DISPLAY.
bool screen_capture_preflight(const std::string& display = {});

// Shows the desktop's consent where it has one (a Wayland portal); elsewhere answers the same
// as the preflight.
bool request_screen_capture_access(const std::string& display = {});

// grant_lasts() for this session's permission backend.
bool capture_grant_lasts();

// There are no screen-recording settings to open here; kept so callers stay the same on
// platforms that have them.
void open_screen_recording_settings();

}  // namespace vandrel::platform
