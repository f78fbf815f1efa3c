#include "image/pixel_rows.hpp"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vandrel::image {

// Four pixels at a time where SSE2 is there.
void bgrx_to_rgba_row(const std::uint8_t* s, std::uint8_t* d, std::uint32_t w) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i green = _mm_set1_epi32(0x0000ff00), low = _mm_set1_epi32(0x000000ff);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; x + 4 <= w; x += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + std::size_t{x} * 4));
    const __m128i red = _mm_and_si128(_mm_srli_epi32(px, 16), low);
    const __m128i blue = _mm_slli_epi32(_mm_and_si128(px, low), 16);
    const __m128i out = _mm_or_si128(_mm_or_si128(red, blue), _mm_or_si128(_mm_and_si128(px, green), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + std::size_t{x} * 4), out);
  }
#endif
  for (; x < w; ++x) {
    std::uint32_t px;
    std::memcpy(&px, s + std::size_t{x} * 4, 4);
    px = ((px >> 16) & 0xffu) | (px & 0xff00u) | ((px & 0xffu) << 16) | 0xff000000u;
    std::memcpy(d + std::size_t{x} * 4, &px, 4);
  }
}

}  // namespace vandrel::image
