#pragma once
// The GTK implementation of AppHandle. Internal to the shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>
#include <type_traits>
#include <utility>
#include <vector>
#include <memory>
#include <mutex>

#include "shell/shell.hpp"
#include "shell/status_notifier.hpp"

namespace vandrel::shell {

struct ShellOptions {
  std::vector<Plugin> plugins;
  SetupHook setup;
  HandlerFactory handler_factory;
  std::vector<std::string> argv;
  bool automation = false;
};

class GtkApp final : public AppHandle {
 public:
  GtkApp(Context context, ShellOptions options);

  // Creates the web context, the window and the tray; main thread, after gtk_init.
  Status start();
  void run_setup_hook();

  // AppHandle
  Status emit_text(std::string_view event, std::string payload_json) override;
  std::shared_ptr<AppState> state() const override;
  void manage_state(std::shared_ptr<AppState> state) override;
  Runtime& runtime() override { return *runtime_; }
  Result<std::filesystem::path> app_data_dir() const override { return data_dir_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  [[noreturn]] void restart() override;

  // One page call (main thread): shell services first, then the command handler.
  void handle_call(std::string name, json args, std::shared_ptr<dispatch::Responder> responder);
  // True while the view shows our own page.
  bool showing_own_page() const;
  // Hands the page what was held back while hidden, ahead of a command's answer (main thread).
  void deliver_held_events();
  // Follows the window being shown, hidden or iconified (main thread).
  void follow_visibility();

  const Context& context() const { return context_; }
  const std::optional<std::filesystem::path>& thumbnails_dir() const { return thumbnails_dir_; }
  WebKitWebView* view() const { return view_; }

 private:
  void create_web_context();
  void create_window();
  void create_view();
  void drain_events();
  void release_held_locked();
  void schedule_drain_locked();

  Context context_;
  ShellOptions options_;
  std::unique_ptr<Runtime> runtime_;
  Result<std::filesystem::path> data_dir_;
  std::optional<std::filesystem::path> thumbnails_dir_;
  CommandHandler handler_;

  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;

  std::mutex events_mutex_;
  std::deque<std::string> pending_events_;
  bool drain_scheduled_ = false;
  bool window_hidden_ = false;
  // Latest-only events held while hidden: name and script, in the order they were first held.
  std::vector<std::pair<std::string, std::string>> held_events_;

  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GtkWidget* window_ = nullptr;  // owned by GTK; lives until the program ends
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<Window> main_window_;
  std::unique_ptr<StatusNotifierItem> tray_;
};

// Pieces implemented beside the app.
void register_schemes(GtkApp& app, WebKitWebContext* context);
void install_channel(GtkApp& app, WebKitUserContentManager* manager);
std::shared_ptr<Window> make_window_handle(GtkWindow* window);
std::unique_ptr<StatusNotifierItem> create_tray(const Context& context);

// Runs f on the main thread and waits for it (at once when already there).
template <class F>
auto on_main(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (g_main_context_is_owner(g_main_context_default())) return f();
  struct Job {
    F& fn;
    std::promise<R> done;
  } job{f, {}};
  auto future = job.done.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        if constexpr (std::is_void_v<R>) {
          j->fn();
          j->done.set_value();
        } else {
          j->done.set_value(j->fn());
        }
        return G_SOURCE_REMOVE;
      },
      &job);
  return future.get();
}

}  // namespace vandrel::shell
