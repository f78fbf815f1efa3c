#pragma once
// Both forms of the program's Shell extension, copied where a package puts them
// (SHARE/gnome-shell/extensions/UUID), so that the program's own choice is what a test runs.
#include <filesystem>

#include "platform/gnome/shell_extension.hpp"

namespace vandrel::testing {

inline void install_shell_extensions(const std::filesystem::path& source, const std::filesystem::path& share) {
  for (const char* uuid : {platform::kShellExtensionUuid, platform::kShellExtensionModuleUuid}) {
    const auto extension = share / "gnome-shell" / "extensions" / uuid;
    std::filesystem::create_directories(extension);
    for (const char* file : {"metadata.json", "extension.js"})
      std::filesystem::copy_file(source / uuid / file, extension / file);
  }
}

}  // namespace vandrel::testing
