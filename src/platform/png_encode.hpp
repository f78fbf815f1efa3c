#pragma once
// PNG encoding and decoding of 8-bit RGBA images. The encoder filters and deflates bands of
// rows on several threads and joins them into one zlib stream, so a full-desktop capture
// encodes in a few tens of milliseconds instead of a few hundred.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "platform/rgba_image.hpp"

namespace vandrel::platform {

// fast: per row the cheapest of None, Sub and Up by the sum-of-magnitudes heuristic;
// adaptive: the same with Paeth as a fourth candidate (smaller, and slower).
enum class PngFilter { none, sub, up, paeth, fast, adaptive };

// The defaults suit desktop captures: on text, windows and flat colour, Up on every row
// deflates smaller than any per-row heuristic, and level 5 is where the size stops paying
// for the time.
struct PngOptions {
  int level = 5;  // zlib level 1..9
  PngFilter filter = PngFilter::up;
  unsigned threads = 0;  // bands are cut for this many threads; 0: one per hardware thread
};

// A standard 8-bit RGBA PNG (colour type 6) that decodes to exactly the given pixels.
// The bytes come from the pixel allocator: a desktop's PNG is large enough that malloc would
// keep it in the arena of whichever thread freed it.
Result<ByteBuffer> encode_png(const RgbaImage& image, const PngOptions& options = {});

// Decodes any PNG into 8-bit RGBA.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace vandrel::platform
