#include "platform/webkit_env.hpp"

#include <cstdlib>

#include "core/log.hpp"

namespace vandrel::platform {

std::vector<EnvChoice> apply_webkit_environment(std::span<const EnvSetting> settings) {
  std::vector<EnvChoice> choices;
  for (const EnvSetting& s : settings) {
    if (const char* set = std::getenv(s.name); set != nullptr) {
      log::info(log::kLib, "WebKit environment: {}={} as set by the user", s.name, set);
      choices.push_back({s.name, set, EnvOrigin::user_set});
      continue;
    }
    ::setenv(s.name, s.value, 0);
    log::info(log::kLib, "WebKit environment: {}={}", s.name, s.value);
    choices.push_back({s.name, s.value, EnvOrigin::ours});
  }
  return choices;
}

std::vector<EnvChoice> apply_webkit_environment() { return apply_webkit_environment(kWebKitEnvironment); }

}  // namespace vandrel::platform
