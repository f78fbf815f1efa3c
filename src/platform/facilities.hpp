#pragma once
// The platform facilities besides capture, one small interface each. A session backend builds
// the ones its desktop offers; a facility the desktop lacks is absent (a null pointer).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/state.hpp"

namespace vandrel::platform {

// Seconds since the last input of any kind, as the display server reports it.
class IdleTime {
 public:
  virtual ~IdleTime() = default;
  // None when the server cannot tell (no extension, connection lost).
  virtual std::optional<double> seconds_since_last_input() = 0;
};

// Counts each input event into AppState from a thread of its own, until it is stopped.
class InputHook {
 public:
  // Implementations stop in their destructor, so dropping a hook never leaves a thread behind.
  virtual ~InputHook() = default;
  // Ends counting and joins the hook's thread; calling it again does nothing.
  virtual void stop() = 0;
  // False once the hook has ended, by stop() or on its own (the display went away).
  virtual bool running() const = 0;
};

struct InputSource {
  std::string name;  // how the counts are read, for the log: "XInput 2"
  std::function<Result<std::unique_ptr<InputHook>>(AppState&)> start;
};

// The application in front and its window's title.
struct ForegroundWindow {
  std::string app_name;
  std::string title;
};

class ForegroundSource {
 public:
  virtual ~ForegroundSource() = default;
  // None without a window in front, or when the desktop cannot be asked right now.
  virtual std::optional<ForegroundWindow> read() = 0;
};

// One atomic add per event, so no event is lost between an add and the interval's exchange.
inline void count_mouse_event(AppState& state) { state.activity.mouse_events.fetch_add(1); }
inline void count_keyboard_event(AppState& state) { state.activity.keyboard_events.fetch_add(1); }
// An event the operating system reported as synthetic.
inline void count_injected_event(AppState& state) { state.activity.injected_events.fetch_add(1); }

}  // namespace vandrel::platform
