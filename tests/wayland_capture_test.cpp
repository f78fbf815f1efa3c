// Capture through the screencopy protocol against real headless sway. ctest runs every test
// in a process of its own, so each test shares one compositor among its related checks.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spng.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/session.hpp"
#include "platform/wayland/output_pixels.hpp"
#include "platform/wayland/screencopy.hpp"
#include "screenshot/screenshot.hpp"
#include "support/wayland_session.hpp"
#include "support/temp_dir.hpp"

namespace vandrel::testing {
namespace {

constexpr std::uint32_t red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, yellow = 0xffff00;
// Not black, so that a gap left unpainted and an output's own pixels tell apart.
constexpr std::uint32_t wallpaper = 0x204060;
constexpr const char* kWallpaper = "#204060";

std::uint32_t rgb_at(const image::RgbaImage& img, int x, int y) {
  const std::uint8_t* p = img.row(static_cast<std::uint32_t>(y)) + std::size_t(x) * 4;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

Result<image::RgbaImage> decode_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return fail("no PNG at " + path);
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0)
    return fail("not a PNG: " + path);
  image::RgbaImage img;
  img.width = ihdr.width;
  img.height = ihdr.height;
  img.pixels.resize(size);
  if (spng_decode_image(ctx.get(), img.pixels.data(), size, SPNG_FMT_RGBA8, 0) != 0) return fail("cannot decode " + path);
  return img;
}

Result<image::RgbaImage> grim(const WaylandSession& s, std::vector<std::string> args = {}) {
  const std::string path = s.home() + "/grim.png";
  args.insert(args.begin(), "grim");
  args.push_back(path);
  auto r = s.run(args);
  if (!r) return fail(r.error());
  if (r->status != 0) return fail("grim failed with status " + std::to_string(r->status));
  return decode_png(path);
}

struct Probe {
  int x, y;
  std::uint32_t rgb;
  const char* what;
};

// Windows draw a moment after they map: a capture is retried until every probe shows.
template <class Capture>
Result<image::RgbaImage> capture_until(Capture&& capture, const std::vector<Probe>& probes) {
  Result<image::RgbaImage> last = fail("never captured");
  for (int attempt = 0; attempt < 100; ++attempt) {
    last = capture();
    if (last && std::all_of(probes.begin(), probes.end(), [&](const Probe& p) {
          return p.x < int(last->width) && p.y < int(last->height) && rgb_at(*last, p.x, p.y) == p.rgb;
        }))
      return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

void expect_probes(const image::RgbaImage& img, const std::vector<Probe>& probes) {
  for (const auto& p : probes) EXPECT_EQ(rgb_at(img, p.x, p.y), p.rgb) << p.what << " at " << p.x << "," << p.y;
}

// Every pixel of the rectangle is opaque black.
void expect_black(const image::RgbaImage& img, Rect r, const char* what) {
  std::size_t wrong = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      const std::uint8_t* p = img.row(std::uint32_t(y)) + std::size_t(x) * 4;
      wrong += p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255;
    }
  EXPECT_EQ(wrong, 0u) << what;
}

void expect_opaque(const image::RgbaImage& img) {
  std::size_t translucent = 0;
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) translucent += img.pixels[i] != 255;
  EXPECT_EQ(translucent, 0u);
}

// Pixels whose channels differ by more than `tolerance`.
std::size_t differing(const image::RgbaImage& a, const image::RgbaImage& b, int tolerance) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > tolerance) {
        ++n;
        break;
      }
  return n;
}

// sway's rectangle for the window of `pid`, if it has one.
std::optional<Rect> sway_rect(const WaylandSession& s, pid_t pid) {
  auto tree = s.run({"swaymsg", "-r", "-t", "get_tree"});
  if (!tree || tree->status != 0) return std::nullopt;
  std::function<std::optional<Rect>(const nlohmann::json&)> walk = [&](const nlohmann::json& n) -> std::optional<Rect> {
    if (n.value("pid", -1) == pid) {
      const auto& r = n["rect"];
      return Rect{r["x"], r["y"], r["width"], r["height"]};
    }
    for (const char* k : {"nodes", "floating_nodes"})
      if (n.contains(k))
        for (const auto& c : n[k])
          if (auto hit = walk(c)) return hit;
    return std::nullopt;
  };
  return walk(nlohmann::json::parse(tree->out));
}

// A window placed on a scaled output now and then takes the size of its first configure
// after it was placed: put it back until sway reports the place asked for.
Status settle(const WaylandSession& s, const TestWindow& w, Rect want) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (sway_rect(s, w.pid()) == want) return {};
    s.run({"swaymsg", fmt::format("[pid={}] resize set {} {}, move absolute position {} {}", w.pid(), want.width,
                                  want.height, want.x, want.y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("the window never settled at its place");
}

// The harness places a window with one command, which sway now and then drops when the
// window's first frame comes after it: a window that missed its place is shown anew.
Result<std::unique_ptr<TestWindow>> show(const WaylandSession& s, const WindowSpec& spec) {
  Result<std::unique_ptr<TestWindow>> w = fail("never shown");
  for (int attempt = 0; attempt < 3; ++attempt) {
    w = s.show_window(spec);
    if (w) break;
  }
  if (!w) return w;
  if (auto settled = settle(s, **w, spec.rect); !settled) return fail(settled.error());
  return w;
}

std::string socket_of(const WaylandSession& s) { return s.runtime_dir() + "/" + s.wayland_display(); }

Result<std::unique_ptr<WaylandSession>> start_sway(const WaylandOptions& options = {}) {
  auto s = WaylandSession::start(options);
  if (!s) return s;
  auto bg = (*s)->run({"swaymsg", "output", "*", "bg", kWallpaper, "solid_color"});
  if (!bg || bg->status != 0) return fail("swaymsg could not set the wallpaper");
  return s;
}

// The default desktop: 1280x720 at (0,0) and 800x600 at (1280,200); a black gap above the
// right output and under the left one.
TEST(ScreencopySway, BothWindowsAtTheirPlacesBlackWhereNoOutputIsAndTheSameAsGrim) {
  auto started = start_sway();
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  auto wl = show(s, {TestWindow::Kind::wayland, red, {100, 100, 300, 200}, "Red native", "vandrel.red"});
  ASSERT_TRUE(wl) << wl.error();
  auto x11 = show(s, {TestWindow::Kind::x11, green, {1400, 300, 200, 100}, "Green X", "vandrel.green"});
  ASSERT_TRUE(x11) << x11.error();

  auto offered = platform::screencopy_offered(socket_of(s));
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_TRUE(*offered);

  const std::vector<Probe> probes = {{100, 100, red, "native top-left"},      {399, 299, red, "native bottom-right"},
                                     {99, 150, wallpaper, "left of native"},  {400, 150, wallpaper, "right of native"},
                                     {1400, 300, green, "X11 top-left"},      {1599, 399, green, "X11 bottom-right"},
                                     {1600, 350, wallpaper, "right of X11"},  {1280, 200, wallpaper, "right output corner"},
                                     {2079, 799, wallpaper, "right output's last pixel"}};
  const auto capture = platform::make_screencopy_capture(socket_of(s));
  platform::CaptureNotes notes;
  auto img = capture_until([&] { return capture->capture(notes); }, probes);
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width, 2080u);
  ASSERT_EQ(img->height, 800u);
  EXPECT_TRUE(notes.failed.empty());
  expect_probes(*img, probes);
  expect_black(*img, {1280, 0, 800, 200}, "above the right output");
  expect_black(*img, {0, 720, 1280, 80}, "under the left output");
  expect_opaque(*img);

  // grim's picture of the same screen, pixel for pixel (grim leaves gaps transparent).
  auto reference = grim(s);
  ASSERT_TRUE(reference) << reference.error();
  ASSERT_EQ(reference->width, img->width);
  ASSERT_EQ(reference->height, img->height);
  auto again = capture->capture(notes);  // on the kept connection
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(differing(*again, *reference, 0), 0u);

  // The whole path, as the program builds it from the session's environment.
  {
    auto entered = s.enter();
    const auto session = platform::detect_session();
    EXPECT_EQ(session.server, platform::DisplayServer::wayland);
    EXPECT_EQ(session.desktop, platform::Desktop::wlroots);
    const auto backends = platform::build_backends(session);
    ASSERT_TRUE(backends.capture && backends.permission);
    EXPECT_TRUE(backends.permission->preflight());
    EXPECT_TRUE(backends.permission->request());
    auto through = screenshot::capture_image({.source = backends.capture});
    ASSERT_TRUE(through) << through.error();
    EXPECT_EQ(differing(*through, *img, 0), 0u);
    auto png = screenshot::capture({.source = backends.capture});
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->image.width, 2080u);
  }
}

TEST(ScreencopySway, ScaledAndTurnedOutputsLandAtTheirLogicalPlacesAndSizes) {
  // Left: 1600x1200 pixels at scale 2, 800x600 logical. Right: 800x600 turned by 90
  // degrees, 600x800 logical, at (800, 0).
  WaylandOptions options;
  options.sway_outputs = {{{0, 0, 1600, 1200}, 2.0}, {{800, 0, 800, 600}, 1.0}};
  auto started = start_sway(options);
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  auto turned = s.run({"swaymsg", "output", "HEADLESS-2", "transform", "90"});
  ASSERT_TRUE(turned && turned->status == 0);
  // X11 windows, which sway places reliably; the second off-centre on the turned output, so
  // that a turn the wrong way puts it elsewhere.
  auto left = show(s, {TestWindow::Kind::x11, red, {100, 100, 300, 200}, "Red X", "vandrel.red"});
  ASSERT_TRUE(left) << left.error();
  auto right = show(s, {TestWindow::Kind::x11, blue, {850, 500, 200, 250}, "Blue X", "vandrel.blue"});
  ASSERT_TRUE(right) << right.error();

  const std::vector<Probe> probes = {{101, 101, red, "red top-left"},         {398, 298, red, "red bottom-right"},
                                     {50, 50, wallpaper, "scaled output"},     {851, 501, blue, "blue top-left"},
                                     {1048, 748, blue, "blue bottom-right"},   {1300, 100, wallpaper, "turned output"},
                                     {1399, 799, wallpaper, "turned output's last pixel"},
                                     {860, 490, wallpaper, "above blue"},      {1060, 600, wallpaper, "right of blue"}};
  const auto capture = platform::make_screencopy_capture(socket_of(s));
  platform::CaptureNotes notes;
  auto img = capture_until([&] { return capture->capture(notes); }, probes);
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width, 1400u);
  ASSERT_EQ(img->height, 800u);
  expect_probes(*img, probes);
  expect_black(*img, {0, 600, 800, 200}, "under the scaled output");
  expect_opaque(*img);

  // grim at scale 1 filters the scaled output its own way: the two agree except at edges.
  auto reference = grim(s, {"-s", "1"});
  ASSERT_TRUE(reference) << reference.error();
  ASSERT_EQ(reference->width, img->width);
  ASSERT_EQ(reference->height, img->height);
  EXPECT_LT(differing(*img, *reference, 8), std::size_t{img->width} * img->height / 200);
}

TEST(ScreencopySway, CompositorHungOrKilledEndsTheCaptureWithAnError) {
  auto started = start_sway();
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  auto window = show(s, {TestWindow::Kind::x11, yellow, {100, 100, 200, 200}, "Yellow", "vandrel.yellow"});
  ASSERT_TRUE(window) << window.error();
  const auto capture = platform::make_screencopy_capture(socket_of(s));
  platform::CaptureNotes notes;
  ASSERT_TRUE(capture_until([&] { return capture->capture(notes); }, {{150, 150, yellow, "window"}}));

  // Hung: the bounded wait ends the capture; once it answers again, so do captures.
  ASSERT_EQ(kill(s.compositor_pid(), SIGSTOP), 0);
  auto hung = capture->capture(notes);
  ASSERT_EQ(kill(s.compositor_pid(), SIGCONT), 0);
  ASSERT_FALSE(hung);
  EXPECT_NE(hung.error().text().find("did not answer"), std::string::npos) << hung.error();
  auto back = capture->capture(notes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rgb_at(*back, 150, 150), yellow);

  // Killed during captures: the one running fails, the process goes on.
  std::atomic<int> captured{0};
  std::string error;
  std::thread worker([&] {
    for (int i = 0; i < 10000; ++i) {
      platform::CaptureNotes n;
      auto r = capture->capture(n);
      if (!r) {
        error = r.error().text();
        return;
      }
      ++captured;
    }
  });
  while (captured < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(s.kill_compositor());
  worker.join();
  EXPECT_FALSE(error.empty());

  // Killed between captures: each later one fails at once with the reason.
  for (int i = 0; i < 2; ++i) {
    auto after = capture->capture(notes);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().text().starts_with("Failed to enumerate monitors: ")) << after.error();
  }
  EXPECT_FALSE(platform::screencopy_offered(socket_of(s)));
  EXPECT_FALSE(platform::make_screencopy_permission(socket_of(s))->preflight());
}

// A Wayland server of our own that offers only shared memory, as a compositor without
// screencopy does.
class BareCompositor {
 public:
  explicit BareCompositor(const std::string& socket) : display_(wl_display_create()) {
    wl_display_init_shm(display_);
    ok_ = wl_display_add_socket(display_, socket.c_str()) == 0;
    loop_ = std::thread([this] {
      while (!stop_) wl_event_loop_dispatch(wl_display_get_event_loop(display_), 50), wl_display_flush_clients(display_);
    });
  }
  ~BareCompositor() {
    stop_ = true;
    loop_.join();
    wl_display_destroy(display_);
  }
  bool ok() const { return ok_; }

 private:
  wl_display* display_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

TEST(Screencopy, ACompositorWithoutTheProtocolOrNoneAtAllIsNotOffered) {
  testing::TempDir tmp("vandrel-bare");
  const auto dir = tmp.path();
  const std::string socket = (dir / "wayland-bare").string();
  {
    BareCompositor bare(socket);
    ASSERT_TRUE(bare.ok());
    auto offered = platform::screencopy_offered(socket);
    ASSERT_TRUE(offered) << offered.error();
    EXPECT_FALSE(*offered);
    EXPECT_FALSE(platform::make_screencopy_permission(socket)->request());
    platform::CaptureNotes notes;
    auto img = platform::make_screencopy_capture(socket)->capture(notes);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().text(), "Failed to enumerate monitors: the compositor does not offer screencopy");
  }
  // Nothing listens there any more.
  auto offered = platform::screencopy_offered(socket);
  ASSERT_FALSE(offered);
  EXPECT_NE(offered.error().text().find("cannot connect to the Wayland compositor at " + socket), std::string::npos)
      << offered.error();
  platform::CaptureNotes notes;
  auto img = platform::make_screencopy_capture(socket)->capture(notes);
  ASSERT_FALSE(img);
  EXPECT_TRUE(img.error().text().starts_with("Failed to enumerate monitors: cannot connect")) << img.error();
}


// The buffer kinds and orientations sway's software renderer never sends, checked against
// one another on a small picture with a different colour in every pixel.
struct TestBuffer {
  std::uint32_t width, height;
  std::vector<std::uint8_t> bytes;
};

// The picture (a w x h grid, pixel (x, y) coloured x*40, y*40, x+y) in the buffer layout of
// `format`, with alpha byte `alpha`.
TestBuffer buffer_of(std::uint32_t w, std::uint32_t h, platform::wayland::ShmFormat format, std::uint8_t alpha) {
  TestBuffer b{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  const bool bgr = format == platform::wayland::ShmFormat::xrgb8888 || format == platform::wayland::ShmFormat::argb8888;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &b.bytes[(std::size_t(y) * w + x) * 4];
      const std::uint8_t r = std::uint8_t(x * 40), g = std::uint8_t(y * 40), bl = std::uint8_t(x + y);
      p[0] = bgr ? bl : r;
      p[1] = g;
      p[2] = bgr ? r : bl;
      p[3] = alpha;
    }
  return b;
}

image::RgbaImage composed(const TestBuffer& b, platform::wayland::ShmFormat format, std::int32_t transform, bool y_invert,
                          std::int32_t lw, std::int32_t lh) {
  platform::wayland::PlacedFrame f{{0, 0, lw, lh},
                                   {b.bytes.data(), b.width, b.height, b.width * 4, std::uint32_t(format), y_invert, transform}};
  auto img = platform::wayland::compose_frames({f});
  EXPECT_TRUE(img) << img.error();
  return img ? std::move(*img) : image::RgbaImage{};
}

TEST(ScreencopyPixels, FormatsTurnsAndFlipsAgreeWithOneAnother) {
  using platform::wayland::ShmFormat;
  const auto plain = composed(buffer_of(5, 3, ShmFormat::xrgb8888, 0), ShmFormat::xrgb8888, 0, false, 5, 3);
  ASSERT_EQ(plain.width, 5u);
  EXPECT_EQ(rgb_at(plain, 4, 2), (160u << 16) | (80u << 8) | 6u);
  expect_opaque(plain);
  for (auto format : {ShmFormat::argb8888, ShmFormat::xbgr8888, ShmFormat::abgr8888}) {
    const auto other = composed(buffer_of(5, 3, format, 77), format, 0, false, 5, 3);
    EXPECT_EQ(other.pixels, plain.pixels) << std::uint32_t(format);
  }
  // wl_output transforms: 1-3 turn by 90, 180, 270 degrees, 4-7 are 0-3 mirrored.
  const auto b = buffer_of(5, 3, ShmFormat::xrgb8888, 255);
  const auto at = [&](std::int32_t t, bool inverted) {
    const bool side = t % 2 == 1;
    return composed(b, ShmFormat::xrgb8888, t, inverted, side ? 3 : 5, side ? 5 : 3).pixels;
  };
  EXPECT_EQ(at(2, true), at(4, false)) << "upside-down rows turned by 180 degrees are a mirror image";
  EXPECT_EQ(at(0, true), at(6, false));
  EXPECT_EQ(at(1, true), at(5, false));
  EXPECT_EQ(at(3, true), at(7, false));
  EXPECT_NE(at(1, false), at(3, false));
  // Turning by 90 and then by 270 gives the picture back.
  const auto turned = composed(b, ShmFormat::xrgb8888, 1, false, 3, 5);
  TestBuffer back{3, 5, {}};
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) {
      const std::uint8_t* p = turned.row(y) + x * 4;
      back.bytes.insert(back.bytes.end(), {p[2], p[1], p[0], 255});
    }
  EXPECT_EQ(composed(back, ShmFormat::xrgb8888, 3, false, 5, 3).pixels, plain.pixels);
}

TEST(ScreencopyPixels, AScaledOutputAveragesTheBufferPixelsOfEachLogicalPixel) {
  using platform::wayland::ShmFormat;
  const auto b = buffer_of(4, 2, ShmFormat::xbgr8888, 255);
  const auto half = composed(b, ShmFormat::xbgr8888, 0, false, 2, 1);
  ASSERT_EQ(half.width, 2u);
  // Logical (1, 0) covers buffer x 2-3, y 0-1: red (80+120)/2, green (0+40)/2, blue (2+3+3+4)/4.
  EXPECT_EQ(rgb_at(half, 1, 0), (100u << 16) | (20u << 8) | 3u);
}

}  // namespace
}  // namespace vandrel::testing
