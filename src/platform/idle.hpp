#pragma once
#include <optional>

namespace vandrel::platform {

// Seconds since the last input of any kind, as the session's display server reports it; none
// when it cannot tell.
std::optional<double> seconds_since_last_input();

}  // namespace vandrel::platform
