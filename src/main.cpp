// The executable. The page asks for a fresh permission answer every few seconds, each one a new
// process of this program, so that answer comes from here with only what the check uses mapped.
// Everything else is the application module, loaded only when the application runs.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/args.hpp"
#include "core/result.hpp"
#include "platform/permission_probe.hpp"
#include "platform/webkit_env.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryPoint = "vandrel_app_main";
using Entry = int (*)(int, char**);

// Beside the executable in a build tree, under the library folder once installed. The real
// path is the kernel's, so a symlink to the program still finds the module.
vandrel::Result<std::vector<fs::path>> module_candidates() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return vandrel::fail("the program's own path is unknown: " + ec.message());
  const fs::path dir = exe.parent_path();
  return std::vector<fs::path>{dir / VANDREL_APP_MODULE,
                               (dir / VANDREL_APP_MODULE_FROM_BINDIR / VANDREL_APP_MODULE).lexically_normal()};
}

// The module stays loaded until the process ends: GTK and its libraries do not survive unloading.
vandrel::Result<Entry> load_entry(const fs::path& module) {
  std::error_code ec;
  if (!fs::exists(module, ec)) return vandrel::fail(module.string() + ": no such file");
  void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr) return vandrel::fail(dlerror());
  void* entry = dlsym(handle, kEntryPoint);
  if (entry == nullptr) {
    std::string error = dlerror();
    dlclose(handle);
    return vandrel::fail(error);
  }
  return reinterpret_cast<Entry>(entry);
}

vandrel::Result<Entry> find_application() {
  auto candidates = module_candidates();
  if (!candidates) return vandrel::fail(candidates.error());
  std::string errors;
  for (const auto& module : *candidates) {
    auto entry = load_entry(module);
    if (entry) return entry;
    errors += "\n  " + entry.error().text();
  }
  return vandrel::fail(errors);
}

}  // namespace

int main(int argc, char** argv) {
  if (vandrel::has_argument(argc, argv, vandrel::platform::kPermissionProbeFlag)) vandrel::platform::answer_permission_probe();
  // WebKit's libraries read some of these as they load, with the module.
  vandrel::platform::apply_webkit_environment();
  auto application = find_application();
  if (!application) {
    std::fprintf(stderr, "vandrel: the application module could not be loaded:%s\n", application.error().text().c_str());
    return 1;
  }
  return (*application)(argc, argv);
}
