// WebKit and its processes read a few settings only from the environment. The program puts ours
// there before WebKit's libraries load, so that they hold for its own WebKit side too and the
// web and network processes inherit them; a value the user set stays as it is.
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
    // WebKit's own allocator keeps a scavenger thread per process that wakes about ten times a
    // second while the page works; glibc's heap has no such thread.
    {"Malloc", "1"},
};

enum class EnvOrigin {
  ours,      // it was unset: our value is set
  user_set,  // it was already set: the user's value stands
};

struct EnvChoice {
  std::string name;
  std::string value;  // the value now in the environment
  EnvOrigin origin;
};

// Sets every variable of `settings` that is not set yet. Must run before any thread exists (it
// changes the environment) and before WebKit's libraries load: they pick their heap on loading.
std::vector<EnvChoice> apply_webkit_environment(std::span<const EnvSetting> settings = kWebKitEnvironment);

// Logs each setting as it stands now. `initial` is the environment the process started with
// ("NAME=value" entries): a name found there was the user's (or a restarted program's) own.
std::vector<EnvChoice> report_webkit_environment(std::span<const EnvSetting> settings,
                                                 std::span<const std::string> initial);
// The same for kWebKitEnvironment, with the start environment from /proc/self/environ.
std::vector<EnvChoice> report_webkit_environment();

}  // namespace vandrel::platform
