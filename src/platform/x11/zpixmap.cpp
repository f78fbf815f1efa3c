#include "platform/x11/zpixmap.hpp"

#include <fmt/format.h>

#include <bit>

#include "image/parallel.hpp"
#include "image/pixel_rows.hpp"

namespace vandrel::platform::x11 {
namespace {

struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(std::uint32_t mask) : shift(mask ? std::countr_zero(mask) : 0), bits(std::popcount(mask)) {}
  std::uint8_t get(std::uint32_t px) const {
    if (bits == 0) return 0;
    const std::uint32_t v = (px >> shift) & ((1u << bits) - 1);
    if (bits == 8) return static_cast<std::uint8_t>(v);
    return static_cast<std::uint8_t>((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
  }
};

}  // namespace

Status check_format(const PixelFormat& f) {
  if (f.bits_per_pixel != 32) return fail(fmt::format("unsupported pixel format: {} bits per pixel", f.bits_per_pixel));
  return {};
}

void convert_rows_into(const PixelFormat& f, const std::uint8_t* src, std::size_t src_stride, std::uint32_t w,
                       std::uint32_t h, image::RgbaImage& out, std::uint32_t first) {
  const bool common = f.lsb_first && f.red_mask == 0xff0000 && f.green_mask == 0xff00 && f.blue_mask == 0xff;
  const Channel r(f.red_mask), g(f.green_mask), b(f.blue_mask);
  auto convert_rows = [&](std::size_t y0, std::size_t y1, unsigned) {
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* s = src + y * src_stride;
      std::uint8_t* d = out.row(first + static_cast<std::uint32_t>(y));
      if (common) {
        image::bgrx_to_rgba_row(s, d, w);
        continue;
      }
      for (std::uint32_t x = 0; x < w; ++x, s += 4, d += 4) {
        const std::uint32_t px = f.lsb_first ? (std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8 |
                                                std::uint32_t{s[2]} << 16 | std::uint32_t{s[3]} << 24)
                                             : (std::uint32_t{s[3]} | std::uint32_t{s[2]} << 8 |
                                                std::uint32_t{s[1]} << 16 | std::uint32_t{s[0]} << 24);
        d[0] = r.get(px);
        d[1] = g.get(px);
        d[2] = b.get(px);
        d[3] = 255;
      }
    }
  };
  // Small areas (the one-pixel root probe, a strip of a grab) are not worth threads, nor a
  // trip through the pool: waking its workers for one task cost more than the conversion.
  // The conversion allocates nothing, so running it here leaves no buffer in this thread.
  if (std::size_t{w} * h < 256 * 1024) return convert_rows(0, h, 0);
  image::parallel_bands(h, image::default_threads(), convert_rows);
}

void size_image(image::RgbaImage& out, std::uint32_t w, std::uint32_t h) {
  out.width = w;
  out.height = h;
  out.pixels.resize(out.stride() * h);
}

Status to_rgba(const PixelFormat& f, const std::uint8_t* src, std::size_t src_stride, std::uint32_t w, std::uint32_t h,
               image::RgbaImage& out) {
  if (auto s = check_format(f); !s) return s;
  size_image(out, w, h);
  convert_rows_into(f, src, src_stride, w, h, out, 0);
  return {};
}

}  // namespace vandrel::platform::x11
