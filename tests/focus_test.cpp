// Bringing the window forward on real headless Wayland desktops, through the real program: a
// later start hands over the token a launcher gave it (here a stand-in launcher window that the
// compositor made active), or none, and the running window presents itself.
//   sway (focus_on_window_activation urgent): the first window is marked urgent either way.
//   KWin: with the launcher's token the first window becomes the active one.
#include <gio/gio.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db_test_support.hpp"
#include "support/program_process.hpp"
#include "support/wayland_session.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace vandrel::testing {
namespace {

using namespace std::chrono_literals;

// One desktop, the real program on it with a data folder of its own, and the stand-in launcher.
struct Desk {
  std::unique_ptr<WaylandSession> session;
  std::unique_ptr<WaylandSession::Entered> entered;
  vandrel::testing::TempDir home;
  std::unique_ptr<Proc> program, launcher;

  std::vector<std::string> program_env() const {
    return {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(), "GDK_BACKEND=wayland"};
  }
  // A later start of the program, with the token when one is given; its status and log.
  std::pair<int, std::string> start_again(const std::string& token) {
    auto env = program_env();
    if (!token.empty()) env.push_back("XDG_ACTIVATION_TOKEN=" + token);
    env.push_back("VANDREL_LOG=info");
    Proc again({"sh", "-c", "exec \"$0\" 2>&1", VANDREL_PROGRAM}, env);
    return again.finish();
  }
  std::string token() {
    launcher->say("token");
    return launcher->line().value_or("");
  }
};

// prepare runs once the session is up, before the program starts.
Result<std::unique_ptr<Desk>> open_desk(Compositor compositor, const std::function<bool(const Desk&)>& program_shown,
                                        const std::function<Status(const WaylandSession&)>& prepare = {}) {
  auto d = std::make_unique<Desk>();
  auto started = WaylandSession::start({.compositor = compositor});
  if (!started) return fail(started.error());
  d->session = std::move(*started);
  d->entered = d->session->enter();
  if (prepare) {
    if (auto ready = prepare(*d->session); !ready) return fail(ready.error());
  }
  std::filesystem::create_directories(d->home.path() / "data");
  d->program = std::make_unique<Proc>(std::vector<std::string>{VANDREL_PROGRAM}, d->program_env());
  if (!eventually([&] { return program_shown(*d); })) return fail("the program's window never showed");
  // The launcher comes last, so it is the active window when it hands out tokens.
  d->launcher = std::make_unique<Proc>(std::vector<std::string>{VANDREL_TOKEN_GIVER}, std::vector<std::string>{});
  if (auto ready = d->launcher->line(); ready != "ready") return fail("the launcher said: " + ready.value_or("nothing"));
  return d;
}

bool sway_flag(const Desk& d, pid_t pid, const char* flag) {
  auto node = d.session->sway_node(pid);
  return node && node->value(flag, false);
}

constexpr const char* kHandedOver = "handed over to it";

// KWin names its active window only to its scripts: one loaded before the program starts calls
// back with the active window's pid at once and at each change. (Scripts loaded one after
// another while the program loads its own were, now and then, never run by KWin.)
class KWinProbe {
 public:
  static Result<std::unique_ptr<KWinProbe>> open(const WaylandSession& s) {
    auto p = std::unique_ptr<KWinProbe>(new KWinProbe);
    GError* error = nullptr;
    p->bus_ = g_dbus_connection_new_for_address_sync(
        s.env_value("DBUS_SESSION_BUS_ADDRESS").c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (p->bus_ == nullptr) return fail(take(error));
    static const char xml[] =
        "<node><interface name='org.vandrel.FocusProbe'><method name='Active'><arg type='s' direction='in'/>"
        "</method></interface></node>";
    p->info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* call, gpointer data) {
          const gchar* pid = nullptr;
          g_variant_get(params, "(&s)", &pid);
          static_cast<KWinProbe*>(data)->answer_ = pid;
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        nullptr, nullptr, {}};
    if (g_dbus_connection_register_object(p->bus_, "/focus", p->info_->interfaces[0], &vtable, p.get(), nullptr,
                                          &error) == 0)
      return fail(take(error));
    // KWin runs as another user: the script must be readable by it.
    p->dir_ = p->tmp_.emplace("vandrel-kwin-probe").path();
    std::filesystem::permissions(p->dir_, std::filesystem::perms(0755));
    const auto script = p->dir_ / "probe.js";
    // KWin 6's names, else 5.27's.
    std::ofstream(script) << "var six = !!workspace.windowActivated;\n"
                             "function active() { return six ? workspace.activeWindow : workspace.activeClient; }\n"
                             "function report() {\n  callDBus('"
                          << g_dbus_connection_get_unique_name(p->bus_)
                          << "', '/focus', 'org.vandrel.FocusProbe', 'Active',"
                             " String(active() ? active().pid : -1));\n}\n"
                             "(six ? workspace.windowActivated : workspace.clientActivated).connect(report);\n"
                             "report();\n";
    std::filesystem::permissions(script, std::filesystem::perms(0644));
    GVariant* id = p->call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                           g_variant_new("(ss)", script.c_str(), kProbeName));
    if (id == nullptr) return fail("KWin did not load the probe script");
    gint32 number = -1;
    g_variant_get(id, "(i)", &number);
    g_variant_unref(id);
    // The script's own object: under /Scripting on KWin 6, at the top on 5.27.
    const std::string six = "/Scripting/Script" + std::to_string(number);
    GVariant* ran = p->call(p->has_object(six) ? six : "/" + std::to_string(number), "org.kde.kwin.Script", "run",
                            nullptr);
    if (ran == nullptr) return fail("KWin did not run the probe script");
    g_variant_unref(ran);
    return p;
  }
  ~KWinProbe() {
    if (info_) g_dbus_node_info_unref(info_);
    if (bus_) g_object_unref(bus_);
  }

  // The pid of KWin's active window as its script last said; -1 for none, nothing before it said.
  std::optional<int> active_pid() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!answer_) return std::nullopt;
    return std::stoi(*answer_);
  }

 private:
  KWinProbe() = default;
  static std::string take(GError* e) {
    std::string text = e->message;
    g_error_free(e);
    return text;
  }
  bool has_object(const std::string& path) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.kde.KWin", path.c_str(), "org.freedesktop.DBus.Introspectable",
                                              "Introspect", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                              10000, nullptr, nullptr);
    if (r == nullptr) return false;
    const gchar* xml = nullptr;
    g_variant_get(r, "(&s)", &xml);
    const bool script = std::string(xml).find("org.kde.kwin.Script") != std::string::npos;
    g_variant_unref(r);
    return script;
  }
  GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.kde.KWin", path.c_str(), iface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (r == nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return r;
  }
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::optional<vandrel::testing::TempDir> tmp_;
  std::filesystem::path dir_;
  std::optional<std::string> answer_;
  static constexpr const char* kProbeName = "vandrel-focus-probe";
};

TEST(FocusOnKWin, LaterStartWithTheLaunchersTokenMakesTheRunningWindowActive) {
  std::unique_ptr<KWinProbe> probe;
  auto opened = open_desk(
      Compositor::kwin, [&](const Desk& d) { return probe->active_pid() == d.program->pid(); },
      [&](const WaylandSession& s) -> Status {
        auto made = KWinProbe::open(s);
        if (!made) return fail(made.error());
        probe = std::move(*made);
        return {};
      });
  ASSERT_TRUE(opened) << opened.error() << " (KWin's last word: "
                      << (probe && probe->active_pid() ? std::to_string(*probe->active_pid()) : "none") << ")";
  Desk& d = **opened;
  const pid_t first = d.program->pid();
  ASSERT_TRUE(eventually([&] { return probe->active_pid() == d.launcher->pid(); })) << "the launcher never became active";

  const std::string token = d.token();
  ASSERT_FALSE(token.empty());
  auto [status, log] = d.start_again(token);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find(kHandedOver), std::string::npos) << log;
  EXPECT_TRUE(eventually([&] { return probe->active_pid() == first; })) << "the first window did not become active";
}

TEST(FocusOnSway, LaterStartsMarkTheRunningWindowUrgentWithTheLaunchersTokenAndWithout) {
  auto opened = open_desk(Compositor::sway, [](const Desk& d) { return d.session->sway_node(d.program->pid()).has_value(); });
  ASSERT_TRUE(opened) << opened.error();
  Desk& d = **opened;
  const pid_t first = d.program->pid();
  ASSERT_TRUE(eventually([&] { return sway_flag(d, d.launcher->pid(), "focused"); }));
  ASSERT_FALSE(sway_flag(d, first, "urgent"));

  // Without a token the window asks for itself, as focus_main_window does.
  auto [status, log] = d.start_again("");
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find(kHandedOver), std::string::npos) << log;
  EXPECT_TRUE(eventually([&] { return sway_flag(d, first, "urgent"); })) << "no urgency without a token";

  // Looking at the window clears the mark; then the launcher is in front again.
  ASSERT_EQ(d.session->run({"swaymsg", "[pid=" + std::to_string(first) + "] focus"})->status, 0);
  ASSERT_TRUE(eventually([&] { return !sway_flag(d, first, "urgent"); }));
  ASSERT_EQ(d.session->run({"swaymsg", "[pid=" + std::to_string(d.launcher->pid()) + "] focus"})->status, 0);
  ASSERT_TRUE(eventually([&] { return sway_flag(d, d.launcher->pid(), "focused"); }));

  const std::string token = d.token();
  ASSERT_FALSE(token.empty());
  std::tie(status, log) = d.start_again(token);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find(kHandedOver), std::string::npos) << log;
  EXPECT_TRUE(eventually([&] { return sway_flag(d, first, "urgent") || sway_flag(d, first, "focused"); }))
      << "no urgency with the launcher's token";

  // An autostart only checks that the program runs.
  ASSERT_EQ(d.session->run({"swaymsg", "[pid=" + std::to_string(first) + "] focus"})->status, 0);
  ASSERT_EQ(d.session->run({"swaymsg", "[pid=" + std::to_string(d.launcher->pid()) + "] focus"})->status, 0);
  ASSERT_TRUE(eventually([&] { return sway_flag(d, d.launcher->pid(), "focused") && !sway_flag(d, first, "urgent"); }));
  auto env = d.program_env();
  env.push_back("XDG_ACTIVATION_TOKEN=" + d.token());
  auto quiet = Proc({"sh", "-c", "exec \"$0\" --autostart 2>&1", VANDREL_PROGRAM}, env).finish();
  EXPECT_EQ(quiet.first, 0) << quiet.second;
  std::this_thread::sleep_for(1s);  // nothing is expected to happen; give it the chance to
  EXPECT_FALSE(sway_flag(d, first, "urgent"));
  EXPECT_TRUE(sway_flag(d, d.launcher->pid(), "focused"));
}

}  // namespace
}  // namespace vandrel::testing
