// Our capture pipeline against a stand-alone screenshot tool on the same screen, run in turn
// (tool, ours, tool, ours...) so that a change in the machine's load hits both sides alike.
// Prints the medians of each stage, of the whole pipeline's wall and CPU time and of the PNG
// size, each next to the tool's, with their ratios. scripts/bench sets up the screen.
//   capture_compare [ROUNDS]           X11: ours against scrot -z
//   capture_compare [ROUNDS] wayland   a wlroots compositor: our screencopy against grim
//   capture_compare [ROUNDS] portal    the same screen through the screenshot portal, against grim
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/portal/screenshot_portal.hpp"
#include "platform/wayland/screencopy.hpp"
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

// The stand-alone tool, and how it is told to write a file.
struct Reference {
  std::string name;
  std::vector<std::string> args;  // the output path follows
};

Result<double> run_reference(const Reference& tool, const fs::path& out, Samples& s) {
  const double cpu0 = cpu_ms(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  auto args = tool.args;
  args.push_back(out.string());
  auto child = platform::spawn(tool.name, args, platform::ChildStdio::null);
  if (!child) return fail(child.error().with_context(tool.name + " did not start"));
  if (auto st = child->wait(); !st || !st->success()) return fail(tool.name + " failed");
  s.wall.push_back(ms_since(t0));
  s.cpu.push_back(cpu_ms(RUSAGE_CHILDREN) - cpu0);
  std::error_code ec;
  s.bytes.push_back(double(fs::file_size(out, ec)));
  return s.wall.back();
}

// What a capture does on this machine before the upload: the grab with its composition,
// the PNG with the thumbnail's made alongside, and the thumbnail file. The display connection
// is kept across rounds, as the program keeps it across its captures.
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
  const std::string mode = argc > 2 ? argv[2] : "x11";
  const bool portal = mode == "portal";
  const bool wayland = mode == "wayland" || portal;
  char tmpl[] = "/tmp/vandrel-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const Reference tool = wayland ? Reference{"grim", {}} : Reference{"scrot", {"-o", "-z"}};
  const fs::path tool_png = dir / (tool.name + ".png");
  Samples theirs, ours;
  Stages stages;
  // One untimed round each: the first capture starts the worker pool and opens the kept
  // connection, the first tool run loads its libraries.
  screenshot::CaptureOptions options{.link = std::make_shared<screenshot::CaptureSlot>()};
  if (wayland) options.source = portal ? platform::make_portal_capture() : platform::make_screencopy_capture();
  Samples warm_t, warm_o;
  Stages warm_st;
  if (auto r = run_reference(tool, tool_png, warm_t); !r) return fmt::print(stderr, "{}\n", r.error()), 1;
  if (auto r = run_ours(dir, options, warm_o, warm_st); !r) return fmt::print(stderr, "{}\n", r.error()), 1;
  for (int i = 0; i < rounds; ++i) {
    if (auto r = run_reference(tool, tool_png, theirs); !r) return fmt::print(stderr, "{}\n", r.error()), 1;
    if (auto r = run_ours(dir, options, ours, stages); !r) return fmt::print(stderr, "{}\n", r.error()), 1;
  }
  fs::remove_all(dir);

  const double wall = median(ours.wall), t_wall = median(theirs.wall);
  const double cpu = median(ours.cpu), t_cpu = median(theirs.cpu);
  const double size = median(ours.bytes), t_size = median(theirs.bytes);
  // The goals were set against scrot on X11; against grim the ratios are reported as they are.
  const auto goal = [&](const char* g) { return wayland ? std::string() : fmt::format(" (goal <= {})", g); };
  const std::string& t = tool.name;
  if (wayland)
    fmt::print("{} pipeline against grim: {} rounds in turn, medians\n", portal ? "portal" : "screencopy", rounds);
  else
    fmt::print("capture pipeline against scrot -z: {} rounds in turn, medians\n", rounds);
  if (portal)
    fmt::print("  stage: capture (portal call, file read and decoded) {:7.1f} ms\n", median(stages.capture));
  else if (wayland)
    fmt::print("  stage: capture (outputs copied, turned, composed)   {:7.1f} ms\n", median(stages.capture));
  else
    fmt::print("  stage: capture (monitors, one grab, gaps)           {:7.1f} ms\n", median(stages.capture));
  fmt::print("  stage: PNG encoding, thumbnail alongside           {:7.1f} ms\n", median(stages.encode));
  fmt::print("  stage: thumbnail file written                       {:7.1f} ms\n", median(stages.thumbnail));
  fmt::print("  whole pipeline, wall   {:7.1f} ms  {:5} {:7.1f} ms  ratio {:.3f}{}\n", wall, t, t_wall, wall / t_wall,
             goal("0.20"));
  fmt::print("  CPU, all threads       {:7.1f} ms  {:5} {:7.1f} ms  ratio {:.3f}{}\n", cpu, t, t_cpu, cpu / t_cpu,
             goal("0.80"));
  fmt::print("  PNG size               {:7.0f} KiB {:5} {:7.0f} KiB ratio {:.3f}{}\n", size / 1024, t, t_size / 1024,
             size / t_size, goal("0.85"));
  return 0;
}
