#include "image/compose.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/parallel.hpp"

namespace vandrel::image {
namespace {

// Beyond this the canvas would not fit in memory sensibly (1 GiB of RGBA); monitors that far
// apart mean a broken layout, not a desktop.
constexpr std::int64_t kMaxCanvasSide = 32768;
constexpr std::int64_t kMaxCanvasPixels = std::int64_t{1} << 28;

// Source over an opaque destination: the result stays opaque.
void blend_row(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, dst += 4, src += 4) {
    const unsigned a = src[3];
    if (a == 255) {
      std::memcpy(dst, src, 4);
    } else if (a != 0) {
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((src[c] * a + dst[c] * (255 - a) + 127) / 255);
      dst[3] = 255;
    }
  }
}

bool row_opaque(const std::uint8_t* row, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x)
    if (row[std::size_t{x} * 4 + 3] != 255) return false;
  return true;
}

}  // namespace

Result<RgbaImage> compose_displays(std::vector<PlacedImage> displays) {
  if (displays.empty()) return fail("Failed to capture any monitor");
  if (displays.size() == 1) return std::move(displays.front().image);

  std::int64_t min_x = std::numeric_limits<std::int64_t>::max(), min_y = min_x;
  std::int64_t max_x = std::numeric_limits<std::int64_t>::min(), max_y = max_x;
  for (const auto& d : displays) {
    min_x = std::min<std::int64_t>(min_x, d.x);
    min_y = std::min<std::int64_t>(min_y, d.y);
    max_x = std::max<std::int64_t>(max_x, std::int64_t{d.x} + d.image.width);
    max_y = std::max<std::int64_t>(max_y, std::int64_t{d.y} + d.image.height);
  }
  const std::int64_t w = max_x - min_x, h = max_y - min_y;
  if (w <= 0 || h <= 0 || w > kMaxCanvasSide || h > kMaxCanvasSide || w * h > kMaxCanvasPixels)
    return fail(fmt::format("Failed to compose displays: a canvas of {}x{} pixels is too large", w, h));

  RgbaImage canvas;
  canvas.width = static_cast<std::uint32_t>(w);
  canvas.height = static_cast<std::uint32_t>(h);
  canvas.pixels.resize(canvas.stride() * canvas.height);
  // Row by row, so bands of rows can go to different threads: each canvas row starts opaque
  // black, then every display crossing it is drawn in list order (later ones on top).
  const unsigned bands = std::uint64_t(w) * std::uint64_t(h) >= 1024 * 1024 ? default_threads() : 1;
  parallel_bands(canvas.height, bands, [&](std::size_t first, std::size_t last, unsigned) {
    for (std::size_t cy = first; cy < last; ++cy) {
      std::uint8_t* row = canvas.row(static_cast<std::uint32_t>(cy));
      for (std::uint32_t x = 0; x < canvas.width; ++x) {
        static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
        std::memcpy(row + std::size_t{x} * 4, kBlack, 4);
      }
      for (const auto& d : displays) {
        const std::int64_t sy = std::int64_t(cy) + min_y - d.y;
        if (sy < 0 || sy >= d.image.height) continue;
        const std::uint8_t* src = d.image.row(static_cast<std::uint32_t>(sy));
        std::uint8_t* dst = row + std::size_t(d.x - min_x) * 4;
        if (row_opaque(src, d.image.width))
          std::memcpy(dst, src, d.image.stride());
        else
          blend_row(dst, src, d.image.width);
      }
    }
  });
  return canvas;
}


}  // namespace vandrel::image
