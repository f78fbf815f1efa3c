// The application module's only exported symbol; everything else stays inside the module.
#include "lib/run.hpp"

extern "C" __attribute__((visibility("default"))) int vandrel_app_main(int argc, char** argv) {
  vandrel::run(argc, argv);
  return 0;
}
