#include "platform/kde/kwin_foreground.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/log.hpp"
#include "platform/app_names.hpp"
#include "platform/foreground_bus.hpp"
#include "platform/session_bus.hpp"

namespace vandrel::platform {
namespace {

constexpr char kKWin[] = "org.kde.KWin";
constexpr char kScriptingPath[] = "/Scripting";
constexpr char kScripting[] = "org.kde.kwin.Scripting";
constexpr char kScript[] = "org.kde.kwin.Script";
// Everything is passed as text: KWin hands numbers to D-Bus as whatever type its script
// engine made of them. KWin 6 renamed the active window and its signal; 5.27 has only the old
// names, so whichever signal exists says which pair to use.
constexpr char kScriptTemplate[] = R"(// Reports the active window to the program that loaded this script.
var service = "{}", path = "{}", iface = "{}";
var six = !!workspace.windowActivated;
var activatedSignal = six ? workspace.windowActivated : workspace.clientActivated;
var watched = null;
function active() {{
  return six ? workspace.activeWindow : workspace.activeClient;
}}
function report() {{
  var c = active();
  if (!c) {{
    callDBus(service, path, iface, "Clear");
    return;
  }}
  callDBus(service, path, iface, "Report", String(c.caption), String(c.resourceClass), String(c.pid));
}}
function activated(c) {{
  try {{
    if (watched) watched.captionChanged.disconnect(report);
  }} catch (e) {{}}
  watched = c;
  if (c) c.captionChanged.connect(report);
  report();
}}
activatedSignal.connect(activated);
activated(active());
)";

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}

struct Seen {
  std::string caption, resource_class;
  pid_t pid = 0;
};

// A folder only we can read, holding the script file while KWin may still read it.
class ScriptFile {
 public:
  static Result<std::unique_ptr<ScriptFile>> write(const std::string& text) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string tmpl = std::string(runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp") + "/vandrel-kwin-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return fail("cannot make a folder for the KWin script: " + std::string(std::strerror(errno)));
    auto file = std::unique_ptr<ScriptFile>(new ScriptFile(tmpl));
    std::ofstream out(file->path());
    out << text;
    out.close();
    if (!out) return fail("cannot write the KWin script " + file->path());
    return file;
  }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  ~ScriptFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return dir_ + "/foreground.js"; }

 private:
  explicit ScriptFile(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct LoopUnref {
  void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
};

class KWinForeground final : public ForegroundSource {
 public:
  explicit KWinForeground(KWinForegroundOptions options)
      : limit_(options.call_limit),
        first_report_limit_(options.first_report_limit),
        clock_(options.clock != nullptr ? *options.clock : system_clock()),
        script_text_(std::move(options.script)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_.get(), FALSE)) {}

  ~KWinForeground() override {
    // The worker first, so a deadline that is due cannot unload the script beside us.
    if (worker_.joinable()) {
      quit_loop_from_inside(loop_.get());
      worker_.join();
    }
    if (deadline_ != nullptr) {
      g_source_destroy(deadline_);
      g_source_unref(deadline_);
    }
    if (loaded_ && !ended()) unload();
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (object_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_);
    bus_.reset();
    // What the unwatch and the connection leave queued on our context refers to us: run it now.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
  }

  Status start() {
    // Made with our context as the thread's default, so that calls and name changes reach
    // the worker's loop and not whoever runs the default one.
    g_main_context_push_thread_default(context_.get());
    auto ready = connect();
    g_main_context_pop_thread_default(context_.get());
    if (!ready) return ready;
    worker_ = std::thread([this] {
      g_main_context_push_thread_default(context_.get());
      g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });
    if (auto loaded = load_script(); !loaded) return loaded;
    await_first_report();
    return {};
  }

  std::optional<ForegroundWindow> read() override {
    std::optional<Seen> seen;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return std::nullopt;
      seen = seen_;
    }
    if (!seen) return std::nullopt;
    auto name = app_name(entries_, seen->resource_class, seen->pid);
    if (!name) return std::nullopt;
    return ForegroundWindow{std::move(*name), std::move(seen->caption)};
  }

 private:
  Status connect() {
    auto bus = connect_session_bus();
    if (!bus) return fail(bus.error());
    bus_ = std::move(*bus);
    GError* raw = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kForegroundIntrospection, &raw);
    if (node == nullptr) {
      std::string text = raw ? raw->message : "";
      g_clear_error(&raw);
      return fail("bad interface description: " + text);
    }
    static const GDBusInterfaceVTable vtable = {&KWinForeground::on_call, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_.get(), kForegroundPath, node->interfaces[0], &vtable, this, nullptr, &raw);
    g_dbus_node_info_unref(node);
    if (object_ == 0) {
      std::string text = raw ? raw->message : "";
      g_clear_error(&raw);
      return fail("cannot export the object the KWin script reports to: " + text);
    }
    watch_ = g_bus_watch_name_on_connection(bus_.get(), kKWin, G_BUS_NAME_WATCHER_FLAGS_NONE, &KWinForeground::on_appeared,
                                            &KWinForeground::on_vanished, this, nullptr);
    // The script reports only to a caller KWin owns the name of; learn it before loading.
    auto owner = call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetNameOwner", g_variant_new("(s)", kKWin), G_VARIANT_TYPE("(s)"), limit_);
    if (!owner) return fail(owner.error().with_context("KWin is not on the session bus"));
    const char* name = nullptr;
    g_variant_get(owner->get(), "(&s)", &name);
    std::lock_guard lock(mutex_);
    kwin_owner_ = name;
    return {};
  }

  Status load_script() {
    const char* unique = g_dbus_connection_get_unique_name(bus_.get());
    if (unique == nullptr || !g_dbus_is_unique_name(unique)) return fail("the session bus gave us no unique name");
    auto file = ScriptFile::write(script_text_.empty() ? fmt::format(kScriptTemplate, unique, kForegroundPath, kForegroundInterface)
                                                       : script_text_);
    if (!file) return fail(file.error());
    script_ = std::move(*file);
    // One left behind by a program that did not end cleanly would block ours.
    (void)call(bus_.get(), kKWin, kScriptingPath, kScripting, "unloadScript", g_variant_new("(s)", kKWinScriptName), nullptr,
               limit_);
    auto id = call(bus_.get(), kKWin, kScriptingPath, kScripting, "loadScript",
                   g_variant_new("(ss)", script_->path().c_str(), kKWinScriptName), G_VARIANT_TYPE("(i)"), limit_);
    if (!id) return fail(id.error());
    gint32 number = -1;
    g_variant_get(id->get(), "(i)", &number);
    if (number < 0) return fail("KWin did not load the foreground script");
    loaded_ = true;
    // Only our script is run: "start" would also run every script another client loaded and
    // has not run yet. KWin 6 puts the script's own object under /Scripting, 5.27 at the top;
    // older KWin without one still has "start".
    for (const std::string& object : {fmt::format("/Scripting/Script{}", number), fmt::format("/{}", number)})
      if (call(bus_.get(), kKWin, object.c_str(), kScript, "run", nullptr, nullptr, limit_)) return {};
    auto started = call(bus_.get(), kKWin, kScriptingPath, kScripting, "start", nullptr, nullptr, limit_);
    if (!started) return fail(started.error());
    return {};
  }

  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  void unload() {
    (void)call(bus_.get(), kKWin, kScriptingPath, kScripting, "unloadScript", g_variant_new("(s)", kKWinScriptName),
               nullptr, limit_);
  }

  // A script KWin loads but cannot run (a name its scripting API lacks) fails only in KWin's
  // own log: its first report, sent as it starts, is the one sign that it runs.
  void await_first_report() {
    const auto wait = clock_.start_timer(first_report_limit_);
    deadline_ = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)));
    g_source_set_callback(deadline_, &KWinForeground::on_deadline, this, nullptr);
    g_source_attach(deadline_, context_.get());
  }

  static gboolean on_deadline(gpointer data) {
    auto* self = static_cast<KWinForeground*>(data);
    {
      std::lock_guard lock(self->mutex_);
      if (self->reported_ || self->ended_) return G_SOURCE_REMOVE;
      self->ended_ = true;
      self->seen_.reset();
    }
    log::error(log::kTracking,
               "KWin loaded and ran the foreground script {} (org.kde.KWin /Scripting) but it never reported within "
               "{}; unloaded it: no application segments on KDE Plasma (KWin's own log says why)",
               kKWinScriptName, limit_text(self->first_report_limit_));
    self->unload();
    return G_SOURCE_REMOVE;
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<KWinForeground*>(data);
    std::lock_guard lock(self->mutex_);
    if (sender == nullptr || self->kwin_owner_ != sender) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Only KWin reports the active window");
      return;
    }
    if (std::strcmp(method, kForegroundGet) == 0) {
      // The Shell extension's half of the interface: this object only takes reports.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "This object only takes reports");
      return;
    }
    self->reported_ = true;
    if (std::strcmp(method, kForegroundReport) == 0) {
      const char *caption = nullptr, *resource_class = nullptr, *pid = nullptr;
      g_variant_get(args, "(&s&s&s)", &caption, &resource_class, &pid);
      Seen seen{valid_utf8(caption), valid_utf8(resource_class), 0};
      const std::string_view digits(pid);
      std::from_chars(digits.data(), digits.data() + digits.size(), seen.pid);
      self->seen_ = std::move(seen);
    } else {
      self->seen_.reset();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<KWinForeground*>(data);
    std::lock_guard lock(self->mutex_);
    if (!self->ended_) self->kwin_owner_ = owner;
  }

  // A KWin that left the bus took its scripts with it; a new one would not run ours.
  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<KWinForeground*>(data);
    std::lock_guard lock(self->mutex_);
    if (self->kwin_owner_.empty()) return;  // not yet known: the first answer, before it appeared
    self->ended_ = true;
    self->seen_.reset();
    self->kwin_owner_.clear();
  }

  std::chrono::milliseconds limit_;
  std::chrono::milliseconds first_report_limit_;
  const Clock& clock_;
  std::string script_text_;
  std::unique_ptr<GMainContext, ContextUnref> context_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  BusConnection bus_;
  guint object_ = 0;
  guint watch_ = 0;
  std::unique_ptr<ScriptFile> script_;
  bool loaded_ = false;
  std::thread worker_;
  std::mutex mutex_;  // the worker's calls against read()
  std::string kwin_owner_;
  std::optional<Seen> seen_;
  bool reported_ = false;
  bool ended_ = false;
  GSource* deadline_ = nullptr;  // armed once the script runs, destroyed once the worker has stopped
  // Only the sampler's one caller uses it.
  DesktopEntryNames entries_;
};

}  // namespace

Result<std::shared_ptr<ForegroundSource>> make_kwin_foreground(KWinForegroundOptions options) {
  auto source = std::make_shared<KWinForeground>(std::move(options));
  if (auto started = source->start(); !started) return fail(started.error());
  return source;
}

}  // namespace vandrel::platform
