#include "platform/permission.hpp"

#include <cstdio>
#include <cstdlib>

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

void open_screen_recording_settings() {}

void answer_permission_probe() {
  // Asked every few seconds: only the permission's backend, never the whole session's.
  const bool granted = build_permission(detect_session())->preflight();
  std::fputs(granted ? "granted\n" : "denied\n", stdout);
  std::fflush(stdout);
  std::exit(granted ? 0 : 1);
}

}  // namespace vandrel::platform
