#include "platform/permission.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/x11_capture.hpp"

namespace vandrel::platform {

bool screen_capture_preflight(const std::string& display) {
  auto session = X11Session::open({.display = display, .use_shm = false});
  return session && session->read_root().has_value();
}

bool request_screen_capture_access(const std::string& display) { return screen_capture_preflight(display); }

void open_screen_recording_settings() {}

void answer_permission_probe() {
  const bool granted = screen_capture_preflight();
  std::fputs(granted ? "granted\n" : "denied\n", stdout);
  std::fflush(stdout);
  std::exit(granted ? 0 : 1);
}

}  // namespace vandrel::platform
