#include "platform/permission_probe.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/session_probe.hpp"

namespace vandrel::platform {

void answer_permission_probe() {
  // Asked every few seconds: only the permission's backend, never the whole session's.
  const bool granted = build_permission(detect_session())->preflight();
  std::fputs(granted ? "granted\n" : "denied\n", stdout);
  std::fflush(stdout);
  std::exit(granted ? 0 : 1);
}

}  // namespace vandrel::platform
