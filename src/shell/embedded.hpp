#pragma once
// Files compiled into the program, Brotli-compressed by the build (tools/embed).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vandrel::shell {

struct EmbeddedFile {
  std::string_view path;    // "/"-rooted, e.g. "/assets/index.js"
  std::string_view packed;  // Brotli stream
  std::size_t size;         // size once decompressed
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

// Exact path match; nothing is normalised, so nothing outside the set can be reached.
const EmbeddedFile* find_file(EmbeddedFiles files, std::string_view path);

Result<std::string> decompress(const EmbeddedFile& file);

// Content type served for a path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace vandrel::shell

namespace vandrel::generated {
// Generated tables: the built page (ui/dist) and config/icons.
std::span<const shell::EmbeddedFile> page_files();
std::span<const shell::EmbeddedFile> icon_files();
}  // namespace vandrel::generated
