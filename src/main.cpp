#include "lib/run.hpp"

int main(int argc, char** argv) {
  vandrel::run(argc, argv);
  return 0;
}
