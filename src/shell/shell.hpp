#pragma once
// The window shell: one GTK window with a WebKit view showing the embedded page, the tray icon,
// the page's command channel and events, and the services native code reaches through
// AppHandle. Built with `Builder`, run once per process on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/session.hpp"
#include "shell/app_handle.hpp"
#include "shell/context.hpp"

namespace vandrel::shell {

// Called once on the main thread after the window exists and before the first page call.
using SetupHook = std::function<Status(AppHandle&)>;
// Gets each page call on the main thread; true when it took the call (and will answer it).
using CommandHandler = std::function<bool(dispatch::Call&)>;
// Makes the command handler once the application handle exists.
using HandlerFactory = std::function<CommandHandler(AppHandle&)>;

// A plugin brings a page script and services reached as "plugin:<name>|<operation>".
struct Plugin {
  std::string name;
  std::string page_script;  // injected into the top frame at document start
  // Answers one operation: nullopt when the plugin has no such operation.
  std::function<std::optional<Result<std::string>>(std::string_view operation, const json& args)> service;
};

// Sends "http://", "https://", "mailto:" and "tel:" links that open a new window to the system.
Plugin opener_plugin();

// The display server GDK opened (after gtk_init); none before.
platform::DisplayServer display_server();

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(HandlerFactory factory);
  // The original command line, started again by a restart.
  Builder& arguments(int argc, char** argv);
  // Lets a WebDriver session drive the window instead of loading the page.
  Builder& automation(bool enabled);

  // Runs until the window closes. Fails only when GTK cannot start; a failing setup hook ends
  // the process with status 101 after a report on standard error.
  Status run(Context context);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  HandlerFactory handler_factory_;
  std::vector<std::string> argv_;
  bool automation_ = false;
};

}  // namespace vandrel::shell
