#pragma once
// Row conversions from the pixel layouts display servers hand out to RGBA.
#include <cstdint>

namespace vandrel::image {

// B G R X in memory to R G B A with alpha 255.
void bgrx_to_rgba_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);

}  // namespace vandrel::image
