#pragma once
// Idle time on GNOME: Mutter's idle monitor on the session bus.
#include <memory>

#include "platform/facilities.hpp"

namespace vandrel::platform {

// Null when the session bus cannot be reached or nobody owns Mutter's idle monitor there.
std::shared_ptr<IdleTime> make_gnome_idle();

}  // namespace vandrel::platform
