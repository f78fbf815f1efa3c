#pragma once
// Talking to the compositor with a deadline: owning handles for Wayland objects, the
// connection's error as text, and a dispatch loop that never blocks past the deadline.
#include <wayland-client.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace vandrel::platform::wayland {

using Clock = std::chrono::steady_clock;
// A compositor that hangs mid-capture ends the capture after this long, never the caller.
inline constexpr auto kCaptureTimeout = std::chrono::seconds(5);

template <class T, void (*Destroy)(T*)>
struct WlDelete {
  void operator()(T* p) const { Destroy(p); }
};
template <class T, void (*Destroy)(T*)>
using WlPtr = std::unique_ptr<T, WlDelete<T, Destroy>>;

using DisplayPtr = WlPtr<wl_display, wl_display_disconnect>;

// Why the connection broke: the protocol error with its interface, or the system's error.
std::string display_error(wl_display* d);

// Sends what is queued and dispatches what comes back until done() holds, the connection
// breaks or the deadline passes. libwayland writes with MSG_NOSIGNAL: a compositor gone
// away is an error here, never SIGPIPE.
Status pump(wl_display* d, Clock::time_point deadline, const std::function<bool()>& done);

// Until the compositor has answered every request sent before it.
Status roundtrip(wl_display* d, Clock::time_point deadline);

// A WAYLAND_DISPLAY name or path; empty: the environment's.
Result<DisplayPtr> connect(const std::string& name);

}  // namespace vandrel::platform::wayland
