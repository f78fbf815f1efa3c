// WebKit's processes read a few settings only from their environment. Start-up puts ours there,
// before the first WebKit process is spawned, so that the web and network processes inherit them;
// a value the user set stays as it is.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vandrel::platform {

struct EnvSetting {
  const char* name;
  const char* value;
};

// What start-up sets, and why each one.
inline constexpr EnvSetting kWebKitEnvironment[] = {
    // WebKit's own allocator keeps a scavenger thread per process that wakes ten times a second
    // while anything allocates; glibc's heap has none, and holds less for a single small page.
    {"Malloc", "1"},
};

enum class EnvOrigin {
  ours,      // it was unset: our value is now set
  user_set,  // it was already set: the user's value stands
};

struct EnvChoice {
  std::string name;
  std::string value;  // the value now in the environment
  EnvOrigin origin;
};

// Sets every variable of `settings` that is not set yet and logs each one. Must run before GTK
// starts and before any thread exists (it changes the environment).
std::vector<EnvChoice> apply_webkit_environment(std::span<const EnvSetting> settings);
std::vector<EnvChoice> apply_webkit_environment();

}  // namespace vandrel::platform
