#include "platform/session.hpp"

#include <mutex>

#include "platform/x11/x11_backends.hpp"

namespace vandrel::platform {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<const Backends> backends;
};

Installed& installed() {
  static Installed slot;
  return slot;
}

}  // namespace

Backends build_backends(const Session& session) {
  Backends b;
  b.session = session;
  b.choice = choose_backends(session, probe_offers(session));
  auto capture = build_capture(session, b.choice);
  b.capture = std::move(capture.capture);
  b.permission = std::move(capture.permission);
  b.idle = build_idle(session, b.choice);
  b.input = build_input(b.choice);
  b.foreground = build_foreground(session, b.choice);
  return b;
}

void install_backends(Backends backends) {
  auto made = std::make_shared<const Backends>(std::move(backends));
  std::lock_guard lock(installed().mutex);
  installed().backends = std::move(made);
}

std::shared_ptr<const Backends> backends() {
  std::lock_guard lock(installed().mutex);
  if (!installed().backends) installed().backends = std::make_shared<const Backends>(build_backends(detect_session()));
  return installed().backends;
}

std::shared_ptr<ScreenCapture> screen_capture_for(const CaptureTarget& target) {
  if (!target.display.empty()) return make_x11_capture(target);
  const auto b = backends();
  // An X11 session captures on the caller's kept connection, as a named display does.
  if (b->session.server != DisplayServer::wayland) return make_x11_capture(target);
  return b->capture;
}

}  // namespace vandrel::platform
