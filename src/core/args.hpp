#pragma once
// Command-line flags are matched whole, anywhere on the line.
#include <string_view>

namespace vandrel {

inline bool has_argument(int argc, char** argv, std::string_view flag) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && flag == argv[i]) return true;
  return false;
}

}  // namespace vandrel
