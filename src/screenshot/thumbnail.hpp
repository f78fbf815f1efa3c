#pragma once
// Thumbnails that fit within 320 x 180 and keep the aspect ratio.
#include <cstdint>
#include <utility>

#include "image/rgba_image.hpp"

namespace vandrel::screenshot {

inline constexpr std::uint32_t kThumbnailMaxWidth = 320;
inline constexpr std::uint32_t kThumbnailMaxHeight = 180;

// The scaled size: ratio min(320 / w, 180 / h), each side rounded half away from zero, at least 1.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);

// Shrinking averages blocks of a partition of the source (every source pixel counts for
// exactly one thumbnail pixel); enlarging repeats the nearest source pixel.
// spread: over the worker pool for a large source; otherwise on the calling thread alone.
image::RgbaImage make_thumbnail(const image::RgbaImage& source, bool spread = true);

}  // namespace vandrel::screenshot
