#pragma once
// Shared by the session, heartbeat and tick suites: a clock the test sets, and the shared
// temporary folder.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::sessions_testing {

using SetClock = testing::ManualClock;

}  // namespace vandrel::sessions_testing
