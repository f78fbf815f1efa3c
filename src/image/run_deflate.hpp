#pragma once
// A raw deflate encoder for filtered desktop scanlines. Under the Up filter most of a desktop
// is long runs of zero bytes; zlib hashes every byte of them, and that is nearly half of its
// time on a capture. This encoder codes a run as distance-1 matches without hashing inside
// it, and elsewhere matches lazily over hash chains about as zlib's level 5 does.
#include <cstdint>
#include <span>

#include "core/result.hpp"
#include "image/rgba_image.hpp"

namespace vandrel::image {

// Deflates data[history, size) and appends it to `out`; data[0, history) (at most 32 KiB are
// used) is the window the stream continues from, so matches may reach into it. The stream
// ends on a byte boundary: after a final block when `final`, else after an empty stored block
// (a sync flush), so that another stream can follow it.
Status deflate_with_history(std::span<const std::uint8_t> data, std::size_t history, bool final, ByteBuffer& out);

}  // namespace vandrel::image
