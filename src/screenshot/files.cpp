#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/unique_fd.hpp"
#include "screenshot/screenshot.hpp"
#include "screenshot/thumbnail.hpp"

namespace vandrel::screenshot {
namespace {

namespace fs = std::filesystem;

// A file error with, for people, why in a few words when the system's text is not clear.
Error file_error(int code, std::string text) {
  Error e(std::move(text));
  if (code == ENOSPC || code == EDQUOT) e.set_reason("the disk is full");
  else if (code == EROFS) e.set_reason("the disk is read-only");
  return e;
}

// create_directories uses mode 0777 less the umask, as mkdir -p would.
Status ensure_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(file_error(ec.value(), ec.message()));
  return {};
}

Status write_all(UniqueFd fd, std::span<const std::uint8_t> bytes) {
  if (::fchmod(fd.get(), 0600) != 0) return fail(file_error(errno, std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(file_error(errno, std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) return fail(file_error(errno, std::strerror(errno)));
  return {};
}

// Creates or replaces the file; captures are private to the user, so the file is 0600 even
// when it existed before with wider permissions. A write that fails takes the file with it:
// a part of a picture is of no use to anyone, and nothing would ever delete it.
Status write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(file_error(errno, std::strerror(errno)));
  auto written = write_all(std::move(fd), bytes);
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace

std::string new_uuid() {
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

Result<fs::path> save_to_temp(const fs::path& data_dir, std::span<const std::uint8_t> png) {
  const fs::path folder = data_dir / "screenshots";
  if (auto s = ensure_folder(folder); !s) return fail(s.error());
  const fs::path path = folder / (new_uuid() + ".png");
  if (auto s = write_private_file(path, png); !s) {
    return fail(s.error().with_context("Failed to write temp screenshot"));
  }
  return path;
}

Result<fs::path> save_thumbnail(const fs::path& data_dir, std::span<const std::uint8_t> png, const std::string& id) {
  const fs::path folder = data_dir / "thumbnails";
  if (auto s = ensure_folder(folder); !s) return fail(s.error());
  auto image = image::decode_png(png);
  if (!image) return fail(image.error().with_context("Failed to decode image"));
  return save_thumbnail(data_dir, *image, id);
}

Result<image::ByteBuffer> encode_thumbnail(const image::RgbaImage& image, bool spread) {
  const image::RgbaImage thumb = make_thumbnail(image, spread);
  // A few tens of KiB kept on this machine only: igzip deflates it to zlib level 2's size
  // in a quarter of the time.
  auto png = image::encode_png(
      thumb, {.level = 2, .filter = image::PngFilter::fast, .threads = 1, .deflater = image::PngDeflater::igzip});
  if (!png) return fail(png.error().with_context("Failed to save thumbnail"));
  return std::move(*png);
}

Result<fs::path> save_thumbnail(const fs::path& data_dir, const Result<image::ByteBuffer>& encoded,
                                const std::string& id) {
  const fs::path folder = data_dir / "thumbnails";
  if (auto s = ensure_folder(folder); !s) return fail(s.error());
  if (!encoded) return fail(encoded.error());
  const fs::path path = folder / (id + ".png");
  if (auto s = write_private_file(path, *encoded); !s) return fail(s.error().with_context("Failed to save thumbnail"));
  return path;
}

Result<fs::path> save_thumbnail(const fs::path& data_dir, const image::RgbaImage& image, const std::string& id) {
  return save_thumbnail(data_dir, encode_thumbnail(image), id);
}

}  // namespace vandrel::screenshot
