#pragma once
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace vandrel::lib {

// Called once by the shell on the main thread after the window exists and before the first
// command: data folder, store, state, remembered sign-in, background loops.
Status setup(shell::AppHandle& app, int argc, char** argv);

}  // namespace vandrel::lib
