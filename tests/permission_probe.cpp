// Stands in for the program's probe mode in the fresh permission check tests.
#include <cstdio>
#include <cstring>

#include "screenshot/screenshot.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], vandrel::screenshot::kCheckPermissionFlag) != 0) return 2;
  const bool granted = vandrel::screenshot::screen_recording_preflight();
  std::puts(granted ? "granted" : "denied");
  return granted ? 0 : 1;
}
