#pragma once
// Each command group contributes its dispatcher rows; src/lib/command_table.cpp joins them.
#include <vector>

#include "dispatch/dispatcher.hpp"

namespace vandrel::commands {

std::vector<dispatch::Row> auth_rows();      // pairing, sign-out, organisation choice
std::vector<dispatch::Row> query_rows();     // account, settings and data queries
std::vector<dispatch::Row> session_rows();   // work sessions and heartbeats
std::vector<dispatch::Row> local_rows();     // launch info, window, links, counts, local lists
std::vector<dispatch::Row> capture_rows();   // screenshot and permission commands

}  // namespace vandrel::commands
