#include "platform/idle.hpp"

#include "platform/session.hpp"

namespace vandrel::platform {

std::optional<double> seconds_since_last_input() {
  const auto b = backends();
  if (!b->idle) return std::nullopt;
  return b->idle->seconds_since_last_input();
}

}  // namespace vandrel::platform
