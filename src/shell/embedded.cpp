#include "shell/embedded.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace vandrel::shell {

const EmbeddedFile* find_file(EmbeddedFiles files, std::string_view path) {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t written = out.size();
  auto rc = BrotliDecoderDecompress(file.packed.size(), reinterpret_cast<const uint8_t*>(file.packed.data()),
                                    &written, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || written != file.size)
    return fail("Failed to decompress embedded file " + std::string(file.path));
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto ext = path.substr(dot);
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace vandrel::shell
