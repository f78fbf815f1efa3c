#pragma once

namespace vandrel {

// The program: the permission probe, or the application until its window closes. Ends the
// process itself on the probe, on a failed context and on a failed start.
void run(int argc, char** argv);

}  // namespace vandrel
