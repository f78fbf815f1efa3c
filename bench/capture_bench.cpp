// Capture pipeline timings on the current X display, with scrot writing the same screen as
// the yardstick. scripts/bench sets up the screen (two monitors, text-heavy windows).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/process.hpp"
#include "platform/x11/x11_capture.hpp"
#include "screenshot/screenshot.hpp"
#include "screenshot/thumbnail.hpp"

namespace {

using namespace vandrel;
namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/vandrel-bench-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return fs::path(made ? made : "/tmp");
  }();
  return dir;
}

// CPU seconds (user + system) of this process or of its waited-for children: on a busy
// machine wall time mostly measures the neighbours, CPU time still measures the work.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// Records this process's CPU per iteration (all threads) when it goes out of scope.
class CpuCounter {
 public:
  explicit CpuCounter(benchmark::State& state) : state_(state), start_(cpu_seconds(RUSAGE_SELF)) {}
  ~CpuCounter() {
    if (state_.iterations() > 0)
      state_.counters["cpu_ms"] = (cpu_seconds(RUSAGE_SELF) - start_) * 1e3 / double(state_.iterations());
  }

 private:
  benchmark::State& state_;
  double start_;
};

std::vector<screenshot::PlacedImage> capture_each() {
  std::vector<screenshot::PlacedImage> out;
  auto session = platform::X11Session::open();
  if (!session) return out;
  auto monitors = session->monitors();
  if (!monitors) return out;
  for (const auto& m : *monitors)
    if (auto img = session->capture(m)) out.push_back({m.x, m.y, std::move(*img)});
  return out;
}

const image::RgbaImage& composed() {
  static const image::RgbaImage image = [] {
    auto img = screenshot::compose_displays(capture_each());
    return img ? std::move(*img) : image::RgbaImage{};
  }();
  return image;
}

void BM_Scrot(benchmark::State& state) {
  const fs::path out = scratch() / "scrot.png";
  const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    auto child = platform::spawn("scrot", {"-o", "-z", out.string()}, platform::ChildStdio::null);
    if (!child || !child->wait()) {
      state.SkipWithError("scrot did not run");
      return;
    }
  }
  std::error_code ec;
  state.counters["png_bytes"] = static_cast<double>(fs::file_size(out, ec));
  state.counters["cpu_ms"] = (cpu_seconds(RUSAGE_CHILDREN) - cpu0) * 1e3 / double(state.iterations());
}

void BM_CaptureDisplays(benchmark::State& state) {
  std::size_t displays = 0;
  CpuCounter cpu(state);
  for (auto _ : state) {
    auto d = capture_each();
    displays = d.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["displays"] = static_cast<double>(displays);
}

// The capture stage as the program runs it: every monitor composed, on a connection kept
// across captures.
void BM_CaptureImage(benchmark::State& state) {
  const screenshot::CaptureOptions options{.link = std::make_shared<screenshot::CaptureSlot>()};
  CpuCounter cpu(state);
  for (auto _ : state) {
    auto image = screenshot::capture_image(options);
    if (!image) {
      state.SkipWithError(image.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(image);
  }
}

void BM_Compose(benchmark::State& state) {
  const auto displays = capture_each();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = displays;  // compose consumes its input
    state.ResumeTiming();
    auto img = screenshot::compose_displays(std::move(copy));
    benchmark::DoNotOptimize(img);
  }
}

void BM_PngEncode(benchmark::State& state) {
  const image::PngOptions options{.level = static_cast<int>(state.range(0)),
                                     .filter = static_cast<image::PngFilter>(state.range(1)),
                                     .threads = 0,
                                     .deflater = static_cast<image::PngDeflater>(state.range(2))};
  std::size_t bytes = 0;
  CpuCounter cpu(state);
  for (auto _ : state) {
    auto png = image::encode_png(composed(), options);
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

void BM_Thumbnail(benchmark::State& state) {
  CpuCounter cpu(state);
  for (auto _ : state) {
    auto t = screenshot::make_thumbnail(composed());
    benchmark::DoNotOptimize(t);
  }
}

// What an automatic capture does locally: capture_screen's work plus the thumbnail file.
void BM_Pipeline(benchmark::State& state) {
  std::size_t bytes = 0;
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    auto c = screenshot::capture();
    if (!c) {
      state.SkipWithError(c.error().text().c_str());
      return;
    }
    auto thumb = screenshot::save_thumbnail(scratch(), c->image, "bench");
    bytes = c->png.size();
    benchmark::DoNotOptimize(thumb);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.counters["cpu_ms"] = (cpu_seconds(RUSAGE_SELF) - cpu0) * 1e3 / double(state.iterations());
}

BENCHMARK(BM_Scrot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CaptureDisplays)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compose)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngEncode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"level", "filter", "deflater"})
    // filter: 0 none, 1 sub, 2 up, 3 paeth, 4 fast, 5 adaptive; deflater: 0 zlib, 1 igzip, 2 runs
    ->Args({1, 0, 0})
    ->Args({3, 0, 0})
    ->Args({3, 4, 0})
    ->Args({4, 0, 0})
    ->Args({4, 4, 0})
    ->Args({5, 2, 0})
    ->Args({5, 2, 2})
    ->Args({5, 5, 2})
    ->Args({6, 0, 0})
    ->Args({6, 5, 0})
    ->Args({1, 2, 1})
    ->Args({3, 2, 1})
    ->Args({3, 3, 1});
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
