#include "platform/permission.hpp"

#include "platform/session.hpp"
#include "platform/x11/x11_backends.hpp"

namespace vandrel::platform {

bool screen_capture_preflight(const std::string& display) {
  if (!display.empty()) return x11_screen_readable(display);
  return backends()->permission->preflight();
}

bool request_screen_capture_access(const std::string& display) {
  if (!display.empty()) return x11_screen_readable(display);
  return backends()->permission->request();
}

bool capture_grant_lasts() { return grant_lasts(backends()->choice.permission); }

void open_screen_recording_settings() {}

}  // namespace vandrel::platform
