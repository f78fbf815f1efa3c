#include "platform/portal/portal_file.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/unique_fd.hpp"
#include "image/png_encode.hpp"
#include "platform/portal/portal_bus.hpp"

namespace vandrel::platform::portal {

Result<image::RgbaImage> read_portal_file(const std::string& uri) {
  Error error;
  gchar* name = g_filename_from_uri(uri.c_str(), nullptr, error.out());
  if (name == nullptr) return fail("The desktop's screenshot portal named no local file (" + uri + ")");
  const std::string path = name;
  g_free(name);

  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ELOOP) return fail("The desktop's screenshot portal named a symbolic link: " + path);
    return fail("The screenshot portal's file " + path + " cannot be opened: " + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("The desktop's screenshot portal named something other than a file: " + path);

  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[1 << 16];
  bool read_failed = false;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n > 0) {
      bytes.insert(bytes.end(), chunk, chunk + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      read_failed = n < 0;
      break;
    }
  }
  // Only the entry we read goes, not whatever may have been put in its place meanwhile.
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) ::unlink(path.c_str());
  if (read_failed) return fail("The screenshot portal's file " + path + " cannot be read");

  auto image = image::decode_png(bytes);
  if (!image) return fail(image.error().with_context("The screenshot portal's picture cannot be decoded"));
  for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
  return image;
}

}  // namespace vandrel::platform::portal
