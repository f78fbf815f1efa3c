// WebKit and its processes read a few settings only from the environment. The program puts ours
// there before WebKit's libraries load, so that they hold for its own WebKit side too and the
// web and network processes inherit them; a value the user set stays as it is. Programs this one
// starts itself get the environment without them (child_environment).
#pragma once

#include <span>
#include <string>
#include <string_view>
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
    // Only code that runs thousands of times is compiled: the JIT's code and profiling data for
    // what runs a few hundred times while the page loads (about 5 MiB in the web process) is
    // never made. Turning the JIT off saves more, but the page's periodic work then costs CPU.
    {"JSC_thresholdForJITAfterWarmUp", "10000"},
    // The collector marks on its own thread alone. Otherwise each collection of the page's small
    // heap starts a helper thread per core, each ended again after ten idle seconds, and at rest
    // a collection comes about every ten seconds: the threads cost more than they save.
    {"JSC_numberOfGCMarkers", "1"},
    // A fixed threshold: glibc otherwise raises its mmap and trim thresholds after the first
    // large frees and keeps up to twice the largest freed block (about 6 MiB in the web process)
    // instead of handing it back. Fixing one fixes both (trimming stays at glibc's 128 KiB). Read
    // as each of WebKit's processes starts; this process's own heap is set up already.
    {"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=1048576"},
    // WebKit's system memory monitor re-reads several /proc files every few seconds for the life
    // of the program, a few ms of CPU each time, more than the whole rest of a hidden window's
    // work. The web process still watches its own footprint, and one small page has little
    // cache to give back when the machine runs short.
    {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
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

// The environment for a program this one starts (a browser, the notifier, the permission probe, a
// restarted copy): the current one without what start-up set for WebKit and for this process's
// own window, so only this process and WebKit's processes run with it. A variable found in
// `initial` was the user's and is passed on. `ours` names what start-up may have set.
std::vector<std::string> child_environment(std::span<const std::string> now, std::span<const std::string> initial,
                                           std::span<const std::string_view> ours);

// Entries in the form execve takes. Moving keeps the pointers valid; copying is not allowed.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::vector<std::string> entries);
  ChildEnvironment(ChildEnvironment&&) = default;
  ChildEnvironment& operator=(ChildEnvironment&&) = default;
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;  // into entries_, ending in nullptr
};

// child_environment() for this process: environ now, /proc/self/environ, kWebKitEnvironment and
// the renderer variable.
ChildEnvironment child_environment();

}  // namespace vandrel::platform
