#pragma once
// The native side's one shared state, grouped per subsystem (sign-in, session, capture,
// activity, realtime, settings).
//
// Each group is one subsystem's share, with the lock that guards each of its values beside it
// (a Guarded value holds its own mutex; an atomic needs none). Locks are held only to copy a
// value out, replace it, or update it in place without I/O.
//
// Lock order: two of these locks are held together only as activity.activity_history, then
// activity.detection_reasons (a verdict is published whole with the history it was scored
// against). activity.input_hook.mutex is held while a hook starts or stops, never around
// another lock of this state (only the platform's backend slot inside it); realtime_client's
// mutex and every other Guarded value are leaves.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "core/session_clock.hpp"
#include "core/percent_encode.hpp"
#include "core/time.hpp"

namespace vandrel::realtime {
class RealtimeClient;
}
namespace vandrel::platform {
class InputHook;
}

namespace vandrel {

// The running input hook, if any. The mutex orders starts and stops of the hook; it is held
// while one opens or joins, never while counting.
struct InputHookSlot {
  std::mutex mutex;
  std::shared_ptr<platform::InputHook> hook;
};

// Shared slot holding at most one realtime client.
struct RealtimeSlot {
  std::mutex mutex;
  std::shared_ptr<realtime::RealtimeClient> client;
};

inline constexpr std::uint32_t kDefaultScreenshotIntervalSecs = 720;

// The backend base address this program was built for (no trailing slash).
std::string default_api_base_url();

// Signed in: the token and the organisation chosen.
struct SignInState {
  Guarded<std::optional<std::string>> auth_token;
  Guarded<std::optional<std::string>> active_org_id;
};

// The work session: its id at the backend and its running time.
struct SessionState {
  Guarded<std::optional<std::string>> current_session_id;
  Guarded<SessionClock> session_clock;
};

// When captures are taken, as the organisation's settings say.
struct CaptureState {
  std::atomic<std::uint32_t> screenshot_interval_secs{kDefaultScreenshotIntervalSecs};
  std::atomic<bool> screenshots_enabled{true};
};

// Input counts, their history and the verdict on them, and the hook that counts.
struct ActivityState {
  std::atomic<std::uint64_t> mouse_events{0};
  std::atomic<std::uint64_t> keyboard_events{0};
  std::atomic<std::uint64_t> injected_events{0};
  Guarded<std::deque<std::pair<std::uint64_t, std::uint64_t>>> activity_history;
  std::atomic<std::uint64_t> risk_score{0};
  Guarded<std::vector<std::string>> detection_reasons;
  std::atomic<bool> fake_detected{false};
  std::atomic<bool> monitoring_active{false};
  // Last, so the hook (which counts into the fields above) is stopped before they go.
  InputHookSlot input_hook;
};

// The user's choices and how this process was started.
struct SettingsState {
  std::atomic<bool> notify_on_screenshot{true};
  std::atomic<bool> was_autostarted{false};
};

class AppState {
 public:
  explicit AppState(std::string db_path, const Clock& clock = system_clock(),
                    std::string api_base_url = default_api_base_url());
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Base URL + "/api/organizations/" + the selected id (percent-encoded as one path segment) + path.
  std::optional<std::string> get_org_url(std::string_view path) const;
  // "Bearer " + token.
  std::optional<std::string> get_auth_header() const;
  // Elapsed whole seconds of the running session at a steady-clock reading.
  std::uint64_t session_elapsed(std::chrono::steady_clock::time_point now) const;
  bool session_paused() const;

  // Fixed at construction: no lock.
  const std::string api_base_url;
  const std::string db_path;
  const std::uint64_t launched_at_unix;

  SignInState sign_in;
  SessionState session;
  CaptureState capture;
  SettingsState settings;
  // The realtime client, behind the slot's own mutex.
  const std::shared_ptr<RealtimeSlot> realtime_client = std::make_shared<RealtimeSlot>();
  // Last, so its input hook stops before anything else goes.
  ActivityState activity;
};

}  // namespace vandrel
