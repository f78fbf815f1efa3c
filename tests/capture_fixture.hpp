#pragma once
// A private Xvfb for capture tests, so each test controls the monitors and the pixels, plus
// helpers to paint solid windows and run X clients against it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_capture.hpp"

extern char** environ;

namespace vandrel::testing {

// The screenshot module's records, warnings and up: what the capture tests read.
inline constexpr const char* kScreenshotWarnings = "vandrel_lib::screenshot=warn";

inline int run_and_wait(const std::vector<std::string>& argv_s) {
  std::vector<char*> argv;
  for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Xvfb {
 public:
  // Starts Xvfb on a free display (or on `display`, such as ":57", to bring one back) with a
  // black root ("-br") and the given size.
  static std::unique_ptr<Xvfb> start(const std::string& size = "3200x1080", const std::string& display = "") {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The read end goes first: it may be descriptor 3 itself.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    if (fds[1] != 3) posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = size + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten",  "tcp",
                                     "-br",  "-screen",    "0", screen,     "+extension", "RANDR"};
    if (!display.empty()) args.insert(args.begin() + 1, display);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return nullptr;
    }
    auto x = std::unique_ptr<Xvfb>(new Xvfb(pid));
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      const ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) return nullptr;
    x->display_ = ":" + number;
    return x;
  }

  // Starts Xvfb on a display number far above the ones a free-display search hands out, so
  // that a test can take its server down and bring it back on the same number while other
  // tests start servers of their own in parallel.
  static std::unique_ptr<Xvfb> start_apart(const std::string& size) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const int number = 700 + (static_cast<int>(getpid()) * 7 + attempt) % 250;
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      if (access(lock.c_str(), F_OK) == 0) continue;
      if (auto x = start(size, ":" + std::to_string(number))) return x;
    }
    return nullptr;
  }

  ~Xvfb() {
    kill(pid_, SIGTERM);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // xrandr --setmonitor NAME WxH+X+Y (no output bound, physical size 1 mm per pixel-ish).
  bool set_monitor(const std::string& name, int w, int h, int x, int y, const std::string& output = "none") {
    const std::string geometry = std::to_string(w) + "/" + std::to_string(w / 4) + "x" + std::to_string(h) + "/" +
                                 std::to_string(h / 4) + (x < 0 ? "" : "+") + std::to_string(x) + (y < 0 ? "" : "+") +
                                 std::to_string(y);
    return run_and_wait({"xrandr", "--display", display_, "--setmonitor", name, geometry, output}) == 0;
  }
  // The usual two-monitor desktop: LEFT (bound to the screen's output) and RIGHT, 1600x1080 each.
  bool side_by_side() {
    return set_monitor("LEFT", 1600, 1080, 0, 0, "screen") && set_monitor("RIGHT", 1600, 1080, 1600, 0);
  }
  bool delete_monitor(const std::string& name) {
    return run_and_wait({"xrandr", "--display", display_, "--delmonitor", name}) == 0;
  }

 private:
  explicit Xvfb(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::string display_;
};

// Solid-colour windows on a display; they stay up while the painter lives.
class Painter {
 public:
  explicit Painter(const std::string& display) {
    int screen_num = 0;
    conn_ = xcb_connect(display.c_str(), &screen_num);
    if (xcb_connection_has_error(conn_)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_num; ++i) xcb_screen_next(&it);
    screen_ = it.data;
  }
  ~Painter() { xcb_disconnect(conn_); }
  bool ok() const { return screen_ != nullptr; }

  // rgb as 0xRRGGBB (the root visual of a depth-24 Xvfb uses that layout).
  void fill(int x, int y, int w, int h, std::uint32_t rgb) {
    const xcb_window_t win = xcb_generate_id(conn_);
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(conn_, win);
    sync();
  }

  // A round trip: every request before it has been processed (and painted) by the server.
  void sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace vandrel::testing
