#include "support/wayland_session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

extern char** environ;

#ifndef VANDREL_WAYLAND_SESSION_SCRIPT
#define VANDREL_WAYLAND_SESSION_SCRIPT ""
#endif
#ifndef VANDREL_TEST_WINDOW
#define VANDREL_TEST_WINDOW ""
#endif

namespace vandrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits at most `bound` for the child; kills its group and reaps it when it overstays.
void stop_child(pid_t pid, int signal, std::chrono::milliseconds bound) {
  if (pid <= 0) return;
  kill(-pid, signal);
  kill(pid, signal);
  const auto deadline = Clock::now() + bound;
  int status = 0;
  while (Clock::now() < deadline) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  wait_child(pid);
}

// Reads one line from fd, or nothing once the deadline passes or the writer closes.
std::optional<std::string> read_line(int fd, std::string& buffer, Clock::time_point deadline) {
  for (;;) {
    if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string key_of(const std::string& line) { return line.substr(0, line.find('=')); }

// This process's environment with the session's variables put over it.
std::vector<std::string> merged_env(const std::vector<std::string>& session) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) all[key_of(*e)] = *e;
  // A client of the session must not find the suite's X display or auth file by accident.
  for (const char* k : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "SWAYSOCK", "DBUS_SYSTEM_BUS_ADDRESS"})
    all.erase(k);
  for (const auto& line : session) all[key_of(line)] = line;
  std::vector<std::string> out;
  for (auto& [k, v] : all) out.push_back(std::move(v));
  return out;
}

std::string hex_colour(unsigned rgb) { return fmt::format("{:06x}", rgb & 0xffffffu); }

}  // namespace

TestWindow::~TestWindow() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the window ends when its stdin closes
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stop_child(pid_, SIGTERM, std::chrono::milliseconds(3000));
}

std::string WaylandSession::env_value(const std::string& key) const {
  for (const auto& line : env_)
    if (key_of(line) == key) return line.substr(key.size() + 1);
  return {};
}

Result<pid_t> WaylandSession::spawn(const std::vector<std::string>& argv_s, int* stdin_fd, int* stdout_fd) const {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (stdin_fd != nullptr && pipe2(in, O_CLOEXEC) != 0) return fail("pipe: " + std::string(strerror(errno)));
  if (stdout_fd != nullptr && pipe2(out, O_CLOEXEC) != 0) {
    if (in[0] >= 0) close(in[0]), close(in[1]);
    return fail("pipe: " + std::string(strerror(errno)));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_fd != nullptr) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd != nullptr) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that stopping it reaches whatever it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<char*> argv;
  for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto env_s = merged_env(env_);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  if (rc != 0) {
    if (in[1] >= 0) close(in[1]);
    if (out[0] >= 0) close(out[0]);
    return fail(fmt::format("cannot start {}: {}", argv_s[0], strerror(rc)));
  }
  if (stdin_fd != nullptr) *stdin_fd = in[1];
  if (stdout_fd != nullptr) *stdout_fd = out[0];
  return pid;
}

Result<std::unique_ptr<WaylandSession>> WaylandSession::start(const WaylandOptions& options) {
  const std::string script = VANDREL_WAYLAND_SESSION_SCRIPT;
  if (script.empty() || access(script.c_str(), X_OK) != 0) return fail("the session script is missing: " + script);
  char tmpl[] = "/tmp/vandrel-wl-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return fail("mkdtemp: " + std::string(strerror(errno)));
  auto s = std::unique_ptr<WaylandSession>(new WaylandSession());
  s->dir_ = tmpl;
  s->compositor_ = options.compositor;

  static constexpr const char* names[] = {"sway", "gnome", "kwin"};
  std::vector<std::string> argv = {script, "--dir", s->dir_, "--compositor",
                                   names[static_cast<int>(options.compositor)], "--watch-stdin"};
  for (const auto& o : options.sway_outputs)
    argv.insert(argv.end(), {"--output", fmt::format("{},{},{},{},{}", o.rect.x, o.rect.y, o.rect.width,
                                                     o.rect.height, o.scale)});
  for (const auto& [w, h] : options.monitors) argv.insert(argv.end(), {"--monitor", fmt::format("{}x{}", w, h)});
  if (options.portal) argv.push_back("--portal");
  if (options.seed_screenshot) argv.push_back("--seed-screenshot");
  if (options.kwin_opengl) argv.push_back("--kwin-opengl");
  if (options.sway_bar) argv.push_back("--sway-bar");

  int out = -1;
  auto pid = s->spawn(argv, &s->supervisor_stdin_, &out);
  if (!pid) return fail(pid.error());
  s->supervisor_ = *pid;
  std::string buffer, said;
  const auto deadline = Clock::now() + options.start_timeout;
  bool ready = false;
  while (auto line = read_line(out, buffer, deadline)) {
    if (*line == "ready") {
      ready = true;
      break;
    }
    said += *line + "\n";
  }
  close(out);
  if (!ready) {
    const std::string log_tail = read_file(s->dir_ + "/logs/compositor.log");
    return fail(fmt::format("the {} session did not start within {} s\n{}--- its stages:\n{}{}",
                            names[static_cast<int>(options.compositor)], options.start_timeout.count(), said,
                            read_file(s->dir_ + "/logs/steps.log"),
                            said.empty() ? log_tail.substr(log_tail.size() > 3000 ? log_tail.size() - 3000 : 0) : ""));
  }
  s->env_ = lines_of(read_file(s->dir_ + "/env"));
  s->compositor_pid_ = std::atoi(read_file(s->dir_ + "/compositor.pid").c_str());
  for (const auto& line : lines_of(read_file(s->dir_ + "/outputs"))) {
    std::istringstream in(line);
    Output o;
    in >> o.name >> o.rect.x >> o.rect.y >> o.rect.width >> o.rect.height >> o.scale;
    if (in) s->outputs_.push_back(o);
  }
  return s;
}

WaylandSession::~WaylandSession() {
  if (supervisor_stdin_ >= 0) close(supervisor_stdin_);
  // The script tears down on its own once stdin closes; the signal only hurries it.
  if (supervisor_ > 0) {
    kill(supervisor_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    bool reaped = false;
    while (Clock::now() < deadline) {
      const pid_t r = waitpid(supervisor_, &status, WNOHANG);
      if (r == supervisor_ || (r < 0 && errno == ECHILD)) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped) stop_child(supervisor_, SIGKILL, std::chrono::milliseconds(1000));
  }
  const std::string run = env_value("XDG_RUNTIME_DIR");
  if (!run.empty())
    for (pid_t p : processes_of(run)) kill(p, SIGKILL);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<pid_t> WaylandSession::processes_of(const std::string& runtime_dir) {
  std::vector<pid_t> out;
  const std::string needle = "XDG_RUNTIME_DIR=" + runtime_dir;
  const pid_t self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    if (pid == self) continue;
    const std::string environ_text = read_file("/proc/" + name + "/environ");
    size_t at = 0;
    while (at < environ_text.size()) {
      const size_t end = environ_text.find('\0', at);
      const std::string var = environ_text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (var == needle) {
        out.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return out;
}

WaylandSession::Entered::~Entered() {
  for (const auto& [k, v] : saved_) {
    if (v) setenv(k.c_str(), v->c_str(), 1);
    else unsetenv(k.c_str());
  }
}

std::unique_ptr<WaylandSession::Entered> WaylandSession::enter() const {
  auto e = std::unique_ptr<Entered>(new Entered());
  std::vector<std::string> keys;
  for (const auto& line : env_) keys.push_back(key_of(line));
  // The suite's own X display and auth file would mislead code that looks for the session.
  for (const char* k : {"DISPLAY", "XAUTHORITY", "SWAYSOCK", "DBUS_SYSTEM_BUS_ADDRESS"})
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  for (const auto& k : keys) {
    const char* old = getenv(k.c_str());
    e->saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
    const std::string v = env_value(k);
    if (v.empty()) unsetenv(k.c_str());
    else setenv(k.c_str(), v.c_str(), 1);
  }
  return e;
}

Result<RunResult> WaylandSession::run(const std::vector<std::string>& argv) const {
  if (argv.empty()) return fail("run: no command");
  int out = -1;
  auto pid = spawn(argv, nullptr, &out);
  if (!pid) return fail(pid.error());
  RunResult r;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(chunk, static_cast<size_t>(n));
  }
  close(out);
  r.status = wait_child(*pid);
  return r;
}

Status WaylandSession::kill_compositor() {
  if (compositor_pid_ <= 0) return fail("the session has no compositor pid");
  if (kill(compositor_pid_, SIGKILL) != 0) return fail("kill: " + std::string(strerror(errno)));
  // The script reaps it; wait until it is gone so callers see a dead compositor.
  for (int i = 0; i < 250; ++i) {
    if (kill(compositor_pid_, 0) != 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fail("the compositor outlived SIGKILL");
}

namespace {

// The sway tree node whose window belongs to pid, as JSON.
std::optional<nlohmann::json> find_node(const nlohmann::json& node, pid_t pid) {
  if (node.contains("pid") && node["pid"].is_number() && node["pid"].get<pid_t>() == pid) return node;
  for (const char* key : {"nodes", "floating_nodes"})
    if (node.contains(key))
      for (const auto& child : node[key])
        if (auto hit = find_node(child, pid)) return hit;
  return std::nullopt;
}

Rect rect_of(const nlohmann::json& r) {
  return {r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0)};
}

}  // namespace

std::optional<nlohmann::json> WaylandSession::sway_node(pid_t pid) const {
  auto tree = run({"swaymsg", "-r", "-t", "get_tree"});
  if (!tree || tree->status != 0) return std::nullopt;
  auto json = nlohmann::json::parse(tree->out, nullptr, false);
  return json.is_discarded() ? std::nullopt : find_node(json, pid);
}

Status WaylandSession::place_on_sway(TestWindow& w, const WindowSpec& spec) const {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::optional<long long> con_id;
  std::optional<Clock::time_point> commanded;
  std::string last;
  int settled = 0;
  while (Clock::now() < deadline) {
    auto tree = run({"swaymsg", "-r", "-t", "get_tree"});
    if (!tree) return fail(tree.error());
    auto json = nlohmann::json::parse(tree->out, nullptr, false);
    if (auto node = json.is_discarded() ? std::nullopt : find_node(json, w.pid_)) {
      con_id = (*node)["id"].get<long long>();
      const Rect now = rect_of((*node)["rect"]);
      last = fmt::format("{},{} {}x{}", now.x, now.y, now.width, now.height);
      // A few reads in a row at the place: sway may still apply a size the client asked for.
      settled = commanded && now == spec.rect ? settled + 1 : 0;
      if (settled >= 3) return {};
      // sway now and then keeps the first size, or lets the window grow back: ask again.
      if (!commanded || (now != spec.rect && Clock::now() - *commanded > std::chrono::milliseconds(500))) {
        const auto cmd = fmt::format("[con_id={}] floating enable, border none, resize set {} {}, move absolute position {} {}",
                                     *con_id, spec.rect.width, spec.rect.height, spec.rect.x, spec.rect.y);
        auto r = run({"swaymsg", cmd});
        if (!r) return fail(r.error());
        if (r->status != 0) return fail("swaymsg refused to place the window: " + r->out);
        commanded = Clock::now();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail(con_id ? "the window did not reach its place (last at " + last + ")" : "sway never listed the window");
}

Result<std::unique_ptr<TestWindow>> WaylandSession::show_window(const WindowSpec& spec) const {
  const bool wl = spec.kind == TestWindow::Kind::wayland;
  std::vector<std::string> argv = {VANDREL_TEST_WINDOW, "--colour", hex_colour(spec.rgb), "--backend",
                                   wl ? "wayland" : "x11", "--title", spec.title, "--app-id", spec.app_id,
                                   "--size", fmt::format("{}x{}", spec.rect.width, spec.rect.height)};
  const bool fullscreen = wl && compositor_ != Compositor::sway;
  if (fullscreen) argv.insert(argv.end(), {"--fullscreen-monitor", std::to_string(spec.monitor)});
  if (!wl) argv.insert(argv.end(), {"--position", fmt::format("{},{}", spec.rect.x, spec.rect.y)});
  auto w = std::unique_ptr<TestWindow>(new TestWindow());
  w->app_id_ = spec.app_id;
  w->title_ = spec.title;
  w->kind_ = spec.kind;
  auto pid = spawn(argv, &w->stdin_fd_, &w->stdout_fd_);
  if (!pid) return fail(pid.error());
  w->pid_ = *pid;

  std::string buffer;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  auto first = read_line(w->stdout_fd_, buffer, deadline);
  if (!first) return fail("the test window never drew itself");
  if (compositor_ == Compositor::sway) {
    if (auto placed = place_on_sway(*w, spec); !placed) return fail(placed.error());
    w->rect_ = spec.rect;
    return w;
  }
  // Elsewhere the window says where it is; the last report before things settle counts.
  std::string line = *first;
  while (auto more = read_line(w->stdout_fd_, buffer, Clock::now() + std::chrono::milliseconds(500))) line = *more;
  int x = -1, y = -1, width = 0, height = 0, monitor = -1;
  if (std::sscanf(line.c_str(), "drawn %d %d %d %d %d", &x, &y, &width, &height, &monitor) != 5)
    return fail("the test window said: " + line);
  w->rect_ = {x, y, width, height};
  return w;
}

Status WaylandSession::focus(const TestWindow& window) const {
  if (compositor_ == Compositor::sway) {
    auto r = run({"swaymsg", fmt::format("[pid={}] focus", window.pid())});
    if (!r) return fail(r.error());
    if (r->status != 0) return fail("swaymsg focus failed: " + r->out);
    return {};
  }
  static constexpr char present[] = "present\n";
  if (write(window.stdin_fd_, present, sizeof present - 1) != sizeof present - 1)
    return fail("cannot reach the test window: " + std::string(strerror(errno)));
  return {};
}

}  // namespace vandrel::testing
