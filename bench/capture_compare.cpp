// Our capture pipeline against scrot on the same screen, run in turn (scrot, ours, scrot,
// ours...) so that a change in the machine's load hits both sides alike. Prints the medians
// of each stage, of the whole pipeline's wall and CPU time and of the PNG size, each next to
// scrot's, with their ratios. scripts/bench sets up the screen.
//   capture_compare [ROUNDS]
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "screenshot/screenshot.hpp"

namespace {

using namespace vandrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU milliseconds (user + system) of this process, all threads, or of its waited-for children.
double cpu_ms(int who) {
  rusage u{};
  getrusage(who, &u);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Samples {
  std::vector<double> wall, cpu, bytes;
};

Result<double> run_scrot(const fs::path& out, Samples& s) {
  const double cpu0 = cpu_ms(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  auto child = platform::spawn("scrot", {"-o", "-z", out.string()}, platform::ChildStdio::null);
  if (!child) return fail("scrot did not start: " + child.error());
  if (auto st = child->wait(); !st || !st->success()) return fail("scrot failed");
  s.wall.push_back(ms_since(t0));
  s.cpu.push_back(cpu_ms(RUSAGE_CHILDREN) - cpu0);
  std::error_code ec;
  s.bytes.push_back(double(fs::file_size(out, ec)));
  return s.wall.back();
}

// What a capture does on this machine before the upload: the grab with its composition,
// the PNG with the thumbnail's made alongside, and the thumbnail file. The X connection is kept
// across rounds, as the program keeps it across its captures.
struct Stages {
  std::vector<double> capture, encode, thumbnail;
};

Status run_ours(const fs::path& dir, const screenshot::CaptureOptions& options, Samples& s, Stages& st) {
  const double cpu0 = cpu_ms(RUSAGE_SELF);
  const auto t0 = Clock::now();
  auto image = screenshot::capture_image(options);
  if (!image) return fail(image.error());
  const auto t1 = Clock::now();
  auto shot = screenshot::encode_with_thumbnail(std::move(*image));
  if (!shot) return fail(shot.error());
  shot->image = {};
  const auto t2 = Clock::now();
  auto thumb = screenshot::save_thumbnail(dir, *shot->thumbnail, "bench");
  if (!thumb) return fail(thumb.error());
  s.wall.push_back(ms_since(t0));
  s.cpu.push_back(cpu_ms(RUSAGE_SELF) - cpu0);
  s.bytes.push_back(double(shot->png.size()));
  st.capture.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  st.encode.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  st.thumbnail.push_back(ms_since(t2));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char tmpl[] = "/tmp/vandrel-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  Samples scrot, ours;
  Stages stages;
  // One untimed round each: the first capture starts the worker pool and opens the kept
  // connection, the first scrot loads its libraries.
  const screenshot::CaptureOptions options{.link = std::make_shared<screenshot::CaptureSlot>()};
  Samples warm_s, warm_o;
  Stages warm_st;
  if (auto r = run_scrot(dir / "scrot.png", warm_s); !r) return fmt::print(stderr, "{}\n", r.error()), 1;
  if (auto r = run_ours(dir, options, warm_o, warm_st); !r) return fmt::print(stderr, "{}\n", r.error()), 1;
  for (int i = 0; i < rounds; ++i) {
    if (auto r = run_scrot(dir / "scrot.png", scrot); !r) return fmt::print(stderr, "{}\n", r.error()), 1;
    if (auto r = run_ours(dir, options, ours, stages); !r) return fmt::print(stderr, "{}\n", r.error()), 1;
  }
  fs::remove_all(dir);

  const double wall = median(ours.wall), s_wall = median(scrot.wall);
  const double cpu = median(ours.cpu), s_cpu = median(scrot.cpu);
  const double size = median(ours.bytes), s_size = median(scrot.bytes);
  fmt::print("capture pipeline against scrot -z: {} rounds in turn, medians\n", rounds);
  fmt::print("  stage: capture (monitors, one grab, gaps)           {:7.1f} ms\n", median(stages.capture));
  fmt::print("  stage: PNG encoding, thumbnail alongside           {:7.1f} ms\n", median(stages.encode));
  fmt::print("  stage: thumbnail file written                       {:7.1f} ms\n", median(stages.thumbnail));
  fmt::print("  whole pipeline, wall   {:7.1f} ms  scrot {:7.1f} ms  ratio {:.3f} (goal <= 0.20)\n", wall, s_wall,
             wall / s_wall);
  fmt::print("  CPU, all threads       {:7.1f} ms  scrot {:7.1f} ms  ratio {:.3f} (goal <= 0.80)\n", cpu, s_cpu,
             cpu / s_cpu);
  fmt::print("  PNG size               {:7.0f} KiB scrot {:7.0f} KiB ratio {:.3f} (goal <= 0.85)\n", size / 1024,
             s_size / 1024, size / s_size);
  return 0;
}
