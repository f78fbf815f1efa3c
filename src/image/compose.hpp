#pragma once
// Several displays' pictures on one canvas, each at its place on the desktop.
#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "image/rgba_image.hpp"

namespace vandrel::image {

// One display's picture and where its top-left corner lies on the desktop.
struct PlacedImage {
  std::int32_t x = 0;
  std::int32_t y = 0;
  RgbaImage image;
};

// One display: its image unchanged. Several: an opaque black canvas over their bounding box
// with each drawn in order, source over.
Result<RgbaImage> compose_displays(std::vector<PlacedImage> displays);

}  // namespace vandrel::image
