#include "screenshot/thumbnail.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/parallel.hpp"

namespace vandrel::screenshot {
namespace {

// Source index range [begin, end) of each output index along one axis.
struct Span {
  std::uint32_t begin;
  std::uint32_t end;
};

std::vector<Span> partition(std::uint32_t source, std::uint32_t target) {
  std::vector<Span> out(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    const auto b = static_cast<std::uint32_t>(std::uint64_t{i} * source / target);
    auto e = static_cast<std::uint32_t>(std::uint64_t{i + 1} * source / target);
    if (e <= b) e = b + 1;  // enlarging: the nearest source pixel
    out[i] = {b, e};
  }
  return out;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {1, 1};
  const double ratio = std::min(double(kThumbnailMaxWidth) / width, double(kThumbnailMaxHeight) / height);
  const auto side = [ratio](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(double(v) * ratio)));
  };
  return {side(width), side(height)};
}

image::RgbaImage make_thumbnail(const image::RgbaImage& source, bool spread) {
  const auto [w, h] = thumbnail_size(source.width, source.height);
  image::RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(out.stride() * h);
  if (source.width == 0 || source.height == 0) return out;

  const std::vector<Span> cols = partition(source.width, w);
  const std::vector<Span> rows = partition(source.height, h);
  // Output rows are independent; a desktop-sized source is worth spreading over the cores
  // unless they are busy with other work already.
  const auto sample = [&](std::size_t first, std::size_t last) {
    // Column sums of the block's source rows first (a plain add over whole rows, which
    // vectorises), then each thumbnail pixel adds up its block's columns.
    const std::size_t stride = source.stride();
    std::vector<std::uint32_t> columns(stride);
    for (auto oy = static_cast<std::uint32_t>(first); oy < last; ++oy) {
      std::fill(columns.begin(), columns.end(), 0);
      for (std::uint32_t y = rows[oy].begin; y < rows[oy].end; ++y) {
        const std::uint8_t* src = source.row(y);
        for (std::size_t i = 0; i < stride; ++i) columns[i] += src[i];
      }
      std::uint8_t* dst = out.row(oy);
      const std::uint64_t rows_n = rows[oy].end - rows[oy].begin;
      for (std::uint32_t ox = 0; ox < w; ++ox) {
        std::uint64_t sum[4] = {0, 0, 0, 0};
        for (std::uint32_t x = cols[ox].begin; x < cols[ox].end; ++x)
          for (int c = 0; c < 4; ++c) sum[c] += columns[std::size_t{x} * 4 + c];
        const std::uint64_t n = rows_n * (cols[ox].end - cols[ox].begin);
        for (int c = 0; c < 4; ++c) dst[std::size_t{ox} * 4 + c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
      }
    }
  };
  const bool large = std::uint64_t{source.width} * source.height >= 1024 * 1024;
  if (spread && large)
    image::parallel_bands(h, image::default_threads(),
                             [&](std::size_t first, std::size_t last, unsigned) { sample(first, last); });
  else
    sample(0, h);
  return out;
}

}  // namespace vandrel::screenshot
