#pragma once
// The running session's clock in whole Unix seconds. It lives behind one lock in AppState, so
// a reader never sees a pause or resume half-applied.
#include <cstdint>

namespace vandrel {

struct SessionClock {
  std::uint64_t session_started_at = 0;  // 0: no session
  std::uint64_t paused_total_secs = 0;
  std::uint64_t paused_at = 0;  // 0: not paused
  bool session_paused = false;

  // now_unix is a clock reading: negative before the epoch.
  void begin(std::int64_t now_unix);
  // A pause during a pause moves the pause start to the later time.
  void pause(std::int64_t now_unix);
  void resume(std::int64_t now_unix);
  void end();
  // Elapsed whole seconds of the session at now_unix, pauses taken off.
  std::uint64_t elapsed(std::int64_t now_unix) const;

  bool operator==(const SessionClock&) const = default;
};

}  // namespace vandrel
