#include "lib/run.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string_view>
#include <thread>

#include "core/args.hpp"
#include "core/log.hpp"
#include "commands/local.hpp"
#include "core/time.hpp"
#include "dispatch/dispatcher.hpp"
#include "lib/instance.hpp"
#include "lib/setup.hpp"
#include "lib/setup_steps.hpp"
#include "platform/permission.hpp"
#include "platform/renderer.hpp"
#include "platform/session.hpp"
#include "platform/webkit_env.hpp"
#include "shell/paths.hpp"
#include "shell/shell.hpp"
#include "sync/tick.hpp"

namespace vandrel {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Set before any thread exists: the blocking pool's threads share malloc arenas instead of each
// keeping one (and what it last freed) for the life of the process. One arena per hardware
// thread keeps the capture workers, one per hardware thread, from waiting on each other.
constexpr unsigned kMinMallocArenas = 4;

void tune_allocator() {
  const int arenas = static_cast<int>(std::max(kMinMallocArenas, std::thread::hardware_concurrency()));
  if (mallopt(M_ARENA_MAX, arenas) != 1)
    log::warn(log::kLib, "The allocator setting was refused; memory use may be higher");
}

// The application context: identity, window, icons, the page and the page's grant.
Result<shell::Context> generate_context() {
  shell::Context c;
  c.product_name = "Vandrel";
  c.version = std::string(shell::kAppVersion);
  c.identifier = std::string(shell::kBundleIdentifier);
  c.window = shell::WindowConfig{.label = "main",
                                 .page = "index.html",
                                 .title = "Vandrel",
                                 .width = 1200,
                                 .height = 800,
                                 .min_width = 900,
                                 .min_height = 600,
                                 .resizable = true,
                                 .centred = true};
  c.page_files = generated::page_files();
  if (shell::find_file(c.page_files, "/" + c.window.page) == nullptr)
    return fail("the embedded page has no /" + c.window.page);

  auto window_icon = shell::decode_icon(generated::icon_files(), "/32x32.png", 32, 32);
  if (!window_icon) return fail(window_icon.error());
  c.window_icon = std::move(*window_icon);
  if (auto tray = shell::decode_icon(generated::icon_files(), "/icon.png", 512, 512); !tray) return fail(tray.error());
  auto tray_png = shell::decompress(*shell::find_file(generated::icon_files(), "/icon.png"));
  if (!tray_png) return fail(tray_png.error());
  c.tray_icon_png = std::move(*tray_png);

  c.granted_services = {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
                        "plugin:opener|open_url"};
  c.latest_only_events = {std::string(sync::kSessionElapsedEvent)};
  c.answers_past_held_events = {"get_os_idle_seconds", "get_activity_counts", "check_screen_recording_permission"};
  return c;
}

struct ContextJob {
  Result<shell::Context> result = fail("the context thread did not run");
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->result = generate_context();
  } catch (const std::exception& e) {
    job->result = fail(e.what());
  } catch (...) {
    job->result = fail("unknown error");
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
shell::Context context_or_exit() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "error while creating the generated application context: %s\n", job.result.error().text().c_str());
    std::exit(101);
  }
  return std::move(*job.result);
}

// Background tasks run until the process ends and are never told to stop, so the process
// ends here without running static destructors under them; output is flushed first.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// The shell could not start: an error record and a crash log beside the store, then status 1.
[[noreturn]] void failed_start(const std::string& error) {
  log::error(log::kLib, "Application failed to start: {}", error);
  auto dir = shell::resolve_app_data_dir();
  if (!dir) end_process(1);
  (void)shell::ensure_private_dir(*dir);  // a failure shows up as a missing crash log
  std::ofstream out(*dir / "crash.log", std::ios::binary | std::ios::trunc);
  out << utc_datetime_text(system_clock().now()) << ": Startup failed: " << error;
  out.close();
  end_process(1);
}

// One program per data folder: a later start hands over to the running one and ends. The
// holder lives until the process ends.
std::unique_ptr<lib::instance::Holder> claim_instance_or_exit(int argc, char** argv) {
  auto dir = shell::resolve_app_data_dir();
  if (!dir) return nullptr;  // the setup hook reports it
  lib::instance::ClaimOptions options;
  options.focus = !lib::has_autostart_flag(argc, argv);
  if (options.focus) options.activation_token = lib::instance::activation_token_from_environment();
  auto claimed = lib::instance::claim(*dir, options);
  if (!claimed) {
    log::warn(log::kLib, "Starting without the single-instance lock: {}", claimed.error());
    return nullptr;
  }
  switch (claimed->outcome) {
    case lib::instance::Outcome::first:
      return std::move(claimed->holder);
    case lib::instance::Outcome::handed_over:
      log::info(log::kLib, "Vandrel is already running for this data folder; handed over to it");
      end_process(0);
    case lib::instance::Outcome::unanswered:
      log::warn(log::kLib, "Vandrel is already running for this data folder but did not answer");
      end_process(0);
  }
  return nullptr;
}

// The backends follow the display GDK opened, which GDK_BACKEND or a missing compositor can
// make differ from what the environment suggests.
void use_session_backends() {
  auto backends = platform::build_backends(platform::session_on(shell::display_server()));
  log::info(log::kLib, "Platform: {} session on {}", platform::name_of(backends.session.server),
            platform::name_of(backends.session.desktop));
  platform::install_backends(std::move(backends));
}

}  // namespace

void run(int argc, char** argv) {
  if (has_argument(argc, argv, platform::kPermissionProbeFlag)) platform::answer_permission_probe();
  log::init_from_env();
  tune_allocator();
  auto instance = claim_instance_or_exit(argc, argv);
  platform::choose_webkit_renderer();
  platform::keep_gl_out_of_this_process(platform::dmabuf_renderer_disabled());
  platform::report_webkit_environment();  // set by the executable before WebKit loaded

  shell::Builder builder;
  builder.arguments(argc, argv)
      .plugin(shell::opener_plugin())
      .setup([argc, argv, holder = instance.get()](shell::AppHandle& app) -> Status {
        use_session_backends();
        if (auto ready = lib::setup(app, argc, argv); !ready) return ready;
        if (holder)
          holder->serve([&app](const std::string& token) { (void)commands::focus_main_window(app, token); });
        return {};
      })
      .invoke_handler([](shell::AppHandle& app) -> shell::CommandHandler {
        auto dispatcher = std::make_shared<dispatch::Dispatcher>(dispatch::all_rows(), app);
        return [dispatcher](dispatch::Call& call) { return dispatcher->dispatch(call); };
      });
#ifdef VANDREL_AUTOMATION
  builder.automation(has_argument(argc, argv, "--automation"));
#endif

  shell::Context context = context_or_exit();
  if (auto ran = builder.run(std::move(context)); !ran) failed_start(ran.error().text());
  end_process(0);
}

}  // namespace vandrel
