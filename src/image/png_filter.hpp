#pragma once
// PNG's row filters: the filter each row gets under the options, and the row as the zlib
// stream holds it. A row's filter depends on that row and the one above it alone, so a band
// of rows can be filtered on its own and recompute the rows before it.
#include <cstdint>

#include "image/png_encode.hpp"
#include "image/rgba_image.hpp"

namespace vandrel::image {

// The filter type (0 None, 1 Sub, 2 Up, 4 Paeth) of row y.
int row_filter(const RgbaImage& image, const PngOptions& options, std::uint32_t y);

// Row y as the stream holds it: the filter type byte, then stride() filtered bytes.
void filtered_line(const RgbaImage& image, int type, std::uint32_t y, std::uint8_t* out);

// Rows [first, first + rows) as the stream holds them, one after another from `out` on.
void filter_rows(const RgbaImage& image, const PngOptions& options, std::uint32_t first, std::uint32_t rows,
                 std::uint8_t* out);

}  // namespace vandrel::image
