#pragma once
// The picture the screenshot portal left on disk.
#include <string>

#include "core/result.hpp"
#include "image/rgba_image.hpp"

namespace vandrel::platform::portal {

// Reads the one file the portal named and deletes it at once, whatever it holds: GNOME leaves
// it in the home folder and portal-wlr in /tmp for anyone to read. Alpha is forced to 255, as
// on every capture.
Result<image::RgbaImage> read_portal_file(const std::string& uri);

}  // namespace vandrel::platform::portal
