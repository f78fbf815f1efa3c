#include "image/png_encode.hpp"

#include <fmt/format.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "image/parallel.hpp"
#include "image/run_deflate.hpp"

namespace vandrel::image {
namespace {

constexpr std::size_t kBpp = 4;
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

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

inline unsigned cost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Sum of magnitudes (bytes read as signed) of a row under each cheap filter. This runs on
// every row of every capture, so it goes 16 bytes at a time where SSE2 is there.
struct FilterCosts {
  unsigned long none = 0, sub = 0, up = 0;
};

#if defined(__SSE2__)
inline __m128i magnitudes(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }
inline std::uint64_t horizontal(__m128i sums) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}
#endif

FilterCosts cheap_costs(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  FilterCosts c;
  std::size_t i = 0;
  for (; i < kBpp && i < n; ++i) {
    c.none += cost(cur[i]);
    c.sub += cost(cur[i]);
    c.up += cost(static_cast<std::uint8_t>(cur[i] - (prev ? prev[i] : 0)));
  }
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i s_none = zero, s_sub = zero, s_up = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - kBpp));
    const __m128i up = prev ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)) : zero;
    s_none = _mm_add_epi64(s_none, _mm_sad_epu8(magnitudes(x), zero));
    s_sub = _mm_add_epi64(s_sub, _mm_sad_epu8(magnitudes(_mm_sub_epi8(x, left)), zero));
    s_up = _mm_add_epi64(s_up, _mm_sad_epu8(magnitudes(_mm_sub_epi8(x, up)), zero));
  }
  c.none += horizontal(s_none);
  c.sub += horizontal(s_sub);
  c.up += horizontal(s_up);
#endif
  for (; i < n; ++i) {
    c.none += cost(cur[i]);
    c.sub += cost(static_cast<std::uint8_t>(cur[i] - cur[i - kBpp]));
    c.up += cost(static_cast<std::uint8_t>(cur[i] - (prev ? prev[i] : 0)));
  }
  return c;
}

unsigned long paeth_cost(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  unsigned long sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t a = i >= kBpp ? cur[i - kBpp] : 0;
    const std::uint8_t b = prev ? prev[i] : 0;
    const std::uint8_t c = (prev && i >= kBpp) ? prev[i - kBpp] : 0;
    sum += cost(static_cast<std::uint8_t>(cur[i] - paeth(a, b, c)));
  }
  return sum;
}

// The usual PNG heuristic: the filter whose output has the smallest sum of magnitudes.
int choose_filter(PngFilter mode, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  const FilterCosts c = cheap_costs(cur, prev, n);
  int best = 0;
  unsigned long best_sum = c.none;
  if (c.sub < best_sum) best = 1, best_sum = c.sub;
  if (c.up < best_sum) best = 2, best_sum = c.up;
  if (mode == PngFilter::adaptive && best_sum > 0 && paeth_cost(cur, prev, n) < best_sum) best = 4;
  return best;
}

void filter_row(int type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out) {
  switch (type) {
    case 0:
      std::memcpy(out, cur, n);
      break;
    case 1:
      for (std::size_t i = 0; i < kBpp && i < n; ++i) out[i] = cur[i];
      for (std::size_t i = kBpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - kBpp]);
      break;
    case 2:
      if (!prev) {
        std::memcpy(out, cur, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      }
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t a = i >= kBpp ? cur[i - kBpp] : 0;
        const std::uint8_t b = prev ? prev[i] : 0;
        const std::uint8_t c = (prev && i >= kBpp) ? prev[i - kBpp] : 0;
        out[i] = static_cast<std::uint8_t>(cur[i] - paeth(a, b, c));
      }
      break;
  }
}

int fixed_filter(PngFilter f) {
  switch (f) {
    case PngFilter::none:
      return 0;
    case PngFilter::sub:
      return 1;
    case PngFilter::up:
      return 2;
    case PngFilter::paeth:
      return 4;
    case PngFilter::fast:
    case PngFilter::adaptive:
      break;
  }
  return -1;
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

enum class Flush { none, sync, finish };

// Both deflaters write into `out` from `used` on, growing it whenever they run out of room.
void grow(ByteBuffer& out, std::size_t used) {
  if (out.size() <= used) out.resize(std::max<std::size_t>(used * 2, 4096));
}

class ZlibStream {
 public:
  // Memory level 8 (zlib's default): on captures it deflates to the same size as 9 with
  // smaller tables that stay in cache, in less time.
  explicit ZlibStream(int level) { ok_ = deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~ZlibStream() {
    if (ok_) deflateEnd(&zs_);
  }
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;
  bool ok() const { return ok_; }
  std::string error(const char* fallback) const { return zs_.msg ? zs_.msg : fallback; }
  std::size_t total_out() const { return zs_.total_out; }

  bool set_dictionary(const std::uint8_t* dict, std::size_t size) {
    return deflateSetDictionary(&zs_, dict, static_cast<uInt>(size)) == Z_OK;
  }

  bool feed(ByteBuffer& out, const std::uint8_t* data, std::size_t size, Flush flush) {
    const int mode = flush == Flush::finish ? Z_FINISH : flush == Flush::sync ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    zs_.next_in = const_cast<std::uint8_t*>(data);
    zs_.avail_in = static_cast<uInt>(size);
    for (;;) {
      if (zs_.avail_out == 0) {
        const std::size_t used = zs_.total_out;
        grow(out, used);
        zs_.next_out = out.data() + used;
        zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, std::numeric_limits<uInt>::max()));
      }
      const int rc = deflate(&zs_, mode);
      if (rc == Z_STREAM_ERROR) return false;
      if (mode == Z_FINISH) {
        if (rc == Z_STREAM_END) return true;
        continue;
      }
      // Done when all input is taken and, for a flush, zlib had room left over.
      if (zs_.avail_in == 0 && zs_.avail_out > 0) return true;
    }
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

class IgzipStream {
 public:
  explicit IgzipStream(int level) : level_buf_(level_buffer_size(level)) {
    isal_deflate_init(&zs_);
    zs_.level = static_cast<std::uint32_t>(level);
    zs_.level_buf = level_buf_.empty() ? nullptr : level_buf_.data();
    zs_.level_buf_size = static_cast<std::uint32_t>(level_buf_.size());
  }
  IgzipStream(const IgzipStream&) = delete;
  IgzipStream& operator=(const IgzipStream&) = delete;
  bool ok() const { return true; }
  std::string error(const char* fallback) const {
    return rc_ == COMP_OK ? fallback : fmt::format("{} (igzip error {})", fallback, rc_);
  }
  std::size_t total_out() const { return zs_.total_out; }

  // Levels 1 and 2 keep the bytes but seldom find matches this far back; level 3 does.
  bool set_dictionary(const std::uint8_t* dict, std::size_t size) {
    rc_ = isal_deflate_set_dict(&zs_, const_cast<std::uint8_t*>(dict), static_cast<std::uint32_t>(size));
    return rc_ == COMP_OK;
  }

  bool feed(ByteBuffer& out, const std::uint8_t* data, std::size_t size, Flush flush) {
    zs_.next_in = const_cast<std::uint8_t*>(data);
    zs_.avail_in = static_cast<std::uint32_t>(size);
    zs_.flush = flush == Flush::sync ? SYNC_FLUSH : NO_FLUSH;
    zs_.end_of_stream = flush == Flush::finish ? 1 : 0;
    for (;;) {
      if (zs_.avail_out == 0) {
        const std::size_t used = zs_.total_out;
        grow(out, used);
        zs_.next_out = out.data() + used;
        zs_.avail_out = static_cast<std::uint32_t>(out.size() - used);
      }
      const auto in_before = zs_.avail_in;
      const auto out_before = zs_.total_out;
      const auto state_before = zs_.internal_state.state;
      rc_ = isal_deflate(&zs_);
      if (rc_ != COMP_OK) return false;
      if (zs_.avail_in > 0 || zs_.avail_out == 0) continue;
      // A call that takes nothing, writes nothing and moves on to no other state would be
      // repeated forever.
      if (zs_.avail_in == in_before && zs_.total_out == out_before && zs_.internal_state.state == state_before)
        return false;
      // With room left, igzip has written all it will for this call; a flush or the end is
      // complete once the stream is back at a block boundary or at its end.
      if (flush == Flush::none) return true;
      const auto state = zs_.internal_state.state;
      if (flush == Flush::finish ? state == ZSTATE_END : state == ZSTATE_NEW_HDR) return true;
    }
  }

 private:
  static std::size_t level_buffer_size(int level) {
    switch (level) {
      case 1:
        return ISAL_DEF_LVL1_DEFAULT;
      case 2:
        return ISAL_DEF_LVL2_DEFAULT;
      case 3:
        return ISAL_DEF_LVL3_DEFAULT;
      default:
        return 0;
    }
  }

  std::vector<std::uint8_t> level_buf_;
  isal_zstream zs_{};
  int rc_ = COMP_OK;
};

// The filter of row y, chosen from the row and the one above it alone, so that any band can
// recompute the rows before it.
int row_filter(const RgbaImage& image, const PngOptions& options, std::uint32_t y) {
  const int fixed = fixed_filter(options.filter);
  if (fixed >= 0) return fixed;
  return choose_filter(options.filter, image.row(y), y > 0 ? image.row(y - 1) : nullptr, image.stride());
}

// Row y as the stream holds it: the filter type byte, then the filtered bytes.
void filtered_line(const RgbaImage& image, int type, std::uint32_t y, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(type);
  filter_row(type, image.row(y), y > 0 ? image.row(y - 1) : nullptr, image.stride(), out + 1);
}

constexpr std::size_t kWindow = 32768;

// How many rows before first_row cover one deflate window.
std::uint32_t window_rows(const RgbaImage& image, std::uint32_t first_row) {
  const std::size_t n = image.stride() + 1;
  return static_cast<std::uint32_t>(std::min<std::size_t>(first_row, (kWindow + n - 1) / n));
}

// Rows [first, first + rows) as the stream holds them, one after another from `out` on.
void filter_rows(const RgbaImage& image, const PngOptions& options, std::uint32_t first, std::uint32_t rows,
                 std::uint8_t* out) {
  const std::size_t n = image.stride() + 1;
  for (std::uint32_t r = 0; r < rows; ++r)
    filtered_line(image, row_filter(image, options, first + r), first + r, out + r * n);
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
