#pragma once
// What the native modules need of the window shell. The GTK shell implements it; tests
// implement it with a recorder. Every method is safe to call from any thread unless noted.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

namespace vandrel::shell {

// A window found by its label. Operations run on the main thread (the shell marshals).
class Window {
 public:
  virtual ~Window() = default;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  // Asks for the user's attention the way the display does: X11 marks the window urgent,
  // Wayland asks the compositor to activate it, which focuses it or marks it as wanting attention.
  virtual Status request_user_attention_critical() = 0;
  // Brings the window forward on behalf of a start that carried an activation token (its
  // startup id). A window that cannot take one asks for attention instead.
  virtual Status present_with_startup_id(std::string_view) { return request_user_attention_critical(); }
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Named event to the page; delivered on the main thread in the order emitted. A declared
  // record (ordered_json) reaches the page with its members in declaration order.
  Status emit(std::string_view event, const json& payload) { return emit_text(event, dump_for_page(payload)); }
  Status emit(std::string_view event, const ordered_json& payload) {
    return emit_text(event, dump_for_page(payload));
  }
  // The payload as JSON text.
  virtual Status emit_text(std::string_view event, std::string payload_json) = 0;

  // State registry: empty until the setup hook registered it.
  virtual std::shared_ptr<AppState> state() const = 0;
  virtual void manage_state(std::shared_ptr<AppState> state) = 0;

  virtual Runtime& runtime() = 0;

  // Per-user application-data folder joined with the bundle identifier.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;

  // Window services (main thread only).
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Starts the program again with its original arguments and ends this process.
  [[noreturn]] virtual void restart() = 0;
};

// The per-user application-data folder: $XDG_DATA_HOME or $HOME/.local/share, joined with
// the bundle identifier; none when neither is set.
Result<std::filesystem::path> resolve_app_data_dir();

inline constexpr std::string_view kBundleIdentifier = "com.vandrel.desktop";
inline constexpr std::string_view kAppVersion = "0.1.1";

}  // namespace vandrel::shell
