#pragma once
// The session's backends: the probe's description of the session (session_probe.hpp) handed
// once to the chooser (backend_choice.hpp), whose backends every caller then uses. Callers ask
// for a facility and never learn which display server answers it.
#include <memory>

#include "platform/backend_build.hpp"
#include "platform/backend_choice.hpp"
#include "platform/capture.hpp"
#include "platform/facilities.hpp"
#include "platform/session_probe.hpp"

namespace vandrel::platform {

struct Backends {
  Session session;
  BackendChoice choice;
  std::shared_ptr<ScreenCapture> capture;
  std::shared_ptr<CapturePermission> permission;
  std::shared_ptr<IdleTime> idle;
  InputSource input;  // no start: the session has no input hook
  std::shared_ptr<ForegroundSource> foreground;
};

// Probes the session, chooses, and builds what was chosen.
Backends build_backends(const Session& session);

// The backends of this process: those installed at start-up, else built once from
// detect_session() on first use. Installing replaces them for every later caller.
void install_backends(Backends backends);
std::shared_ptr<const Backends> backends();

}  // namespace vandrel::platform
