#include "image/png_encode.hpp"

#include <fmt/format.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "image/deflate_streams.hpp"
#include "image/parallel.hpp"
#include "image/png_filter.hpp"
#include "image/run_deflate.hpp"

namespace vandrel::image {
namespace {

constexpr std::uint32_t kMaxPngDimension = 0x7fffffffu;
// Bands smaller than this are not worth a thread of their own.
constexpr std::size_t kMinBandBytes = 256 * 1024;
// The run deflater holds a band's filtered rows whole: this bounds that copy per thread.
constexpr std::size_t kMaxBandBytes = 4 * 1024 * 1024;
constexpr unsigned kBandsPerThread = 4;
constexpr std::size_t kMaxChunkData = std::size_t{1} << 30;

void put_u32(ByteBuffer& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// One PNG chunk whose data is the concatenation of the given parts.
void put_chunk(ByteBuffer& out, const char (&type)[5],
               std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::size_t length = 0;
  for (auto p : parts) length += p.size();
  put_u32(out, static_cast<std::uint32_t>(length));
  const auto* t = reinterpret_cast<const std::uint8_t*>(type);
  out.insert(out.end(), t, t + 4);
  // libdeflate's CRC-32 is vectorised; zlib's takes several times longer over a capture.
  // It restarts on a null buffer, which is what an empty span holds, so those are skipped.
  std::uint32_t crc = libdeflate_crc32(0, t, 4);
  for (auto p : parts) {
    if (p.empty()) continue;
    out.insert(out.end(), p.begin(), p.end());
    crc = libdeflate_crc32(crc, p.data(), p.size());
  }
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// Adler-32 of the raw stream. zlib's own runs a byte at a time and would cost a tenth of
// the whole encoding; libdeflate's is vectorised.
inline uLong checksum(uLong adler, const std::uint8_t* data, std::size_t size) {
  return libdeflate_adler32(static_cast<std::uint32_t>(adler), data, size);
}

// One band of rows, filtered and deflated on its own: a raw deflate stream that ends on a
// byte boundary without a final block (or with it, for the last band), plus its Adler-32.
struct Band {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  bool last = false;
  ByteBuffer deflated;
  uLong adler = 0;
  std::size_t raw_length = 0;
  std::string error;
};

constexpr std::size_t kWindow = 32768;

// How many rows before first_row cover one deflate window.
std::uint32_t window_rows(const RgbaImage& image, std::uint32_t first_row) {
  const std::size_t n = image.stride() + 1;
  return static_cast<std::uint32_t>(std::min<std::size_t>(first_row, (kWindow + n - 1) / n));
}

// Each band's stream continues the one before it, so the deflater starts with the last
// window's worth of what came before the band as its dictionary: matches then reach back
// across band boundaries as in one single-threaded stream.
template <class Stream>
bool prime_with_previous_rows(Stream& stream, const RgbaImage& image, const PngOptions& options,
                              std::uint32_t first_row) {
  const std::uint32_t rows = window_rows(image, first_row);
  if (rows == 0) return true;
  ByteBuffer dict(rows * (image.stride() + 1));
  filter_rows(image, options, first_row - rows, rows, dict.data());
  const std::size_t used = std::min(dict.size(), kWindow);
  return stream.set_dictionary(dict.data() + dict.size() - used, used);
}

// The run deflater takes the band whole, after the window of rows before it. The copy lives
// and dies within this task on one pool thread, so it comes from malloc: that thread's arena
// reuses it capture after capture (at most a band, under 4 MiB, stays with each worker),
// where fresh kernel pages for every band cost a fifth of the encoder's time in faults.
void encode_band_runs(const RgbaImage& image, const PngOptions& options, Band& band) {
  const std::size_t n = image.stride() + 1;
  const std::uint32_t before = window_rows(image, band.first_row);
  const std::size_t size = (std::size_t{before} + band.rows) * n;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);  // every byte is written
  const std::span<const std::uint8_t> rows(buffer.get(), size);
  filter_rows(image, options, band.first_row - before, before + band.rows, buffer.get());
  const std::size_t history = std::size_t{before} * n;
  band.raw_length = std::size_t{band.rows} * n;
  band.adler = checksum(adler32(0, nullptr, 0), rows.data() + history, band.raw_length);
  band.deflated.reserve(band.raw_length / 16 + 4096);
  if (auto s = deflate_with_history(rows, history, band.last, band.deflated); !s) band.error = s.error().text();
}

template <class Stream>
void encode_band(const RgbaImage& image, const PngOptions& options, Band& band) {
  const std::size_t n = image.stride();
  Stream stream(options.level);
  if (!stream.ok()) {
    band.error = stream.error("deflater did not start");
    return;
  }
  if (!prime_with_previous_rows(stream, image, options, band.first_row)) {
    band.error = stream.error("the deflater refused the previous rows");
    return;
  }
  band.raw_length = (n + 1) * band.rows;
  // Captures deflate to a tenth of their size or less; the buffer grows when one does not.
  band.deflated.resize(band.raw_length / 4 + 4096);

  // Rows are filtered one at a time into a small buffer (a whole band would cost a copy of
  // the image); rows under filter None go to the deflater straight from the image.
  ByteBuffer line(n + 1);
  uLong adler = adler32(0, nullptr, 0);
  for (std::uint32_t r = 0; r < band.rows; ++r) {
    const std::uint32_t y = band.first_row + r;
    const int type = row_filter(image, options, y);
    const bool last_row = r + 1 == band.rows;
    const Flush flush = last_row ? (band.last ? Flush::finish : Flush::sync) : Flush::none;
    bool ok;
    if (type == 0) {
      line[0] = 0;
      adler = checksum(adler, line.data(), 1);
      adler = checksum(adler, image.row(y), n);
      ok = stream.feed(band.deflated, line.data(), 1, Flush::none) &&
           stream.feed(band.deflated, image.row(y), n, flush);
    } else {
      filtered_line(image, type, y, line.data());
      adler = checksum(adler, line.data(), n + 1);
      ok = stream.feed(band.deflated, line.data(), n + 1, flush);
    }
    if (!ok) {
      band.error = stream.error("deflate failed");
      return;
    }
  }
  band.adler = adler;
  band.deflated.resize(stream.total_out());
}

unsigned thread_count(const PngOptions& options) { return options.threads ? options.threads : default_threads(); }

// Some rows cost far more to deflate than others (a photo beside flat terminal text), so
// there are several bands per thread, taken in turn, and no thread waits long on the last.
unsigned band_count(const RgbaImage& image, const PngOptions& options) {
  const std::size_t bytes = image.stride() * image.height;
  const std::size_t by_size = std::max<std::size_t>(1, bytes / kMinBandBytes);
  const std::size_t wanted = std::max(std::size_t{thread_count(options)} * kBandsPerThread, bytes / kMaxBandBytes + 1);
  return static_cast<unsigned>(std::min<std::size_t>({wanted, by_size, image.height}));
}

Status check_level(const PngOptions& options) {
  const bool igzip = options.deflater == PngDeflater::igzip;
  // The run deflater has one setting; it takes zlib's levels and ignores them.
  const int low = igzip ? ISAL_DEF_MIN_LEVEL : 1;
  const int high = igzip ? ISAL_DEF_MAX_LEVEL : 9;
  if (options.level < low || options.level > high)
    return fail(fmt::format("invalid compression level {} (the deflater takes {} to {})", options.level, low, high));
  return {};
}

std::uint8_t zlib_level_flag(const PngOptions& options) {
  // FLEVEL bits of the zlib header (informational only), with FCHECK making it a multiple of 31.
  const int level = options.level;
  const std::uint8_t flevel = options.deflater == PngDeflater::igzip ? 0
                              : level <= 1                          ? 0
                              : level <= 5                          ? 1
                              : level == 6                          ? 2
                                                                    : 3;
  std::uint8_t flg = static_cast<std::uint8_t>(flevel << 6);
  flg = static_cast<std::uint8_t>(flg + (31 - ((0x78 * 256 + flg) % 31)) % 31);
  return flg;
}

}  // namespace

Result<ByteBuffer> encode_png(const RgbaImage& image, const PngOptions& options) {
  return encode_png(image, options, [] {});
}

Result<ByteBuffer> encode_png(const RgbaImage& image, const PngOptions& options,
                              const std::function<void()>& meanwhile) {
  if (image.width == 0 || image.height == 0) return fail("image has no pixels");
  if (image.width > kMaxPngDimension || image.height > kMaxPngDimension)
    return fail(fmt::format("image of {}x{} is too large for PNG", image.width, image.height));
  if (image.pixels.size() != image.stride() * image.height)
    return fail(
        fmt::format("pixel buffer holds {} bytes, expected {}", image.pixels.size(), image.stride() * image.height));
  if (auto s = check_level(options); !s) return fail(s.error());
  // zlib takes one row per call, and its lengths are 32-bit.
  if (image.stride() + 1 > std::numeric_limits<uInt>::max())
    return fail(fmt::format("image of {}x{} is too wide", image.width, image.height));

  const unsigned count = band_count(image, options);
  std::vector<Band> bands(count);
  for (unsigned i = 0; i < count; ++i) {
    bands[i].first_row = static_cast<std::uint32_t>(std::uint64_t{image.height} * i / count);
    const auto end = static_cast<std::uint32_t>(std::uint64_t{image.height} * (i + 1) / count);
    bands[i].rows = end - bands[i].first_row;
    bands[i].last = i + 1 == count;
  }
  const auto encode = options.deflater == PngDeflater::igzip  ? encode_band<IgzipStream>
                      : options.deflater == PngDeflater::runs ? encode_band_runs
                                                              : encode_band<ZlibStream>;
  WorkerPool::shared().run_alongside(count, [&](unsigned i) { encode(image, options, bands[i]); }, meanwhile);
  for (const auto& b : bands)
    if (!b.error.empty()) return fail(b.error);

  uLong adler = bands[0].adler;
  for (unsigned i = 1; i < count; ++i)
    adler = adler32_combine64(adler, bands[i].adler, static_cast<z_off64_t>(bands[i].raw_length));

  std::size_t total = 64;
  for (const auto& b : bands) total += b.deflated.size() + 12;
  ByteBuffer out;
  out.reserve(total);
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), std::begin(kSignature), std::end(kSignature));

  std::array<std::uint8_t, 13> ihdr{};
  for (int k = 0; k < 4; ++k) {
    ihdr[k] = static_cast<std::uint8_t>(image.width >> (24 - 8 * k));
    ihdr[4 + k] = static_cast<std::uint8_t>(image.height >> (24 - 8 * k));
  }
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  put_chunk(out, "IHDR", {ihdr});

  const std::array<std::uint8_t, 2> zhead{0x78, zlib_level_flag(options)};
  const std::array<std::uint8_t, 4> ztail{static_cast<std::uint8_t>(adler >> 24),
                                          static_cast<std::uint8_t>(adler >> 16), static_cast<std::uint8_t>(adler >> 8),
                                          static_cast<std::uint8_t>(adler)};
  for (unsigned i = 0; i < count; ++i) {
    std::span<const std::uint8_t> data(bands[i].deflated);
    std::span<const std::uint8_t> head =
        i == 0 ? std::span<const std::uint8_t>(zhead) : std::span<const std::uint8_t>();
    // Keep every IDAT well under the format's 2^31 limit.
    while (data.size() > kMaxChunkData) {
      put_chunk(out, "IDAT", {head, data.first(kMaxChunkData)});
      head = {};
      data = data.subspan(kMaxChunkData);
    }
    std::span<const std::uint8_t> tail =
        i + 1 == count ? std::span<const std::uint8_t>(ztail) : std::span<const std::uint8_t>();
    put_chunk(out, "IDAT", {head, data, tail});
  }
  put_chunk(out, "IEND", {});
  return out;
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    std::string message = img.message;
    png_image_free(&img);
    return fail(message);
  }
  img.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = img.width;
  out.height = img.height;
  const std::uint64_t size = std::uint64_t{img.width} * img.height * 4;
  if (size > (std::uint64_t{1} << 32)) {
    png_image_free(&img);
    return fail(fmt::format("image of {}x{} is too large", out.width, out.height));
  }
  out.pixels.resize(static_cast<std::size_t>(size));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = img.message;
    png_image_free(&img);
    return fail(message);
  }
  return out;
}

}  // namespace vandrel::image
