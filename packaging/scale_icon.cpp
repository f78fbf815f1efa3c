// Scales the project's square icon to one of the sizes a desktop icon theme looks for.
//   vandrel_scale_icon IN.png OUT.png SIZE
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

namespace {

struct Unref {
  void operator()(void* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

std::expected<void, std::string> scale(const char* in, const char* out, int size) {
  GError* error = nullptr;
  Pixbuf source(gdk_pixbuf_new_from_file(in, &error));
  if (!source) return std::unexpected(std::string("cannot read ") + in + ": " + take_message(error));
  const int w = gdk_pixbuf_get_width(source.get()), h = gdk_pixbuf_get_height(source.get());
  if (w != h) return std::unexpected(std::string(in) + " is not square");
  if (w < size) return std::unexpected(std::string(in) + " is smaller than " + std::to_string(size));
  Pixbuf scaled(gdk_pixbuf_scale_simple(source.get(), size, size, GDK_INTERP_HYPER));
  if (!scaled) return std::unexpected("cannot scale to " + std::to_string(size));
  if (!gdk_pixbuf_save(scaled.get(), out, "png", &error, nullptr))
    return std::unexpected(std::string("cannot write ") + out + ": " + take_message(error));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IN.png OUT.png SIZE\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[3]);
  if (size <= 0) {
    std::fprintf(stderr, "%s: size must be a positive number\n", argv[0]);
    return 2;
  }
  if (auto done = scale(argv[1], argv[2], size); !done) {
    std::fprintf(stderr, "%s: %s\n", argv[0], done.error().c_str());
    return 1;
  }
  return 0;
}
