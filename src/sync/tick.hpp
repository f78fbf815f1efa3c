#pragma once
// The session tick: once a second, while a session runs unpaused, the page gets the native
// session clock as "session-elapsed" so its own clock cannot drift.
#include <chrono>
#include <stop_token>

#include "core/time.hpp"
#include "shell/app_handle.hpp"

namespace vandrel::sync {

inline constexpr std::chrono::milliseconds kSessionTickPeriod{1000};
inline constexpr std::string_view kSessionElapsedEvent = "session-elapsed";

// Waits a period on the clock after each pass, then looks the state up through app and emits.
// Returns only when stop is requested (tests); the default token never is.
void run_session_tick_loop(shell::AppHandle& app, const Clock& clock, std::stop_token stop = {});

// Runs the loop on its own thread of app.runtime() for the rest of the process; app and clock
// must outlive it.
void start_session_tick_loop(shell::AppHandle& app, const Clock& clock);

}  // namespace vandrel::sync
