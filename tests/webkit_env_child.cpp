// Start-up's WebKit settings in a process of its own, for the tests: sets them as the program
// does (the renderer and the window's GL as on a machine without a render node), then starts
// `env` the way the program starts other programs. Prints the child's environment, a line "--",
// then its own.
#include <cstdio>

#include "platform/process.hpp"
#include "platform/renderer.hpp"
#include "platform/webkit_env.hpp"

extern char** environ;

int main() {
  vandrel::platform::apply_webkit_environment();
  vandrel::platform::choose_webkit_renderer({});
  vandrel::platform::keep_gl_out_of_this_process(vandrel::platform::dmabuf_renderer_disabled());
  std::fflush(stdout);
  auto child = vandrel::platform::spawn("env", {});
  if (!child || !child->wait()) return 1;
  std::puts("--");
  for (char** e = environ; *e != nullptr; ++e) std::puts(*e);
  return 0;
}
