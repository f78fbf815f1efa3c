// A headless Wayland desktop with solid-colour windows, for flows outside C++ (the end-to-end
// suite): prints one JSON line with the session's environment, outputs and windows, then keeps
// the desktop up until its standard input closes.
//   vandrel-wayland-desk --compositor sway|gnome|kwin [--portal] [--seed-screenshot] [--keyring]
//                        [--monitor WxH]... [--window wayland|x11,RRGGBB,X,Y,W,H[,MONITOR]]...
// Lines on standard input meanwhile: "show SPEC" (SPEC as for --window) shows one more window
// and answers its JSON line; "focus N" asks for the focus for the Nth window shown (from 0) and
// answers {"focused": N}; "close N" closes it and answers {"closed": N}. A line it cannot follow is answered {"error": TEXT}.
// --monitor gives GNOME's and KWin's virtual monitors (default two).
// --keyring runs an unlocked keyring on the session's bus, for a program that signs in there.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wayland_session.hpp"

namespace {

using namespace vandrel::testing;

bool parse_window(const std::string& text, WindowSpec& spec) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  if (parts.size() < 6 || parts.size() > 7) return false;
  if (parts[0] != "wayland" && parts[0] != "x11") return false;
  spec.kind = parts[0] == "wayland" ? TestWindow::Kind::wayland : TestWindow::Kind::x11;
  spec.rgb = static_cast<unsigned>(std::stoul(parts[1], nullptr, 16));
  spec.rect = {std::stoi(parts[2]), std::stoi(parts[3]), std::stoi(parts[4]), std::stoi(parts[5])};
  if (parts.size() == 7) spec.monitor = std::stoi(parts[6]);
  spec.title = "vandrel test " + parts[0] + " " + parts[1];
  spec.app_id = "vandrel-test-" + parts[0];
  return true;
}

// Shows one window and describes it as the flows read it.
vandrel::Result<nlohmann::json> show(const WaylandSession& session, const WindowSpec& spec,
                                     std::vector<std::unique_ptr<TestWindow>>& windows) {
  auto w = session.show_window(spec);
  if (!w) return vandrel::fail(w.error());
  const Rect r = (*w)->rect();
  nlohmann::json shown = {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}, {"rgb", spec.rgb},
                          {"kind", spec.kind == TestWindow::Kind::wayland ? "wayland" : "x11"},
                          {"title", spec.title}, {"appId", spec.app_id}, {"pid", (*w)->pid()}};
  windows.push_back(std::move(*w));
  return shown;
}

nlohmann::json obey(const WaylandSession& session, const std::string& line,
                    std::vector<std::unique_ptr<TestWindow>>& windows) {
  std::istringstream in(line);
  std::string verb, arg;
  in >> verb >> arg;
  if (verb == "show") {
    WindowSpec spec;
    if (!parse_window(arg, spec)) return {{"error", "bad window: " + arg}};
    auto w = show(session, spec, windows);
    if (!w) return {{"error", w.error().text()}};
    return *w;
  }
  if (verb == "focus") {
    const std::size_t n = std::strtoul(arg.c_str(), nullptr, 10);
    if (arg.empty() || n >= windows.size() || !windows[n]) return {{"error", "no window " + arg}};
    if (auto focused = session.focus(*windows[n]); !focused) return {{"error", focused.error().text()}};
    return {{"focused", n}};
  }
  if (verb == "close") {
    const std::size_t n = std::strtoul(arg.c_str(), nullptr, 10);
    if (arg.empty() || n >= windows.size() || !windows[n]) return {{"error", "no window " + arg}};
    windows[n].reset();
    return {{"closed", n}};
  }
  return {{"error", "unknown command: " + line}};
}

int usage() {
  std::cerr << "usage: vandrel-wayland-desk --compositor sway|gnome|kwin [--portal] [--seed-screenshot] "
               "[--keyring] [--monitor WxH]... [--window wayland|x11,RRGGBB,X,Y,W,H[,MONITOR]]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  WaylandOptions options;
  std::vector<WindowSpec> specs;
  std::vector<std::pair<int, int>> monitors;
  bool keyring = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--compositor" && i + 1 < argc) {
      const std::string c = argv[++i];
      if (c == "sway") options.compositor = Compositor::sway;
      else if (c == "gnome") options.compositor = Compositor::gnome;
      else if (c == "kwin") options.compositor = Compositor::kwin;
      else return usage();
    } else if (arg == "--portal") {
      options.portal = true;
    } else if (arg == "--seed-screenshot") {
      options.seed_screenshot = true;
    } else if (arg == "--monitor" && i + 1 < argc) {
      int w = 0, h = 0;
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return usage();
      monitors.emplace_back(w, h);
    } else if (arg == "--keyring") {
      keyring = true;
    } else if (arg == "--window" && i + 1 < argc) {
      WindowSpec spec;
      if (!parse_window(argv[++i], spec)) return usage();
      specs.push_back(spec);
    } else {
      return usage();
    }
  }
  if (!monitors.empty()) options.monitors = monitors;
  auto session = WaylandSession::start(options);
  if (!session) {
    std::cout << nlohmann::json{{"error", session.error().text()}}.dump() << std::endl;
    return 1;
  }
  if (keyring) {
    // A non-empty password: an empty one makes the daemon ask through a prompt. It replaces any
    // keyring the desktop's bus started meanwhile, whose login collection would stay locked.
    auto started = (*session)->run({"sh", "-c",
                                    "unset GNOME_KEYRING_CONTROL; mkdir -p \"$HOME/keyring\" && printf vandrel-test-keyring | XDG_DATA_HOME=\"$HOME/keyring\" "
                                    "gnome-keyring-daemon --replace --unlock --components=secrets"});
    if (!started || started->status != 0) {
      std::cout << nlohmann::json{{"error", "the keyring did not start"}}.dump() << std::endl;
      return 1;
    }
    // It answers for the secrets only once it owns their name; a program signing in before
    // that would find no keyring.
    auto owned = (*session)->run({"sh", "-c",
                                  "for i in $(seq 100); do gdbus call --session -d org.freedesktop.DBus -o "
                                  "/org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets "
                                  "| grep -q true && exit 0; sleep 0.1; done; exit 1"});
    if (!owned || owned->status != 0) {
      std::cout << nlohmann::json{{"error", "the keyring did not take the secrets' name"}}.dump() << std::endl;
      return 1;
    }
  }
  std::vector<std::unique_ptr<TestWindow>> windows;
  nlohmann::json shown = nlohmann::json::array();
  for (const auto& spec : specs) {
    auto w = show(**session, spec, windows);
    if (!w) {
      std::cout << nlohmann::json{{"error", w.error().text()}}.dump() << std::endl;
      return 1;
    }
    shown.push_back(*w);
  }
  nlohmann::json env = nlohmann::json::object();
  for (const auto& line : (*session)->env()) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  nlohmann::json outputs = nlohmann::json::array();
  for (const auto& o : (*session)->outputs())
    outputs.push_back({{"name", o.name}, {"x", o.rect.x}, {"y", o.rect.y}, {"width", o.rect.width},
                       {"height", o.rect.height}, {"scale", o.scale}});
  std::cout << nlohmann::json{{"env", env}, {"outputs", outputs}, {"windows", shown}}.dump() << std::endl;
  for (std::string line; std::getline(std::cin, line);) std::cout << obey(**session, line, windows).dump() << std::endl;
  return 0;
}
