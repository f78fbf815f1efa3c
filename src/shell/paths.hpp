#pragma once
// Local paths the shell hands out or serves: the data folder and the thumbnail scope.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace vandrel::shell {

inline constexpr std::string_view kThumbnailsFolder = "thumbnails";

// The file an "asset://localhost/<percent-encoded absolute path>" address names, when it is a
// regular file whose real path lies inside `scope` (itself resolved); otherwise an error.
Result<std::filesystem::path> resolve_scoped_file(const std::filesystem::path& scope, std::string_view uri);

// Creates a folder (and missing parents) readable only by its owner.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace vandrel::shell
