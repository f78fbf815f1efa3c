#pragma once

namespace vandrel {

// The program: the permission probe, or the application until its window closes. Always ends
// the process itself: status 0 when the window's event loop ends or another start of the
// same data folder took over, otherwise as each failure says.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vandrel
