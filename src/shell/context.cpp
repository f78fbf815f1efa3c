#include "shell/context.hpp"

#include <fmt/format.h>

namespace vandrel::shell {

Result<GObjectPtr<GdkPixbuf>> decode_icon(EmbeddedFiles files, std::string_view path, int width, int height) {
  const EmbeddedFile* file = find_file(files, path);
  if (file == nullptr) return fail(fmt::format("icon {} is not embedded", path));
  auto png = decompress(*file);
  if (!png) return fail(png.error());
  GObjectPtr<GdkPixbufLoader> loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(),
                                          &error) &&
                  gdk_pixbuf_loader_close(loader.get(), &error);
  GErrorPtr owned(error);
  if (!ok) return fail(fmt::format("icon {} cannot be decoded: {}", path, owned ? owned->message : "unknown error"));
  GObjectPtr<GdkPixbuf> pixbuf = retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  if (!pixbuf) return fail(fmt::format("icon {} cannot be decoded", path));
  if (gdk_pixbuf_get_width(pixbuf.get()) != width || gdk_pixbuf_get_height(pixbuf.get()) != height)
    return fail(fmt::format("icon {} is not {}x{}", path, width, height));
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) pixbuf = adopt(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
  return pixbuf;
}

}  // namespace vandrel::shell
