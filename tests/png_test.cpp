#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <span>

#include "image/png_encode.hpp"

namespace vandrel::image {
namespace {

RgbaImage spng_decode(std::span<const std::uint8_t> png, int* error) {
  RgbaImage out;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  *error = spng_get_ihdr(ctx, &ihdr);
  if (*error == 0 && (ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || ihdr.bit_depth != 8)) *error = -1;
  size_t size = 0;
  if (*error == 0) *error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.pixels.resize(size);
  if (*error == 0) *error = spng_decode_image(ctx, out.pixels.data(), size, SPNG_FMT_RGBA8, 0);
  spng_ctx_free(ctx);
  return out;
}

RgbaImage blank(std::uint32_t w, std::uint32_t h) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(img.stride() * h);
  return img;
}

// Screen-like content: flat areas, text-like speckles, gradients and noise, so every filter
// gets chosen somewhere.
RgbaImage sample(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  RgbaImage img = blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + std::size_t{x} * 4;
      const unsigned zone = (x / 37 + y / 23) % 4;
      const unsigned r = rng();
      if (zone == 0) {
        p[0] = 30, p[1] = 60, p[2] = 90;
      } else if (zone == 1) {
        p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y),
        p[2] = static_cast<std::uint8_t>(x + y);
      } else if (zone == 2) {
        const bool ink = (r & 7) == 0;
        p[0] = p[1] = p[2] = ink ? 0 : 255;
      } else {
        p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(r >> 8),
        p[2] = static_cast<std::uint8_t>(r >> 16);
      }
      p[3] = static_cast<std::uint8_t>((r >> 24) | (zone == 3 ? 0 : 255));
    }
  return img;
}

// Noise does not deflate: the deflaters' output outgrows its first buffer and igzip falls
// back to stored blocks.
RgbaImage noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  RgbaImage img = blank(w, h);
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
  return img;
}

constexpr auto kIgzip = PngDeflater::igzip;
constexpr auto kZlib = PngDeflater::zlib;

TEST(PngEncode, RoundTripsThroughAnIndependentDecoder) {
  struct Case {
    std::uint32_t w, h;
    PngOptions options;
    bool noisy = false;
  } cases[] = {
      {3200, 1080, {}},
      {3200, 1080, {.level = 5, .filter = PngFilter::up, .threads = 0, .deflater = kZlib}},
      {3200, 1080, {.level = 1, .filter = PngFilter::fast, .threads = 0, .deflater = kZlib}},
      {1920, 1080, {.level = 6, .filter = PngFilter::adaptive, .threads = 3, .deflater = kZlib}},
      {777, 333, {.level = 9, .filter = PngFilter::paeth, .threads = 7, .deflater = kZlib}},
      {640, 480, {.level = 2, .filter = PngFilter::sub, .threads = 16, .deflater = kZlib}},
      {640, 480, {.level = 5, .filter = PngFilter::up, .threads = 1, .deflater = kZlib}},
      {1, 1, {.level = 5, .filter = PngFilter::up, .threads = 0, .deflater = kZlib}},
      {1, 5000, {.level = 4, .filter = PngFilter::adaptive, .threads = 8, .deflater = kZlib}},
      {5000, 1, {.level = 4, .filter = PngFilter::adaptive, .threads = 8, .deflater = kZlib}},
      {2048, 5, {.level = 3, .filter = PngFilter::fast, .threads = 8, .deflater = kZlib}},  // fewer rows than threads
      {1000, 700, {.level = 5, .filter = PngFilter::up, .threads = 4, .deflater = kZlib}, true},
      // The run deflater (the default): the same shapes, every filter, and noise, which
      // fills blocks with literals.
      {1920, 1080, {.level = 5, .filter = PngFilter::adaptive, .threads = 3}},
      {777, 333, {.level = 5, .filter = PngFilter::paeth, .threads = 7}},
      {640, 480, {.level = 5, .filter = PngFilter::sub, .threads = 16}},
      {640, 100, {.level = 5, .filter = PngFilter::none, .threads = 1}},
      {1, 1, {}},
      {1, 5000, {.level = 5, .filter = PngFilter::fast, .threads = 8}},
      {5000, 1, {.level = 5, .filter = PngFilter::up, .threads = 8}},
      {2048, 5, {.level = 5, .filter = PngFilter::fast, .threads = 8}},
      {1000, 700, {.level = 5, .filter = PngFilter::up, .threads = 4}, true},
      {4096, 1536, {.level = 5, .filter = PngFilter::up, .threads = 1}},  // 24 MiB: cut finer than 4 bands
      // igzip: 32 bands, each primed and flushed; a width off the vector width; one pixel;
      // one row; one-pixel rows in many bands; exactly one band (under 256 KiB); noise.
      {3200, 1080, {.level = 2, .filter = PngFilter::up, .threads = 0, .deflater = kIgzip}},
      {777, 333, {.level = 3, .filter = PngFilter::paeth, .threads = 7, .deflater = kIgzip}},
      {1, 1, {.level = 0, .filter = PngFilter::up, .threads = 0, .deflater = kIgzip}},
      {5000, 1, {.level = 1, .filter = PngFilter::adaptive, .threads = 8, .deflater = kIgzip}},
      {1, 5000, {.level = 2, .filter = PngFilter::fast, .threads = 8, .deflater = kIgzip}},
      {640, 100, {.level = 1, .filter = PngFilter::none, .threads = 1, .deflater = kIgzip}},
      {1000, 700, {.level = 2, .filter = PngFilter::up, .threads = 4, .deflater = kIgzip}, true},
      {1000, 700, {.level = 0, .filter = PngFilter::sub, .threads = 4, .deflater = kIgzip}, true},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " level " << c.options.level << " filter "
                                      << int(c.options.filter) << " threads " << c.options.threads << " deflater "
                                      << int(c.options.deflater) << (c.noisy ? " noise" : ""));
    const RgbaImage img = c.noisy ? noise(c.w, c.h, seed++) : sample(c.w, c.h, seed++);
    auto png = encode_png(img, c.options);
    ASSERT_TRUE(png) << png.error();
    int error = 0;
    const RgbaImage back = spng_decode(*png, &error);
    ASSERT_EQ(error, 0) << spng_strerror(error);
    ASSERT_EQ(back.width, c.w);
    ASSERT_EQ(back.height, c.h);
    ASSERT_TRUE(back.pixels == img.pixels);

    auto ours = decode_png(*png);
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_TRUE(ours->pixels == img.pixels);
  }
}

TEST(PngEncode, BandsJoinIntoOneValidZlibStream) {
  // A corrupt join (a final block too early, a wrong Adler-32) is what an independent strict
  // decoder rejects; flip one byte of the checksum to prove it does check.
  const RgbaImage img = sample(1024, 768, 99);
  auto png = encode_png(img, {.level = 4, .filter = PngFilter::fast, .threads = 8});
  ASSERT_TRUE(png);
  int error = 0;
  spng_decode(*png, &error);
  ASSERT_EQ(error, 0);
  auto broken = *png;
  broken[broken.size() - 12 - 4 - 1] ^= 0x01;  // last byte of the Adler-32, before the last IDAT's CRC
  // Fix that IDAT's CRC so only the zlib checksum is wrong.
  std::size_t pos = 8;
  std::size_t last_idat = 0;
  while (pos + 8 <= broken.size()) {
    const std::uint32_t len = std::uint32_t{broken[pos]} << 24 | std::uint32_t{broken[pos + 1]} << 16 |
                              std::uint32_t{broken[pos + 2]} << 8 | broken[pos + 3];
    if (std::memcmp(&broken[pos + 4], "IDAT", 4) == 0) last_idat = pos;
    pos += 12 + len;
  }
  ASSERT_NE(last_idat, 0u);
  const std::uint32_t len = std::uint32_t{broken[last_idat]} << 24 | std::uint32_t{broken[last_idat + 1]} << 16 |
                            std::uint32_t{broken[last_idat + 2]} << 8 | broken[last_idat + 3];
  const uLong crc = crc32(0, &broken[last_idat + 4], len + 4);
  for (int k = 0; k < 4; ++k) broken[last_idat + 8 + len + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  spng_decode(broken, &error);
  EXPECT_NE(error, 0);
}

// Each band's deflater starts with the rows before the band as its dictionary, so cutting
// the image into bands for threads costs next to nothing in size. Rows here repeat a pair of
// random rows: a band that started with an empty window would have to spell the pair out
// again as literals, some 25 KB per band.
TEST(PngEncode, BandsSeeTheRowsBeforeThem) {
  RgbaImage img;
  img.width = 3200;
  img.height = 1080;
  img.pixels.resize(img.stride() * img.height);
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < 2 * img.stride(); ++i) img.pixels[i] = static_cast<std::uint8_t>(rng());
  for (std::uint32_t y = 2; y < img.height; ++y) std::memcpy(img.row(y), img.row(y % 2), img.stride());

  const struct {
    PngDeflater deflater;
    int level;
  } deflaters[] = {{PngDeflater::zlib, 5}, {PngDeflater::igzip, 3}, {PngDeflater::runs, 5}};
  for (const auto& d : deflaters) {
    SCOPED_TRACE(::testing::Message() << "deflater " << int(d.deflater) << " level " << d.level);
    auto one = encode_png(img, {.level = d.level, .filter = PngFilter::up, .threads = 1, .deflater = d.deflater});
    auto many = encode_png(img, {.level = d.level, .filter = PngFilter::up, .threads = 8, .deflater = d.deflater});
    ASSERT_TRUE(one && many);
    int error = 0;
    ASSERT_TRUE(spng_decode(*many, &error).pixels == img.pixels);
    ASSERT_EQ(error, 0);
    // 32 bands against 4; without the dictionaries the difference would be about 700 KB.
    EXPECT_LT(many->size(), one->size() + 16 * 1024) << many->size() << " against " << one->size();
  }
}

TEST(PngEncode, RefusesImpossibleImages) {
  RgbaImage empty;
  EXPECT_FALSE(encode_png(empty));
  RgbaImage short_buffer;
  short_buffer.width = 10;
  short_buffer.height = 10;
  short_buffer.pixels.resize(10);
  EXPECT_FALSE(encode_png(short_buffer));
}

TEST(PngEncode, RefusesLevelsOutsideTheDeflatersRange) {
  const RgbaImage img = sample(64, 64, 3);
  const struct {
    PngDeflater deflater;
    int level;
    bool valid;
  } cases[] = {{PngDeflater::zlib, 0, false}, {PngDeflater::zlib, 1, true},   {PngDeflater::zlib, 9, true},
               {PngDeflater::zlib, 10, false}, {PngDeflater::igzip, -1, false}, {PngDeflater::igzip, 0, true},
               {PngDeflater::igzip, 3, true},  {PngDeflater::igzip, 4, false}, {PngDeflater::runs, 0, false},
               {PngDeflater::runs, 1, true},   {PngDeflater::runs, 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "deflater " << int(c.deflater) << " level " << c.level);
    auto png = encode_png(img, {.level = c.level, .filter = PngFilter::up, .threads = 1, .deflater = c.deflater});
    ASSERT_EQ(bool(png), c.valid);
    if (!png) EXPECT_NE(png.error().text().find("invalid compression level"), std::string::npos) << png.error();
  }
}

TEST(PngDecode, GarbageFailsWithAMessage) {
  const std::vector<std::uint8_t> junk(100, 0x42);
  auto img = decode_png(junk);
  ASSERT_FALSE(img);
  EXPECT_FALSE(img.error().text().empty());
}

}  // namespace
}  // namespace vandrel::image
