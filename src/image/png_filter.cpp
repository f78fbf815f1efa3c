#include "image/png_filter.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>
#include <cstring>

namespace vandrel::image {
namespace {

constexpr std::size_t kBpp = 4;

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

inline unsigned cost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Sum of magnitudes (bytes read as signed) of a row under each cheap filter. This runs on
// every row of every capture, so it goes 16 bytes at a time where SSE2 is there.
struct FilterCosts {
  unsigned long none = 0, sub = 0, up = 0;
};

#if defined(__SSE2__)
inline __m128i magnitudes(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }
inline std::uint64_t horizontal(__m128i sums) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}
#endif

FilterCosts cheap_costs(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  FilterCosts c;
  std::size_t i = 0;
  for (; i < kBpp && i < n; ++i) {
    c.none += cost(cur[i]);
    c.sub += cost(cur[i]);
    c.up += cost(static_cast<std::uint8_t>(cur[i] - (prev ? prev[i] : 0)));
  }
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i s_none = zero, s_sub = zero, s_up = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - kBpp));
    const __m128i up = prev ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)) : zero;
    s_none = _mm_add_epi64(s_none, _mm_sad_epu8(magnitudes(x), zero));
    s_sub = _mm_add_epi64(s_sub, _mm_sad_epu8(magnitudes(_mm_sub_epi8(x, left)), zero));
    s_up = _mm_add_epi64(s_up, _mm_sad_epu8(magnitudes(_mm_sub_epi8(x, up)), zero));
  }
  c.none += horizontal(s_none);
  c.sub += horizontal(s_sub);
  c.up += horizontal(s_up);
#endif
  for (; i < n; ++i) {
    c.none += cost(cur[i]);
    c.sub += cost(static_cast<std::uint8_t>(cur[i] - cur[i - kBpp]));
    c.up += cost(static_cast<std::uint8_t>(cur[i] - (prev ? prev[i] : 0)));
  }
  return c;
}

unsigned long paeth_cost(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  unsigned long sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t a = i >= kBpp ? cur[i - kBpp] : 0;
    const std::uint8_t b = prev ? prev[i] : 0;
    const std::uint8_t c = (prev && i >= kBpp) ? prev[i - kBpp] : 0;
    sum += cost(static_cast<std::uint8_t>(cur[i] - paeth(a, b, c)));
  }
  return sum;
}

// The usual PNG heuristic: the filter whose output has the smallest sum of magnitudes.
int choose_filter(PngFilter mode, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  const FilterCosts c = cheap_costs(cur, prev, n);
  int best = 0;
  unsigned long best_sum = c.none;
  if (c.sub < best_sum) best = 1, best_sum = c.sub;
  if (c.up < best_sum) best = 2, best_sum = c.up;
  if (mode == PngFilter::adaptive && best_sum > 0 && paeth_cost(cur, prev, n) < best_sum) best = 4;
  return best;
}

void filter_row(int type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out) {
  switch (type) {
    case 0:
      std::memcpy(out, cur, n);
      break;
    case 1:
      for (std::size_t i = 0; i < kBpp && i < n; ++i) out[i] = cur[i];
      for (std::size_t i = kBpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - kBpp]);
      break;
    case 2:
      if (!prev) {
        std::memcpy(out, cur, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      }
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t a = i >= kBpp ? cur[i - kBpp] : 0;
        const std::uint8_t b = prev ? prev[i] : 0;
        const std::uint8_t c = (prev && i >= kBpp) ? prev[i - kBpp] : 0;
        out[i] = static_cast<std::uint8_t>(cur[i] - paeth(a, b, c));
      }
      break;
  }
}

int fixed_filter(PngFilter f) {
  switch (f) {
    case PngFilter::none:
      return 0;
    case PngFilter::sub:
      return 1;
    case PngFilter::up:
      return 2;
    case PngFilter::paeth:
      return 4;
    case PngFilter::fast:
    case PngFilter::adaptive:
      break;
  }
  return -1;
}

}  // namespace

int row_filter(const RgbaImage& image, const PngOptions& options, std::uint32_t y) {
  const int fixed = fixed_filter(options.filter);
  if (fixed >= 0) return fixed;
  return choose_filter(options.filter, image.row(y), y > 0 ? image.row(y - 1) : nullptr, image.stride());
}

void filtered_line(const RgbaImage& image, int type, std::uint32_t y, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(type);
  filter_row(type, image.row(y), y > 0 ? image.row(y - 1) : nullptr, image.stride(), out + 1);
}

void filter_rows(const RgbaImage& image, const PngOptions& options, std::uint32_t first, std::uint32_t rows,
                 std::uint8_t* out) {
  const std::size_t n = image.stride() + 1;
  for (std::uint32_t r = 0; r < rows; ++r)
    filtered_line(image, row_filter(image, options, first + r), first + r, out + r * n);
}

}  // namespace vandrel::image
