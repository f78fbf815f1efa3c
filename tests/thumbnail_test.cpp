#include "screenshot/thumbnail.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "screenshot/screenshot.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::screenshot {
namespace {

using image::RgbaImage;

RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(img.stride() * h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = v;
    img.pixels[i + 3] = 255;
  }
  return img;
}

void set_pixel(RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint8_t v) {
  std::uint8_t* p = img.row(y) + std::size_t{x} * 4;
  p[0] = p[1] = p[2] = v;
}

TEST(ThumbnailSize, FitsWithin320By180KeepingTheAspectRatio) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {
      {1920, 1080, 320, 180}, {2880, 1800, 288, 180}, {3840, 1080, 320, 90}, {1000, 1000, 180, 180},
      {100, 50, 320, 160},    {3200, 1080, 320, 108}, {1, 10000, 1, 180},    {10000, 1, 320, 1},
      {321, 181, 319, 180},   {1601, 1080, 267, 180},
  };
  for (const auto& c : cases) {
    auto [w, h] = thumbnail_size(c.w, c.h);
    EXPECT_EQ(w, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.th) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, AlternatingColumnsAverageToUniformGrey) {
  RgbaImage src = filled(1920, 1080, 0);
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (std::uint32_t x = 1; x < src.width; x += 2) set_pixel(src, x, y, 255);
  const RgbaImage t = make_thumbnail(src);
  ASSERT_EQ(t.width, 320u);
  ASSERT_EQ(t.height, 180u);
  // Each 6 x 6 block holds three white and three black columns: 127.5, rounded up.
  for (std::size_t i = 0; i < t.pixels.size(); i += 4) {
    ASSERT_EQ(t.pixels[i], 128) << "pixel " << i / 4;
    ASSERT_EQ(t.pixels[i + 3], 255);
  }
}

TEST(Thumbnail, OneWhitePixelLightsExactlyOneThumbnailPixel) {
  struct Case {
    std::uint32_t w, h, x, y, tx, ty;
  } cases[] = {
      {1920, 1080, 1000, 500, 166, 83},  // 6 x 6 blocks
      {3200, 1080, 3199, 1079, 319, 107},
      {2880, 1800, 9, 0, 0, 0},  // blocks of 10
      {2880, 1800, 10, 10, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y);
    RgbaImage src = filled(c.w, c.h, 0);
    set_pixel(src, c.x, c.y, 255);
    const RgbaImage t = make_thumbnail(src);
    std::size_t lit = 0;
    for (std::uint32_t y = 0; y < t.height; ++y)
      for (std::uint32_t x = 0; x < t.width; ++x)
        if (t.row(y)[std::size_t{x} * 4] != 0) {
          ++lit;
          EXPECT_EQ(x, c.tx);
          EXPECT_EQ(y, c.ty);
        }
    EXPECT_EQ(lit, 1u);
  }
}

TEST(Thumbnail, EnlargesASmallImageByRepeatingPixels) {
  RgbaImage src = filled(100, 50, 10);
  set_pixel(src, 99, 49, 200);
  const RgbaImage t = make_thumbnail(src);
  ASSERT_EQ(t.width, 320u);
  ASSERT_EQ(t.height, 160u);
  EXPECT_EQ(t.row(0)[0], 10);
  EXPECT_EQ(t.row(159)[319 * 4], 200);
}

class ThumbnailFile : public ::testing::Test {
 protected:
  void SetUp() override {
  }
  testing::TempDir tmp_{"vandrel-thumb"};
  const std::filesystem::path dir = tmp_.path();
};

TEST_F(ThumbnailFile, WrittenPrivateFromPngBytesAndReplacedOnTheSameId) {
  auto png = image::encode_png(filled(1920, 1080, 90));
  ASSERT_TRUE(png);
  auto path = save_thumbnail(dir, std::span<const std::uint8_t>(*png), "abc");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir / "thumbnails" / "abc.png");
  struct stat st {};
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ifstream in(*path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto thumb = image::decode_png(bytes);
  ASSERT_TRUE(thumb) << thumb.error();
  EXPECT_EQ(thumb->width, 320u);
  EXPECT_EQ(thumb->height, 180u);
  EXPECT_EQ(thumb->pixels[0], 90);

  chmod(path->c_str(), 0644);
  auto again = save_thumbnail(dir, filled(100, 100, 7), "abc");
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file holds exactly the sampled thumbnail, whatever its shape: the desktop's, an odd
// width, one row, an enlarged tiny source. Noisy sources make the deflater emit every kind of
// block; a damaged stream or a wrong row would not decode to these pixels.
TEST_F(ThumbnailFile, HoldsExactlyTheSampledPixels) {
  const struct {
    std::uint32_t w, h;
  } cases[] = {{3200, 1080}, {1999, 1001}, {10000, 1}, {7, 3}};
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    RgbaImage source = filled(c.w, c.h, 200);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x)
        if ((x / 50 + y / 30) % 3 == 0) set_pixel(source, x, y, static_cast<std::uint8_t>(rng()));
    auto path = save_thumbnail(dir, source, "exact");
    ASSERT_TRUE(path) << path.error();
    std::ifstream in(*path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto thumb = image::decode_png(bytes);
    ASSERT_TRUE(thumb) << thumb.error();
    const RgbaImage expected = make_thumbnail(source);
    ASSERT_EQ(thumb->width, expected.width);
    ASSERT_EQ(thumb->height, expected.height);
    EXPECT_TRUE(thumb->pixels == expected.pixels);
    EXPECT_TRUE(make_thumbnail(source, false).pixels == expected.pixels);  // on one thread alone
  }
}

TEST_F(ThumbnailFile, UndecodableBytesFailWithTheDecodeError) {
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  auto path = save_thumbnail(dir, std::span<const std::uint8_t>(junk), "x");
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().text().starts_with("Failed to decode image: ")) << path.error();
  EXPECT_GT(path.error().text().size(), std::string("Failed to decode image: ").size());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "thumbnails"));  // made before decoding
}

// A thumbnail made beforehand is written as save_thumbnail of the pixels would write it, and
// one that failed fails with its own text once the folder is there.
TEST_F(ThumbnailFile, MadeBeforehandIsWrittenOrFailsAsMadeHere) {
  const RgbaImage source = filled(1999, 1001, 33);
  auto direct = save_thumbnail(dir, source, "direct");
  ASSERT_TRUE(direct) << direct.error();
  auto made = save_thumbnail(dir, encode_thumbnail(source, false), "made");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, dir / "thumbnails" / "made.png");
  struct stat st {};
  ASSERT_EQ(stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto bytes = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(bytes(*made), bytes(*direct));

  std::filesystem::remove_all(dir / "thumbnails");
  auto failed = save_thumbnail(dir, Result<image::ByteBuffer>(fail("Failed to save thumbnail: x")), "f");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Failed to save thumbnail: x");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "thumbnails"));  // made first, as before
  EXPECT_FALSE(std::filesystem::exists(dir / "thumbnails" / "f.png"));

  std::filesystem::remove_all(dir / "thumbnails");
  std::ofstream(dir / "thumbnails") << "a file in the way";
  auto blocked = save_thumbnail(dir, encode_thumbnail(source), "b");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST_F(ThumbnailFile, FolderThatCannotBeMadeGivesTheSystemErrorAlone) {
  std::ofstream(dir / "thumbnails") << "a file in the way";
  auto path = save_thumbnail(dir, filled(10, 10, 0), "x");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(), std::make_error_code(std::errc::not_a_directory).message());
}

}  // namespace
}  // namespace vandrel::screenshot
