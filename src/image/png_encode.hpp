#pragma once
// PNG encoding and decoding of 8-bit RGBA images. The encoder filters and deflates bands of
// rows on several threads and joins them into one zlib stream, so a full-desktop capture
// encodes in a few tens of milliseconds instead of a few hundred.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "image/rgba_image.hpp"

namespace vandrel::image {

// fast: per row the cheapest of None, Sub and Up by the sum-of-magnitudes heuristic;
// adaptive: the same with Paeth as a fourth candidate (smaller, and slower).
enum class PngFilter { none, sub, up, paeth, fast, adaptive };

// runs: this program's own deflater (run_deflate.hpp). On desktop captures it deflates a
// little smaller than zlib's level 5 in about two thirds of its CPU time, because it codes
// the long runs of zero bytes that Up leaves without hashing them; it has one setting and
// takes any zlib level. On small images with few runs it is slower than zlib.
// zlib: levels 1..9.
// igzip (ISA-L): levels 0..3, about ten times faster than zlib's level 5 and on desktop
// captures about a third larger: right for small local images, not for the capture that is
// uploaded. Its levels 1 and 2 seldom match across a band's start, so a banded image keeps
// its size across bands only at level 3.
enum class PngDeflater { zlib, igzip, runs };

// The defaults suit desktop captures: on text, windows and flat colour, Up on every row
// deflates smaller than any per-row heuristic.
struct PngOptions {
  int level = 5;  // in the deflater's own range
  PngFilter filter = PngFilter::up;
  unsigned threads = 0;  // bands are cut for this many threads; 0: one per hardware thread
  PngDeflater deflater = PngDeflater::runs;
};

// A standard 8-bit RGBA PNG (colour type 6) that decodes to exactly the given pixels.
// The bytes come from the pixel allocator: a desktop's PNG is large enough that malloc would
// keep it in the arena of whichever thread freed it.
Result<ByteBuffer> encode_png(const RgbaImage& image, const PngOptions& options = {});
// The same, with meanwhile() run on the calling thread while the bands deflate on the
// workers. It runs only when the image is valid for encoding; it may encode images itself.
Result<ByteBuffer> encode_png(const RgbaImage& image, const PngOptions& options,
                              const std::function<void()>& meanwhile);

// Decodes any PNG into 8-bit RGBA.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace vandrel::image
