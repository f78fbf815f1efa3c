// The tray item of the real program as a real desktop's own watcher sees it: sway's bar (whose
// tray is the status-notifier watcher there) lists it while the program runs, and no longer
// once it has ended. GNOME's top bar is tried in gnome_tray_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/program_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wayland_session.hpp"

namespace vandrel::testing {
namespace {

// What the watcher lists, as gdbus prints it; the error text when it does not answer.
std::string registered_items(const WaylandSession& s) {
  auto r = s.run({"gdbus", "call", "--session", "-d", "org.kde.StatusNotifierWatcher", "-o", "/StatusNotifierWatcher",
                  "-m", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                  "RegisteredStatusNotifierItems"});
  if (!r) return r.error().text();
  return r->out;
}

TEST(TrayOnSway, TheBarsWatcherListsTheProgramsItemWhileItRuns) {
  auto started = WaylandSession::start({.compositor = Compositor::sway, .sway_bar = true});
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  const auto entered = s.enter();
  // The bar takes the watcher's name once it is up.
  ASSERT_TRUE(eventually([&] { return registered_items(s).find("(<@as") != std::string::npos ||
                                      registered_items(s).find("(<[") != std::string::npos; }))
      << registered_items(s);
  EXPECT_EQ(registered_items(s).find("StatusNotifierItem-"), std::string::npos) << registered_items(s);

  TempDir home("vandrel-tray-home");
  std::filesystem::create_directories(home.path() / "data");
  auto program = std::make_unique<Proc>(
      std::vector<std::string>{VANDREL_PROGRAM},
      std::vector<std::string>{"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(),
                               "GDK_BACKEND=wayland"});
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(program->pid()) + "-1";
  EXPECT_TRUE(eventually([&] { return registered_items(s).find(item) != std::string::npos; }))
      << item << " is not in " << registered_items(s);

  program.reset();
  EXPECT_TRUE(eventually([&] { return registered_items(s).find(item) == std::string::npos; }))
      << item << " is still in " << registered_items(s);
}

}  // namespace
}  // namespace vandrel::testing
