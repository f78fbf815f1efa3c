#pragma once
// What a Wayland compositor offers: the interface names of its globals, read from the registry
// without binding any of them.
#include <optional>
#include <set>
#include <string>

#include "core/result.hpp"
#include "platform/wayland/display_io.hpp"

namespace vandrel::platform {

// The interface names of the compositor's globals (a WAYLAND_DISPLAY name or path; empty: the
// environment's); none when it cannot be reached.
std::optional<std::set<std::string>> wayland_globals(const std::string& wayland_display);

// The same, given up at the deadline; the error says why none were read.
Result<std::set<std::string>> wayland_globals_by(const std::string& wayland_display,
                                                 wayland::Clock::time_point deadline);

}  // namespace vandrel::platform
