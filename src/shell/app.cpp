#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "core/log.hpp"
#include "platform/webkit_env.hpp"
#include "shell/gtk_app.hpp"
#include "shell/opener.hpp"
#include "shell/paths.hpp"

namespace vandrel::shell {
namespace {

constexpr std::string_view kPageOrigin = "vandrel://localhost/";
constexpr double kMemoryPollSeconds = 300;

bool on_our_scheme(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kPageOrigin); }

// Navigation stays on our own page; links that open a new window may go to the system.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (uri != nullptr && is_external_link(uri)) {
      if (auto opened = open_url(uri); !opened) log::warn(log::kLib, "Failed to open a link: {}", opened.error());
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (on_our_scheme(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_map_change(GtkWidget*, gpointer app) { static_cast<GtkApp*>(app)->follow_visibility(); }

gboolean on_window_state(GtkWidget*, GdkEvent*, gpointer app) {
  static_cast<GtkApp*>(app)->follow_visibility();
  return FALSE;
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

gboolean clear_urgency(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
  return FALSE;
}

#ifdef VANDREL_AUTOMATION
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer app) {
  auto* self = static_cast<GtkApp*>(app);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context().product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(self->context().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self->view());
}
#endif

// A plain statement, not a function expression around the call: the engine then compiles no
// function for each event, only the statement, and the script's value is always undefined, so
// nothing is sent back. The page's bridge installs the receiver; until it has, events are dropped.
std::string event_script(std::string_view event, const std::string& payload_json) {
  return "if(typeof window.__vandrel_event==='function')window.__vandrel_event(" +
         dump_for_page(json(std::string(event))) + "," + payload_json + ");void 0;";
}

}  // namespace

GtkApp::GtkApp(Context context, ShellOptions options)
    : context_(std::move(context)), options_(std::move(options)), data_dir_(resolve_app_data_dir()) {}

Status GtkApp::start() {
  runtime_ = std::make_unique<Runtime>();
  if (data_dir_) thumbnails_dir_ = *data_dir_ / kThumbnailsFolder;
  if (options_.handler_factory) handler_ = options_.handler_factory(*this);
  create_web_context();
  create_window();
  if (auto tray = create_tray(context_)) tray_ = std::move(tray);
  return {};
}

void GtkApp::create_web_context() {
  GObjectPtr<WebKitWebsiteDataManager> data;
  std::optional<std::filesystem::path> site_dir;
  if (data_dir_) {
    // The page's local storage lives beside our own data and survives restarts.
    site_dir = *data_dir_ / "webview";
    if (auto made = ensure_private_dir(*site_dir); !made) {
      log::warn(log::kLib, "Page data will not persist: {}", made.error());
      site_dir.reset();
    }
  }
  if (site_dir) {
    const std::string base = site_dir->string(), cache = (*site_dir / "cache").string();
    data = adopt(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                 cache.c_str(), nullptr));
  } else {
    data = adopt(webkit_website_data_manager_new_ephemeral());
  }
  // The web process measures its own footprint by reading all of /proc/self/smaps (about 15 ms of
  // CPU each time, every 30 s by default). One small page never comes near the limits, so a
  // rarer look is enough.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  web_context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                       "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  // One local document that never navigates: no page cache and only small memory caches.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(*this, web_context_.get());
#ifdef VANDREL_AUTOMATION
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
#endif
}

void GtkApp::create_view() {
  content_manager_ = adopt(webkit_user_content_manager_new());
  install_channel(*this, content_manager_.get());
  for (const auto& p : options_.plugins) {
    if (p.page_script.empty()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(p.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_.get(), script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options_.automation);
  // The page plays no media and draws no 3D: nothing of those needs to be set up for it.
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       content_manager_.get(), "settings", settings, "is-controlled-by-automation",
                                       static_cast<gboolean>(options_.automation), nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
}

void GtkApp::create_window() {
  const WindowConfig& w = context_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  if (w.centred) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (context_.window_icon) gtk_window_set_icon(GTK_WINDOW(window_), context_.window_icon.get());
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(clear_urgency), nullptr);
  // The map signals come at once with showing and hiding; the server's own word (mapped,
  // unmapped by someone else, iconified) comes as a change of the window's state.
  g_signal_connect(window_, "map", G_CALLBACK(on_map_change), this);
  g_signal_connect(window_, "unmap", G_CALLBACK(on_map_change), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);

  create_view();
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  main_window_ = make_window_handle(GTK_WINDOW(window_));

  // Under automation the driver creates the session and navigates the view itself.
  if (!options_.automation) {
    const std::string uri = std::string(kPageOrigin) + (w.page.starts_with('/') ? w.page.substr(1) : w.page);
    webkit_web_view_load_uri(view_, uri.c_str());
  }
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkApp::run_setup_hook() {
  if (!options_.setup) return;
  Status result = fail("the setup hook failed");
  try {
    result = options_.setup(*this);
  } catch (const std::exception& e) {
    result = fail(e.what());
  } catch (...) {
  }
  if (result) return;
  std::fprintf(stderr, "error while running the application: setup hook failed: %s\n", result.error().text().c_str());
  std::fflush(stderr);
  std::exit(101);
}

bool GtkApp::showing_own_page() const { return view_ != nullptr && on_our_scheme(webkit_web_view_get_uri(view_)); }

Status GtkApp::emit_text(std::string_view event, std::string payload_json) {
  std::string script = event_script(event, payload_json);
  const auto& latest_only = context_.latest_only_events;
  const bool replaceable = std::find(latest_only.begin(), latest_only.end(), event) != latest_only.end();
  std::lock_guard lock(events_mutex_);
  if (window_hidden_ && replaceable) {
    auto held = std::find_if(held_events_.begin(), held_events_.end(), [&](const auto& h) { return h.first == event; });
    if (held != held_events_.end())
      held->second = std::move(script);
    else
      held_events_.emplace_back(std::string(event), std::move(script));
    return {};
  }
  // Whatever was held goes first, so the page never sees a later event before an earlier value.
  release_held_locked();
  pending_events_.push_back(std::move(script));
  schedule_drain_locked();
  return {};
}

void GtkApp::release_held_locked() {
  for (auto& [name, script] : held_events_) pending_events_.push_back(std::move(script));
  held_events_.clear();
}

void GtkApp::schedule_drain_locked() {
  // One queue drained on the main thread keeps the order of every emitter.
  if (std::exchange(drain_scheduled_, true)) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->drain_events();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkApp::drain_events() {
  std::deque<std::string> batch;
  {
    std::lock_guard lock(events_mutex_);
    batch.swap(pending_events_);
    drain_scheduled_ = false;
  }
  if (!showing_own_page()) return;
  for (const auto& script : batch)
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkApp::deliver_held_events() {
  {
    std::lock_guard lock(events_mutex_);
    if (held_events_.empty()) return;
    release_held_locked();
  }
  // At once rather than from the idle queue: the answer that follows must not overtake them.
  drain_events();
}

// Hidden means unmapped (closed to the tray, or by another client) or iconified: nothing of the
// page can be seen. A window being shown counts as hidden until the server has mapped it.
void GtkApp::follow_visibility() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const bool hidden =
      !gtk_widget_get_mapped(window_) || gdk == nullptr ||
      (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
  std::lock_guard lock(events_mutex_);
  window_hidden_ = hidden;
  if (hidden || held_events_.empty()) return;
  release_held_locked();
  schedule_drain_locked();
}

std::shared_ptr<AppState> GtkApp::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void GtkApp::manage_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
  return label == context_.window.label ? main_window_ : nullptr;
}

void GtkApp::restart() {
  // A fresh process rather than an exec of this one: an exec would keep this pid and leave the
  // web processes of the old image behind as zombies nobody reaps.
  std::vector<char*> args;
  for (auto& a : options_.argv) args.push_back(a.data());
  if (args.empty()) args.push_back(const_cast<char*>("vandrel"));
  args.push_back(nullptr);
  std::fflush(nullptr);
  // The new copy starts from the user's environment and makes its own WebKit settings.
  platform::ChildEnvironment env = platform::child_environment();
  pid_t pid = 0;
  if (const int rc = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), env.envp()); rc != 0) {
    log::error(log::kLib, "Failed to restart the application: {}", std::strerror(rc));
    std::_Exit(1);
  }
  std::_Exit(0);
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(HandlerFactory factory) {
  handler_factory_ = std::move(factory);
  return *this;
}
Builder& Builder::arguments(int argc, char** argv) {
  argv_.assign(argv, argv + argc);
  return *this;
}
Builder& Builder::automation(bool enabled) {
  automation_ = enabled;
  return *this;
}

Status Builder::run(Context context) {
  // The window's WM_CLASS (and a Wayland app id) come from these; desktops match them against
  // the desktop entry's name, so they must not depend on how the binary was started.
  if (!context.identifier.empty()) g_set_prgname(context.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return fail(display ? "Failed to initialize GTK: cannot open display " + std::string(display)
                        : std::string("Failed to initialize GTK: cannot open display"));
  }
  // After gtk_init, which would otherwise set the class to the capitalised program name.
  if (!context.identifier.empty()) gdk_set_program_class(context.identifier.c_str());
  // The shell lives until the process ends: background loops keep using it after the main
  // loop has returned, so it is deliberately never destroyed.
  auto* app = new GtkApp(std::move(context), ShellOptions{std::move(plugins_), std::move(setup_),
                                                          std::move(handler_factory_), std::move(argv_), automation_});
  if (auto started = app->start(); !started) {
    std::fprintf(stderr, "error while running the application: %s\n", started.error().text().c_str());
    std::exit(101);
  }
  app->run_setup_hook();
  gtk_main();
  return {};
}

}  // namespace vandrel::shell
