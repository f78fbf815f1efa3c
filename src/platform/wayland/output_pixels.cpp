#include "platform/wayland/output_pixels.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "image/parallel.hpp"
#include "image/pixel_rows.hpp"

namespace vandrel::platform::wayland {
namespace {

// wl_output.transform
enum Transform : std::int32_t { normal, rot90, rot180, rot270, flipped, flipped90, flipped180, flipped270 };

bool blue_first(std::uint32_t format) {
  return format == static_cast<std::uint32_t>(ShmFormat::xrgb8888) ||
         format == static_cast<std::uint32_t>(ShmFormat::argb8888);
}

// R G B X in memory: only alpha changes.
void convert_rgbx_row(const std::uint8_t* s, std::uint8_t* d, std::uint32_t w) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; x + 4 <= w; x += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + std::size_t{x} * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + std::size_t{x} * 4), _mm_or_si128(px, alpha));
  }
#endif
  for (; x < w; ++x) {
    std::uint32_t px;
    std::memcpy(&px, s + std::size_t{x} * 4, 4);
    px |= 0xff000000u;
    std::memcpy(d + std::size_t{x} * 4, &px, 4);
  }
}

void convert_row(const OutputFrame& f, std::uint32_t buffer_row, std::uint8_t* d) {
  const std::uint32_t row = f.y_invert ? f.height - 1 - buffer_row : buffer_row;
  const std::uint8_t* s = f.data + std::size_t{row} * f.stride;
  if (blue_first(f.format))
    image::bgrx_to_rgba_row(s, d, f.width);
  else
    convert_rgbx_row(s, d, f.width);
}

bool sideways(std::int32_t transform) { return transform % 2 == 1; }

// The buffer pixel that shows at (tx, ty) of the upright picture, `tw` x `th` pixels: the
// output's transform is how the compositor turned that picture into the buffer.
std::pair<std::uint32_t, std::uint32_t> buffer_coord(std::int32_t transform, std::uint32_t tw, std::uint32_t th,
                                                     std::uint32_t tx, std::uint32_t ty) {
  switch (transform) {
    case rot90: return {ty, tw - 1 - tx};
    case rot180: return {tw - 1 - tx, th - 1 - ty};
    case rot270: return {th - 1 - ty, tx};
    case flipped: return {tw - 1 - tx, ty};
    case flipped90: return {ty, tx};
    case flipped180: return {tx, th - 1 - ty};
    case flipped270: return {th - 1 - ty, tw - 1 - tx};
    default: return {tx, ty};
  }
}

// The pixels of the upright picture that make up logical pixel i of n: each belongs to
// exactly one, and every logical pixel has at least one.
struct Span {
  std::uint32_t begin, end;
};
std::vector<Span> spans(std::uint32_t physical, std::uint32_t logical) {
  std::vector<Span> out(logical);
  for (std::uint32_t i = 0; i < logical; ++i) {
    const auto b = static_cast<std::uint32_t>(std::uint64_t{i} * physical / logical);
    const auto e = static_cast<std::uint32_t>(std::uint64_t{i + 1} * physical / logical);
    out[i] = {std::min(b, physical - 1), std::max(std::min(e, physical), std::min(b, physical - 1) + 1)};
  }
  return out;
}

// A turned or scaled output, upright at its logical size: each pixel the average of the
// buffer pixels it covers.
image::RgbaImage upright(const OutputFrame& f, std::uint32_t lw, std::uint32_t lh) {
  const bool side = sideways(f.transform);
  const std::uint32_t tw = side ? f.height : f.width, th = side ? f.width : f.height;
  const auto xs = spans(tw, lw), ys = spans(th, lh);
  image::RgbaImage out;
  out.width = lw;
  out.height = lh;
  out.pixels.resize(out.stride() * lh);
  const bool bgr = blue_first(f.format);
  image::parallel_bands(lh, image::default_threads(), [&](std::size_t first, std::size_t last, unsigned) {
    for (std::size_t y = first; y < last; ++y) {
      std::uint8_t* d = out.row(static_cast<std::uint32_t>(y));
      for (std::uint32_t x = 0; x < lw; ++x, d += 4) {
        std::uint32_t sum[3] = {0, 0, 0}, count = 0;
        for (std::uint32_t ty = ys[y].begin; ty < ys[y].end; ++ty)
          for (std::uint32_t tx = xs[x].begin; tx < xs[x].end; ++tx) {
            auto [bx, by] = buffer_coord(f.transform, tw, th, tx, ty);
            if (f.y_invert) by = f.height - 1 - by;
            const std::uint8_t* s = f.data + std::size_t{by} * f.stride + std::size_t{bx} * 4;
            sum[0] += s[bgr ? 2 : 0];
            sum[1] += s[1];
            sum[2] += s[bgr ? 0 : 2];
            ++count;
          }
        for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        d[3] = 255;
      }
    }
  });
  return out;
}

// One output as the band pass draws it: straight from its buffer when it is upright at its
// logical size (the usual case), else from its upright copy.
struct Source {
  LogicalRect place;
  const OutputFrame* frame = nullptr;
  std::optional<image::RgbaImage> upright;

  void draw_row(std::uint32_t y, std::uint8_t* d) const {
    if (upright)
      std::memcpy(d, upright->row(y), upright->stride());
    else
      convert_row(*frame, y, d);
  }
};

Status check(const PlacedFrame& p) {
  const auto& f = p.frame;
  if (!supported_format(f.format)) return fail("unsupported pixel format");
  if (f.width == 0 || f.height == 0 || f.stride < std::uint64_t{f.width} * 4 || !f.data)
    return fail("the compositor sent an empty frame");
  if (p.place.width <= 0 || p.place.height <= 0) return fail("the output has no size");
  return {};
}

}  // namespace

bool supported_format(std::uint32_t format) {
  for (auto f : {ShmFormat::argb8888, ShmFormat::xrgb8888, ShmFormat::xbgr8888, ShmFormat::abgr8888})
    if (format == static_cast<std::uint32_t>(f)) return true;
  return false;
}

Result<image::RgbaImage> compose_frames(const std::vector<PlacedFrame>& frames) {
  if (frames.empty()) return fail("no output to compose");
  std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), y0 = x0;
  std::int64_t x1 = std::numeric_limits<std::int64_t>::min(), y1 = x1;
  std::vector<Source> sources;
  sources.reserve(frames.size());
  for (const auto& p : frames) {
    if (auto s = check(p); !s) return fail(s.error());
    const auto& r = p.place;
    x0 = std::min<std::int64_t>(x0, r.x);
    y0 = std::min<std::int64_t>(y0, r.y);
    x1 = std::max<std::int64_t>(x1, std::int64_t{r.x} + r.width);
    y1 = std::max<std::int64_t>(y1, std::int64_t{r.y} + r.height);
    Source src{r, &p.frame, std::nullopt};
    const auto lw = static_cast<std::uint32_t>(r.width), lh = static_cast<std::uint32_t>(r.height);
    if (p.frame.transform != normal || p.frame.width != lw || p.frame.height != lh)
      src.upright = upright(p.frame, lw, lh);
    sources.push_back(std::move(src));
  }
  if (x1 - x0 > 1 << 16 || y1 - y0 > 1 << 16) return fail("the outputs span too large a desktop");

  image::RgbaImage canvas;
  canvas.width = static_cast<std::uint32_t>(x1 - x0);
  canvas.height = static_cast<std::uint32_t>(y1 - y0);
  canvas.pixels.resize(canvas.stride() * canvas.height);
  const unsigned bands =
      std::uint64_t{canvas.width} * canvas.height >= 256 * 1024 ? image::default_threads() : 1;
  image::parallel_bands(canvas.height, bands, [&](std::size_t first, std::size_t last, unsigned) {
    std::vector<std::pair<std::int64_t, std::int64_t>> covered;
    for (std::size_t row = first; row < last; ++row) {
      const std::int64_t y = y0 + static_cast<std::int64_t>(row);
      std::uint8_t* px = canvas.row(static_cast<std::uint32_t>(row));
      covered.clear();
      for (const auto& s : sources)
        if (y >= s.place.y && y < std::int64_t{s.place.y} + s.place.height)
          covered.emplace_back(s.place.x - x0, s.place.x - x0 + s.place.width);
      std::sort(covered.begin(), covered.end());
      std::int64_t x = 0;
      const auto black = [px](std::int64_t from, std::int64_t to) {
        static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
        for (std::int64_t i = from; i < to; ++i) std::memcpy(px + i * 4, kBlack, 4);
      };
      for (const auto& [b, e] : covered) {
        if (b > x) black(x, b);
        x = std::max(x, e);
      }
      black(x, canvas.width);
      // Opaque outputs: drawn in order, the later one lies on top where they overlap.
      for (const auto& s : sources)
        if (y >= s.place.y && y < std::int64_t{s.place.y} + s.place.height)
          s.draw_row(static_cast<std::uint32_t>(y - s.place.y), px + (s.place.x - x0) * 4);
    }
  });
  return canvas;
}

}  // namespace vandrel::platform::wayland
