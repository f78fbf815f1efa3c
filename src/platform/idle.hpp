#pragma once
#include <optional>

namespace vandrel::platform {

// Seconds since the last input of any kind, as the display server reports it; none without
// a display or the screen-saver extension.
std::optional<double> seconds_since_last_input();

}  // namespace vandrel::platform
