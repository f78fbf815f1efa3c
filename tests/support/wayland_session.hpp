#pragma once
// A real headless Wayland desktop for tests: sway, GNOME Shell or KWin, each in a private
// runtime dir and HOME with its own session bus and Xwayland, optionally with the screenshot
// portal. The work is done by tests/support/wayland/session.sh (shared with shell suites
// through scripts/wayland.sh); this class starts it, reads back what it wrote and stops it.
//
// Screenshot permission: xdg-desktop-portal 1.16 gives an unsandboxed program the empty app
// id, so seeding stores permission "yes" for app "" in table "screenshot", id "screenshot".
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace vandrel::testing {

enum class Compositor { sway, gnome, kwin };

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Output {
  std::string name;  // HEADLESS-1 on sway; Xwayland's name (XWAYLAND0…) on GNOME and KWin
  Rect rect;         // logical coordinates on the desktop
  double scale = 1.0;
};

struct SwayOutput {
  Rect rect;
  double scale = 1.0;
};

struct WaylandOptions {
  Compositor compositor = Compositor::sway;
  // sway: exact places. The default leaves a black gap in the bounding box (below the right
  // output's top edge and under it).
  std::vector<SwayOutput> sway_outputs = {{{0, 0, 1280, 720}, 1.0}, {{1280, 200, 800, 600}, 1.0}};
  // GNOME (--virtual-monitor) and KWin: sizes only; the compositor places them and
  // outputs() reports where. KWin uses the first size for every output it makes.
  std::vector<std::pair<int, int>> monitors = {{1280, 720}, {800, 600}};
  bool portal = false;           // xdg-desktop-portal + the desktop's backend, pipewire, wireplumber
  bool seed_screenshot = false;  // pre-grant the portal's Screenshot (see above); implies nothing else
  // KWin: composite with OpenGL on Mesa's software renderer, which loads KWin's screenshot
  // effect; else QPainter, without it.
  bool kwin_opengl = false;
  bool sway_bar = false;  // sway: its bar on top, whose tray watches for status-notifier items
  // Above the sum of the script's own waits for a busy machine: it says why before this passes.
  std::chrono::seconds start_timeout{180};
};

// The result of run().
struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // captured stdout
};

// A window the harness started; it closes when the handle goes.
class TestWindow {
 public:
  enum class Kind { wayland, x11 };
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow();

  pid_t pid() const { return pid_; }
  const std::string& app_id() const { return app_id_; }  // Wayland app_id, or both halves of WM_CLASS
  const std::string& title() const { return title_; }
  // Where the window is on the desktop. sway: exactly the requested place. GNOME and KWin:
  // a Wayland window is fullscreen on the requested monitor (rect = that monitor); an X11
  // window is asked for the place and reports where the window manager put it (GNOME keeps
  // windows out of its top bar).
  const Rect& rect() const { return rect_; }

 private:
  friend class WaylandSession;
  TestWindow() = default;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string app_id_, title_;
  Rect rect_;
  Kind kind_ = Kind::wayland;
};

struct WindowSpec {
  TestWindow::Kind kind = TestWindow::Kind::wayland;
  unsigned rgb = 0xff0000;  // 0xRRGGBB
  Rect rect{100, 100, 320, 240};
  std::string title = "vandrel test window";
  std::string app_id = "vandrel-test-window";
  int monitor = 0;  // GNOME/KWin Wayland windows: index of the monitor to fill
};

class WaylandSession {
 public:
  static Result<std::unique_ptr<WaylandSession>> start(const WaylandOptions& options = {});
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;
  ~WaylandSession();  // stops every process of the session and removes its folders

  Compositor compositor() const { return compositor_; }
  // KEY=VALUE for WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DISPLAY, XAUTHORITY (GNOME, KWin),
  // DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE, HOME, and SWAYSOCK
  // (sway) or DBUS_SYSTEM_BUS_ADDRESS (GNOME).
  const std::vector<std::string>& env() const { return env_; }
  std::string env_value(const std::string& key) const;
  std::string wayland_display() const { return env_value("WAYLAND_DISPLAY"); }
  std::string x11_display() const { return env_value("DISPLAY"); }
  std::string runtime_dir() const { return env_value("XDG_RUNTIME_DIR"); }
  std::string home() const { return env_value("HOME"); }
  const std::vector<Output>& outputs() const { return outputs_; }
  pid_t compositor_pid() const { return compositor_pid_; }

  // Sets the session's variables in this process while it lives; restores the old values.
  class Entered {
   public:
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered();

   private:
    friend class WaylandSession;
    Entered() = default;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  };
  [[nodiscard]] std::unique_ptr<Entered> enter() const;

  // Runs argv (looked up in PATH) with the session's environment; waits for it to end.
  Result<RunResult> run(const std::vector<std::string>& argv) const;

  // Returns once the window is mapped, in place and drawn.
  Result<std::unique_ptr<TestWindow>> show_window(const WindowSpec& spec) const;
  // Gives the window keyboard focus (sway: swaymsg focus; elsewhere the window presents
  // itself, which the compositor may refuse as focus stealing).
  Status focus(const TestWindow& window) const;
  // sway only: the tree node of the window that pid shows, as swaymsg gives it.
  std::optional<nlohmann::json> sway_node(pid_t pid) const;

  // Kills the compositor alone (SIGKILL); the bus and the clients stay up.
  Status kill_compositor();

  // Processes still running with this session's runtime dir in their environment.
  static std::vector<pid_t> processes_of(const std::string& runtime_dir);

 private:
  WaylandSession() = default;
  Result<pid_t> spawn(const std::vector<std::string>& argv, int* stdin_fd, int* stdout_fd) const;
  Status place_on_sway(TestWindow& w, const WindowSpec& spec) const;

  Compositor compositor_ = Compositor::sway;
  std::string dir_;
  pid_t supervisor_ = -1;
  int supervisor_stdin_ = -1;
  pid_t compositor_pid_ = -1;
  std::vector<std::string> env_;
  std::vector<Output> outputs_;
};

}  // namespace vandrel::testing
