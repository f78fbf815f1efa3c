#include <gtest/gtest.h>
#include <fmt/format.h>
#include <spng.h>

#include <array>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <thread>

#include "capture_fixture.hpp"
#include "core/log.hpp"
#include "platform/x11/x11_capture.hpp"
#include "screenshot/screenshot.hpp"

namespace vandrel::screenshot {
namespace {

using image::RgbaImage;
using testing::Painter;
using testing::Xvfb;

using testing::LogCapture;

// Decodes with libspng, independently of the program's own decoder.
RgbaImage spng_decode(std::span<const std::uint8_t> png) {
  RgbaImage out;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  EXPECT_EQ(ihdr.bit_depth, 8);
  size_t size = 0;
  spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.pixels.resize(size);
  EXPECT_EQ(spng_decode_image(ctx, out.pixels.data(), size, SPNG_FMT_RGBA8, 0), 0);
  spng_ctx_free(ctx);
  return out;
}

std::uint32_t rgb_at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.row(y) + std::size_t{x} * 4;
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}
std::uint8_t alpha_at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  return img.row(y)[std::size_t{x} * 4 + 3];
}

bool all_opaque(const RgbaImage& img) {
  for (std::size_t i = 3; i < img.pixels.size(); i += 4)
    if (img.pixels[i] != 255) return false;
  return true;
}

class CaptureOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = Xvfb::start("3200x1080");
    ASSERT_TRUE(xvfb) << "Xvfb did not start";
    painter = std::make_unique<Painter>(xvfb->display());
    ASSERT_TRUE(painter->ok());
  }
  CaptureOptions options(bool shm = true) const { return {.display = xvfb->display(), .use_shm = shm, .png = {}}; }

  std::unique_ptr<Xvfb> xvfb;
  std::unique_ptr<Painter> painter;
};

// Two monitors that leave part of the screen uncovered: the canvas spans both, each monitor's
// pixels land where it lies, and what no monitor covers is opaque black even though the
// screen itself is white there.
TEST_F(CaptureOnXvfb, TwoMonitorsComposeWithBlackGaps) {
  ASSERT_TRUE(xvfb->set_monitor("LEFT", 1600, 1080, 0, 0, "screen"));
  ASSERT_TRUE(xvfb->set_monitor("RIGHT", 1000, 500, 2200, 300));
  painter->fill(0, 0, 3200, 1080, 0xffffff);
  painter->fill(10, 20, 100, 50, 0xff0000);
  painter->fill(2200, 300, 30, 40, 0x00ff00);
  painter->fill(3150, 750, 50, 50, 0x0000ff);  // right monitor's bottom-right corner

  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shm" : "plain GetImage");
    auto png = capture_screen(options(shm));
    ASSERT_TRUE(png) << png.error();
    const RgbaImage img = spng_decode(*png);
    ASSERT_EQ(img.width, 3200u);
    ASSERT_EQ(img.height, 1080u);
    EXPECT_TRUE(all_opaque(img));
    EXPECT_EQ(rgb_at(img, 10, 20), 0xff0000u);
    EXPECT_EQ(rgb_at(img, 109, 69), 0xff0000u);
    EXPECT_EQ(rgb_at(img, 110, 69), 0xffffffu);
    EXPECT_EQ(rgb_at(img, 2200, 300), 0x00ff00u);
    EXPECT_EQ(rgb_at(img, 2229, 339), 0x00ff00u);
    EXPECT_EQ(rgb_at(img, 2230, 339), 0xffffffu);
    EXPECT_EQ(rgb_at(img, 3199, 799), 0x0000ffu);
    // Gaps: between the monitors, above and below the right one.
    for (auto [x, y] : {std::pair{1600u, 0u}, {2199u, 500u}, {2500u, 299u}, {3199u, 800u}, {2200u, 1079u}}) {
      EXPECT_EQ(rgb_at(img, x, y), 0u) << x << "," << y;
      EXPECT_EQ(alpha_at(img, x, y), 255) << x << "," << y;
    }
  }
}

TEST_F(CaptureOnXvfb, SideBySideMonitorsFillTheCanvas) {
  ASSERT_TRUE(xvfb->side_by_side());
  painter->fill(0, 0, 3200, 1080, 0x204060);
  painter->fill(1590, 500, 20, 20, 0xfedcba);
  auto png = capture_screen(options());
  ASSERT_TRUE(png) << png.error();
  const RgbaImage img = spng_decode(*png);
  ASSERT_EQ(img.width, 3200u);
  ASSERT_EQ(img.height, 1080u);
  EXPECT_EQ(rgb_at(img, 1599, 510), 0xfedcbau);
  EXPECT_EQ(rgb_at(img, 1600, 510), 0xfedcbau);
  std::size_t black = 0;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) black += rgb_at(img, x, y) == 0;
  EXPECT_EQ(black, 0u);
}

TEST_F(CaptureOnXvfb, MonitorPartlyOffTheScreenFailsAlone) {
  ASSERT_TRUE(xvfb->set_monitor("LEFT", 1600, 1080, 0, 0, "screen"));
  ASSERT_TRUE(xvfb->set_monitor("BEYOND", 800, 600, 3000, 100));
  painter->fill(0, 0, 1600, 1080, 0x336699);
  painter->fill(5, 6, 7, 8, 0xabcdef);
  LogCapture logs(testing::kScreenshotWarnings);
  auto png = capture_screen(options());
  ASSERT_TRUE(png) << png.error();
  const RgbaImage img = spng_decode(*png);
  // Only the left monitor survived: its image alone, unchanged.
  EXPECT_EQ(img.width, 1600u);
  EXPECT_EQ(img.height, 1080u);
  EXPECT_EQ(rgb_at(img, 5, 6), 0xabcdefu);
  EXPECT_EQ(rgb_at(img, 0, 0), 0x336699u);
  auto warnings = logs.containing("Failed to capture monitor at (3000, 100): ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("WARN  vandrel_lib::screenshot] "), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("BadMatch"), std::string::npos) << warnings[0];
}

TEST_F(CaptureOnXvfb, SingleMonitorIsItsOwnImageWhereverItLies) {
  ASSERT_TRUE(xvfb->set_monitor("ONLY", 1000, 500, 2200, 300, "screen"));
  painter->fill(0, 0, 3200, 1080, 0x111111);
  painter->fill(2200, 300, 1, 1, 0xff8800);
  painter->fill(3199, 799, 1, 1, 0x0088ff);
  auto png = capture_screen(options());
  ASSERT_TRUE(png) << png.error();
  const RgbaImage img = spng_decode(*png);
  ASSERT_EQ(img.width, 1000u);
  ASSERT_EQ(img.height, 500u);
  EXPECT_EQ(rgb_at(img, 0, 0), 0xff8800u);
  EXPECT_EQ(rgb_at(img, 999, 499), 0x0088ffu);
  EXPECT_EQ(rgb_at(img, 1, 1), 0x111111u);
  EXPECT_TRUE(all_opaque(img));
}

TEST_F(CaptureOnXvfb, AllMonitorsFailing) {
  ASSERT_TRUE(xvfb->set_monitor("BEYOND", 800, 600, 3000, 100, "screen"));
  LogCapture logs(testing::kScreenshotWarnings);
  auto png = capture_screen(options());
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().text(), "Failed to capture any monitor");
  EXPECT_EQ(logs.containing("Failed to capture monitor at (3000, 100): ").size(), 1u);
}

TEST_F(CaptureOnXvfb, ListsTheRandrMonitors) {
  ASSERT_TRUE(xvfb->side_by_side());
  auto session = platform::X11Session::open({.display = xvfb->display()});
  ASSERT_TRUE(session) << session.error();
  auto monitors = session->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  std::vector<std::string> names;
  for (const auto& m : *monitors) names.push_back(m.name + "@" + std::to_string(m.x) + "," + std::to_string(m.width));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"LEFT@0,1600", "RIGHT@1600,1600"}));
}

TEST_F(CaptureOnXvfb, ServerGoneMidSessionIsAnErrorNotAnExit) {
  auto session = platform::X11Session::open({.display = xvfb->display()});
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(session->read_root());
  painter.reset();
  xvfb.reset();  // the X server ends under the open connection
  for (bool first : {true, false}) {
    auto img = session->capture(0, 0, 100, 100);
    ASSERT_FALSE(img);
    EXPECT_NE(img.error().text().find("connection to the X server failed"), std::string::npos) << img.error() << first;
  }
  EXPECT_FALSE(session->monitors());
}

TEST_F(CaptureOnXvfb, OverlappingCapturesEachGetTheWholePicture) {
  ASSERT_TRUE(xvfb->side_by_side());
  painter->fill(3000, 1000, 10, 10, 0x445566);
  std::vector<Result<image::ByteBuffer>> results(4);
  {
    std::vector<std::jthread> threads;
    for (auto& r : results) threads.emplace_back([&r, this] { r = capture_screen(options()); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    const RgbaImage img = spng_decode(*r);
    EXPECT_EQ(img.width, 3200u);
    EXPECT_EQ(rgb_at(img, 3005, 1005), 0x445566u);
  }
}

// The one grab of the monitors' bounding box must give exactly what capturing each monitor
// and composing them gives: overlapping monitors, a gap between them, one inside another.
// What the capture makes of the monitors when each is grabbed alone and composed.
Result<RgbaImage> monitor_by_monitor(const CaptureOptions& options, std::size_t monitor_count) {
  auto session = platform::X11Session::open({.display = options.display, .use_shm = options.use_shm});
  if (!session) return fail(session.error());
  auto monitors = session->monitors();
  if (!monitors) return fail(monitors.error());
  if (monitors->size() != monitor_count) return fail(fmt::format("{} monitors listed", monitors->size()));
  std::vector<PlacedImage> each;
  for (const auto& m : *monitors) {
    auto img = session->capture(m);
    if (!img) return fail(img.error());
    each.push_back({m.x, m.y, std::move(*img)});
  }
  return compose_displays(std::move(each));
}

TEST_F(CaptureOnXvfb, OneGrabEqualsMonitorByMonitorComposition) {
  ASSERT_TRUE(xvfb->set_monitor("A", 1200, 700, 100, 50, "screen"));
  ASSERT_TRUE(xvfb->set_monitor("B", 900, 900, 1000, 150));  // overlaps A
  ASSERT_TRUE(xvfb->set_monitor("C", 600, 400, 2500, 600));  // apart: gaps around it
  ASSERT_TRUE(xvfb->set_monitor("D", 100, 100, 1100, 200));  // wholly inside B
  std::mt19937 rng(7);
  painter->fill(0, 0, 3200, 1080, 0x808080);
  for (int i = 0; i < 60; ++i)
    painter->fill(static_cast<int>(rng() % 3200), static_cast<int>(rng() % 1080), static_cast<int>(rng() % 400 + 1),
                  static_cast<int>(rng() % 300 + 1), rng() & 0xffffff);

  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shm" : "plain GetImage");
    auto expected = monitor_by_monitor(options(shm), 4);
    ASSERT_TRUE(expected) << expected.error();

    auto together = capture_image(options(shm));
    ASSERT_TRUE(together) << together.error();
    ASSERT_EQ(together->width, 3000u);   // x 100 .. 3100
    ASSERT_EQ(together->height, 1000u);  // y 50 .. 1050
    ASSERT_EQ(together->width, expected->width);
    ASSERT_EQ(together->height, expected->height);
    EXPECT_TRUE(together->pixels == expected->pixels);
    EXPECT_EQ(rgb_at(*together, 2399, 549), 0u);  // (2499, 599): the gap left of and above C
    EXPECT_EQ(alpha_at(*together, 2399, 549), 255);
    EXPECT_NE(rgb_at(*together, 2400, 550), 0u);  // C's first pixel is the grey screen
  }
}

// The thumbnail made while the capture encodes is the one the separate steps make, byte for
// byte, and the capture's PNG is unchanged by it: on a busy two-monitor screen, several times
// on one kept connection so the workers and the caller meet in different orders.
TEST_F(CaptureOnXvfb, ThumbnailMadeAlongsideEqualsTheSeparateSteps) {
  ASSERT_TRUE(xvfb->set_monitor("A", 1600, 1080, 0, 0, "screen"));
  ASSERT_TRUE(xvfb->set_monitor("B", 1200, 900, 2000, 100));
  std::mt19937 rng(5);
  auto opts = options();
  opts.link = std::make_shared<CaptureSlot>();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 40; ++i)
      painter->fill(static_cast<int>(rng() % 3200), static_cast<int>(rng() % 1080), static_cast<int>(rng() % 500 + 1),
                    static_cast<int>(rng() % 300 + 1), rng() & 0xffffff);
    auto shot = capture_with_thumbnail(opts);
    ASSERT_TRUE(shot) << shot.error();
    ASSERT_TRUE(shot->thumbnail);
    ASSERT_TRUE(*shot->thumbnail) << shot->thumbnail->error();
    EXPECT_EQ(shot->image.width, 3200u);
    const RgbaImage decoded = spng_decode(shot->png);
    EXPECT_TRUE(decoded.pixels == shot->image.pixels);
    auto png = image::encode_png(shot->image);
    ASSERT_TRUE(png) << png.error();
    EXPECT_TRUE(*png == shot->png);
    auto thumb = encode_thumbnail(shot->image);
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_TRUE(*thumb == **shot->thumbnail);
    const RgbaImage small = spng_decode(**shot->thumbnail);
    EXPECT_EQ(small.width, 320u);
    EXPECT_EQ(small.height, 108u);
  }
}

// An image the encoder refuses fails the whole step as before, with no thumbnail made.
TEST(EncodeWithThumbnail, RefusedImageFailsWithTheEncodersText) {
  RgbaImage empty;
  auto none = encode_with_thumbnail(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Failed to encode PNG: image has no pixels");
  RgbaImage img;
  img.width = img.height = 4;
  img.pixels.resize(img.stride() * 4);
  auto bad = encode_with_thumbnail(img, {.level = 0});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("Failed to encode PNG: invalid compression level 0")) << bad.error();
}

// Layouts whose monitors cover all of their bounding box but for a sliver, or cover it all:
// a one-row or one-column gap must still come out black, and a full cover must keep every
// pixel of the screen.
TEST_F(CaptureOnXvfb, OneGrabKeepsThinGapsAndFullCovers) {
  struct Layout {
    const char* name;
    std::array<std::array<int, 4>, 3> monitors;  // w, h, x, y
    std::uint32_t black;                          // pixels no monitor covers
  };
  const Layout layouts[] = {
      {"last row short on the right", {{{1600, 1080, 0, 0}, {1600, 1079, 1600, 0}, {100, 100, 0, 0}}}, 1600},
      {"one column between", {{{1600, 1080, 0, 0}, {1599, 1080, 1601, 0}, {100, 100, 0, 0}}}, 1080},
      {"overlapping tiles", {{{1700, 600, 0, 0}, {1600, 600, 1600, 0}, {3200, 480, 0, 600}}}, 0},
  };
  painter->fill(0, 0, 3200, 1080, 0xffffff);
  std::mt19937 rng(11);
  for (int i = 0; i < 40; ++i)
    painter->fill(static_cast<int>(rng() % 3200), static_cast<int>(rng() % 1080), static_cast<int>(rng() % 300 + 1),
                  static_cast<int>(rng() % 200 + 1), (rng() & 0xfefefe) | 0x010101);  // never black
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const char* names[] = {"A", "B", "C"};
    if (&layout != &layouts[0])
      for (const char* name : names) ASSERT_TRUE(xvfb->delete_monitor(name));
    for (int k = 0; k < 3; ++k) {
      const auto& m = layout.monitors[k];
      ASSERT_TRUE(xvfb->set_monitor(names[k], m[0], m[1], m[2], m[3], k == 0 ? "screen" : "none"));
    }
    auto expected = monitor_by_monitor(options(), 3);
    ASSERT_TRUE(expected) << expected.error();
    auto together = capture_image(options());
    ASSERT_TRUE(together) << together.error();
    ASSERT_EQ(together->width, 3200u);
    ASSERT_EQ(together->height, 1080u);
    EXPECT_TRUE(together->pixels == expected->pixels);
    std::uint32_t black = 0;
    for (std::uint32_t y = 0; y < together->height; ++y)
      for (std::uint32_t x = 0; x < together->width; ++x) black += rgb_at(*together, x, y) == 0;
    EXPECT_EQ(black, layout.black);
  }
}

// A monitor off the screen sends the capture monitor by monitor: it fails alone, with its
// warning, and the two others are still composed together.
TEST_F(CaptureOnXvfb, MonitorOffTheScreenBetweenTwoOthersFailsAlone) {
  ASSERT_TRUE(xvfb->set_monitor("LEFT", 1000, 1080, 0, 0, "screen"));
  ASSERT_TRUE(xvfb->set_monitor("BEYOND", 800, 600, 3000, 100));
  ASSERT_TRUE(xvfb->set_monitor("RIGHT", 1000, 800, 2000, 100));
  painter->fill(0, 0, 3200, 1080, 0x224466);
  painter->fill(2999, 899, 1, 1, 0xff00ff);
  LogCapture logs(testing::kScreenshotWarnings);
  auto png = capture_screen(options());
  ASSERT_TRUE(png) << png.error();
  const RgbaImage img = spng_decode(*png);
  ASSERT_EQ(img.width, 3000u);
  ASSERT_EQ(img.height, 1080u);
  EXPECT_EQ(rgb_at(img, 2999, 899), 0xff00ffu);
  EXPECT_EQ(rgb_at(img, 1500, 500), 0u);   // between the two
  EXPECT_EQ(rgb_at(img, 2500, 50), 0u);    // above RIGHT
  EXPECT_EQ(rgb_at(img, 999, 1079), 0x224466u);
  EXPECT_EQ(logs.containing("Failed to capture monitor at (").size(), 1u);
  EXPECT_EQ(logs.containing("Failed to capture monitor at (3000, 100): ").size(), 1u);
}

// --- the connection kept between captures ---

constexpr const char* kPreflightWarning =
    "CGPreflightScreenCaptureAccess returned false \u2014 screenshot may only contain desktop wallpaper and app "
    "windows.";

// The options with a slot to keep their connection in.
CaptureOptions linked(CaptureOptions options, std::shared_ptr<CaptureSlot> slot) {
  options.link = std::move(slot);
  return options;
}

// Captures through one kept connection each equal a capture on a connection of its own, pixel
// for pixel, while the screen changes between them; the connection stays the same one.
TEST_F(CaptureOnXvfb, KeptConnectionCapturesEqualFreshOnes) {
  ASSERT_TRUE(xvfb->set_monitor("LEFT", 1600, 1080, 0, 0, "screen"));
  ASSERT_TRUE(xvfb->set_monitor("RIGHT", 1000, 500, 2200, 300));
  std::mt19937 rng(5);
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shm" : "plain GetImage");
    const auto slot = std::make_shared<CaptureSlot>();
    std::shared_ptr<platform::KeptCapture> first;
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      // New content on both monitors, so a grab that left a segment stale would show.
      painter->fill(static_cast<int>(rng() % 1400), static_cast<int>(rng() % 900), 200, 180, rng() & 0xffffff);
      painter->fill(2200 + static_cast<int>(rng() % 800), 300 + static_cast<int>(rng() % 300), 150, 150,
                    rng() & 0xffffff);
      auto kept = capture_image(linked(options(shm), slot));
      ASSERT_TRUE(kept) << kept.error();
      auto fresh = capture_image(options(shm));
      ASSERT_TRUE(fresh) << fresh.error();
      ASSERT_EQ(kept->width, 3200u);
      ASSERT_EQ(kept->height, 1080u);
      ASSERT_EQ(fresh->width, kept->width);
      ASSERT_EQ(fresh->height, kept->height);
      EXPECT_TRUE(kept->pixels == fresh->pixels);
      ASSERT_TRUE(slot->kept);
      if (round == 0) first = slot->kept;
      EXPECT_EQ(slot->kept, first);
    }
  }
}

// The X server ends and comes back on the same display. Back before the next capture: that
// capture works and reports nothing. Still away: it fails with exactly the error and the
// warning a capture on a connection of its own gives, and the one after the return works.
TEST_F(CaptureOnXvfb, KeptConnectionOutlivesAServerRestart) {
  // While this server is down, a parallel test's server could otherwise take its number.
  painter.reset();
  xvfb = Xvfb::start_apart("3200x1080");
  ASSERT_TRUE(xvfb) << "Xvfb did not start";
  const std::string display = xvfb->display();
  const CaptureOptions opts{.display = display, .use_shm = true, .png = {}};
  const auto take_down = [&] {
    painter.reset();
    xvfb.reset();
  };
  const auto bring_up = [&](std::uint32_t colour) {
    if (!xvfb) xvfb = Xvfb::start("3200x1080", display);
    if (!xvfb || xvfb->display() != display) return false;
    painter = std::make_unique<Painter>(display);
    if (!painter->ok() || !xvfb->side_by_side()) return false;
    painter->fill(0, 0, 3200, 1080, colour);
    return true;
  };
  ASSERT_TRUE(bring_up(0x102030));
  const auto slot = std::make_shared<CaptureSlot>();
  LogCapture logs(testing::kScreenshotWarnings);
  auto before = capture_image(linked(opts, slot));
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(rgb_at(*before, 3000, 1000), 0x102030u);
  const auto first = slot->kept;

  take_down();
  ASSERT_TRUE(bring_up(0x405060));
  auto restarted = capture_image(linked(opts, slot));
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(rgb_at(*restarted, 3000, 1000), 0x405060u);
  EXPECT_TRUE(logs.all().empty());
  EXPECT_TRUE(slot->kept);
  EXPECT_NE(slot->kept, first);

  take_down();
  auto fresh = capture_image(opts);
  ASSERT_FALSE(fresh);
  EXPECT_TRUE(fresh.error().text().starts_with("Failed to enumerate monitors: cannot open X display")) << fresh.error();
  auto kept = capture_image(linked(opts, slot));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text(), fresh.error().text());
  EXPECT_EQ(logs.containing(kPreflightWarning).size(), 2u);  // one for each capture
  EXPECT_EQ(logs.all().size(), 2u);
  EXPECT_FALSE(slot->kept);

  ASSERT_TRUE(bring_up(0x708090));
  auto back = capture_image(linked(opts, slot));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rgb_at(*back, 3000, 1000), 0x708090u);
  EXPECT_EQ(logs.all().size(), 2u);
}

// The monitors change between captures on one kept connection: each capture follows the
// layout of its moment, the same as a capture on a connection of its own, and a monitor off
// the screen still fails alone, with its warning, on every capture.
TEST_F(CaptureOnXvfb, KeptConnectionFollowsLayoutChanges) {
  ASSERT_TRUE(xvfb->side_by_side());
  std::mt19937 rng(3);
  painter->fill(0, 0, 3200, 1080, 0x335577);
  for (int i = 0; i < 30; ++i)
    painter->fill(static_cast<int>(rng() % 3200), static_cast<int>(rng() % 1080), static_cast<int>(rng() % 500 + 1),
                  static_cast<int>(rng() % 400 + 1), rng() & 0xffffff);
  const auto slot = std::make_shared<CaptureSlot>();
  auto wide = capture_image(linked(options(), slot));
  ASSERT_TRUE(wide) << wide.error();
  ASSERT_EQ(wide->width, 3200u);
  auto previous = slot->kept;

  struct Step {
    const char* name;
    std::function<bool()> change;
    std::uint32_t width, height;
  };
  const Step steps[] = {
      {"right monitor smaller",
       [&] { return xvfb->delete_monitor("RIGHT") && xvfb->set_monitor("RIGHT", 800, 600, 1600, 200); }, 2400, 1080},
      {"left monitor smaller",
       [&] { return xvfb->delete_monitor("LEFT") && xvfb->set_monitor("LEFT", 400, 300, 0, 0, "screen"); }, 2400, 800},
      {"a monitor off the screen", [&] { return xvfb->set_monitor("BEYOND", 800, 600, 3000, 100); }, 2400, 800},
      {"no change", [] { return true; }, 2400, 800},
  };
  LogCapture logs(testing::kScreenshotWarnings);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.change());
    auto kept = capture_image(linked(options(), slot));
    ASSERT_TRUE(kept) << kept.error();
    auto fresh = capture_image(options());
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(kept->width, step.width);
    EXPECT_EQ(kept->height, step.height);
    ASSERT_EQ(fresh->width, kept->width);
    ASSERT_EQ(fresh->height, kept->height);
    EXPECT_TRUE(kept->pixels == fresh->pixels);
    ASSERT_TRUE(slot->kept);
    if (&step == &steps[std::size(steps) - 1])
      EXPECT_EQ(slot->kept, previous);  // the same layout keeps the same connection
    else
      EXPECT_NE(slot->kept, previous);
    previous = slot->kept;
  }
  // Two steps with BEYOND, each captured kept and fresh.
  EXPECT_EQ(logs.containing("Failed to capture monitor at (3000, 100): ").size(), 4u);
  EXPECT_EQ(logs.all().size(), 4u);
}

// Threads capturing through one slot at once take turns on its connection; each gets the
// whole picture.
TEST_F(CaptureOnXvfb, CapturesSharingASlotTakeTurns) {
  ASSERT_TRUE(xvfb->side_by_side());
  painter->fill(0, 0, 3200, 1080, 0x203040);
  painter->fill(1500, 400, 300, 200, 0xa0b0c0);
  auto expected = capture_image(options());
  ASSERT_TRUE(expected) << expected.error();
  const auto slot = std::make_shared<CaptureSlot>();
  std::vector<std::vector<Result<RgbaImage>>> results(4);
  {
    std::vector<std::jthread> threads;
    for (auto& r : results)
      threads.emplace_back([&r, slot, this] {
        for (int i = 0; i < 3; ++i) r.push_back(capture_image(linked(options(), slot)));
      });
  }
  for (const auto& each : results)
    for (const auto& r : each) {
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(r->width, expected->width);
      EXPECT_TRUE(r->pixels == expected->pixels);
    }
  EXPECT_TRUE(slot->kept);
}

TEST(CaptureWithoutDisplay, AKeptSlotFailsAsACaptureOfItsOwn) {
  const CaptureOptions nowhere{.display = ":", .use_shm = true, .png = {}};
  LogCapture logs(testing::kScreenshotWarnings);
  auto fresh = capture_screen(nowhere);
  ASSERT_FALSE(fresh);
  const auto slot = std::make_shared<CaptureSlot>();
  for (int i = 0; i < 2; ++i) {
    auto kept = capture_screen(linked(nowhere, slot));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().text(), fresh.error().text());
    EXPECT_FALSE(slot->kept);
  }
  EXPECT_EQ(logs.containing(kPreflightWarning).size(), 3u);
  EXPECT_EQ(logs.all().size(), 3u);
}

TEST(CaptureWithoutDisplay, FailsToEnumerateAfterThePreflightWarning) {
  LogCapture logs(testing::kScreenshotWarnings);
  auto png = capture_screen({.display = ":", .use_shm = true, .png = {}});
  ASSERT_FALSE(png);
  EXPECT_TRUE(png.error().text().starts_with("Failed to enumerate monitors: ")) << png.error();
  auto warnings = logs.containing(
      "CGPreflightScreenCaptureAccess returned false \u2014 screenshot may only contain desktop wallpaper and app "
      "windows.");
  EXPECT_EQ(warnings.size(), 1u);
}

// --- composition, without a display ---

RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint32_t rgb, std::uint8_t a = 255) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(img.stride() * h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = static_cast<std::uint8_t>(rgb >> 16);
    img.pixels[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
    img.pixels[i + 2] = static_cast<std::uint8_t>(rgb);
    img.pixels[i + 3] = a;
  }
  return img;
}

TEST(ComposeDisplays, DisplayLeftOfTheOriginShiftsTheCanvas) {
  std::vector<PlacedImage> d;
  d.push_back({0, 0, solid(1920, 1080, 0xff0000)});
  d.push_back({-1280, 200, solid(1280, 720, 0x00ff00)});
  auto img = compose_displays(std::move(d));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width, 3200u);
  ASSERT_EQ(img->height, 1080u);
  EXPECT_EQ(rgb_at(*img, 1280, 0), 0xff0000u);
  EXPECT_EQ(rgb_at(*img, 3199, 1079), 0xff0000u);
  EXPECT_EQ(rgb_at(*img, 0, 200), 0x00ff00u);
  EXPECT_EQ(rgb_at(*img, 1279, 919), 0x00ff00u);
  for (std::uint32_t y : {0u, 199u, 920u, 1079u})
    for (std::uint32_t x : {0u, 640u, 1279u}) {
      EXPECT_EQ(rgb_at(*img, x, y), 0u) << x << "," << y;
      EXPECT_EQ(alpha_at(*img, x, y), 255);
    }
}

TEST(ComposeDisplays, LaterDisplayLiesOnTopAndBlendsSourceOver) {
  std::vector<PlacedImage> d;
  d.push_back({0, 0, solid(10, 10, 0xffffff)});
  d.push_back({5, 0, solid(10, 5, 0x0000ff)});
  d.push_back({0, 5, solid(4, 4, 0xff0000, 128)});  // half transparent over white
  auto img = compose_displays(std::move(d));
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 15u);
  ASSERT_EQ(img->height, 10u);
  EXPECT_EQ(rgb_at(*img, 4, 0), 0xffffffu);
  EXPECT_EQ(rgb_at(*img, 5, 0), 0x0000ffu);
  // 255*128/255 + 255*127/255 = 255 red; green and blue: 255*127/255 = 127
  EXPECT_EQ(rgb_at(*img, 1, 6), 0xff7f7fu);
  EXPECT_EQ(alpha_at(*img, 1, 6), 255);
  EXPECT_EQ(rgb_at(*img, 5, 5), 0xffffffu);  // below the second display: the first shows
  EXPECT_EQ(rgb_at(*img, 14, 9), 0u);        // uncovered corner
  EXPECT_EQ(alpha_at(*img, 14, 9), 255);
}

TEST(ComposeDisplays, OneDisplayIsReturnedUnchanged) {
  std::vector<PlacedImage> d;
  d.push_back({-500, 77, solid(3, 2, 0x123456, 10)});
  auto img = compose_displays(std::move(d));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 3u);
  EXPECT_EQ(img->height, 2u);
  EXPECT_EQ(rgb_at(*img, 2, 1), 0x123456u);
  EXPECT_EQ(alpha_at(*img, 2, 1), 10);
}

TEST(ComposeDisplays, FarApartDisplaysFailInsteadOfOverflowing) {
  std::vector<PlacedImage> d;
  d.push_back({-2147483647 - 1, 0, solid(2, 2, 0)});
  d.push_back({2147483647 - 1, 0, solid(2, 2, 0)});
  auto img = compose_displays(std::move(d));
  ASSERT_FALSE(img);
  EXPECT_NE(img.error().text().find("too large"), std::string::npos) << img.error();
}

}  // namespace
}  // namespace vandrel::screenshot
