#pragma once
// The Shell extension the program ships (config/gnome-shell-extension), in two forms that
// GNOME Shell loads by its version: the older module form for 43–44 and the ES-module form for
// 45 and later, each under its own uuid. Which one the running shell can load, what the shell
// says of it, and enabling it once.
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vandrel::platform {

inline constexpr char kShellExtensionUuid[] = "foreground@desktop.vandrel.com";
inline constexpr char kShellExtensionModuleUuid[] = "foreground-gnome45@desktop.vandrel.com";

// The major number of a ShellVersion ("43.9", "48.7", "50.rc"); none when it has none.
std::optional<int> shell_major_version(std::string_view version);

// The form a shell of that major version loads.
std::string_view shell_extension_for(int shell_major);

// The shell's own numbers for an extension's state (misc/extensionUtils.js).
enum class ExtensionState {
  enabled = 1,
  disabled = 2,
  error = 3,
  out_of_date = 4,
  initialized = 6,
  disabling = 7,  // 45 and later
  enabling = 8,
};

struct ExtensionInfo {
  int state = 0;
  std::string error;  // the shell's text, in the error state
  // Whether the user's list of extensions holds it, loaded or not yet (45 and later say so).
  std::optional<bool> listed;
};

// Enabled, or on its way: 45 and later load an extension some time after it is enabled.
bool counts_as_enabled(const ExtensionInfo& info);

// A warning's text when the shell reports that it did not load the extension (its error or
// out-of-date state); none in any other state.
std::optional<std::string> load_failure(int shell_major, const ExtensionInfo& info);

// The running shell's major version, from its ShellVersion property.
Result<int> running_shell_major(GDBusConnection* bus, std::chrono::milliseconds limit);

// What the shell knows of the extension; none when it knows none by that uuid.
Result<std::optional<ExtensionInfo>> extension_info(GDBusConnection* bus, std::string_view uuid,
                                                    std::chrono::milliseconds limit);

// Where we note the extensions we enabled once ($XDG_DATA_HOME or ~/.local/share, in the
// program's data folder); empty without either. One uuid a line; a note that names none is an
// older one, written when there was only the 43–44 form.
std::filesystem::path shell_extension_note();
bool noted_as_enabled(const std::filesystem::path& note, std::string_view uuid);
Status note_as_enabled(const std::filesystem::path& note, std::string_view uuid);

// The extension on: already, or enabled now for the first time (and noted, so that a user who
// disables it later keeps it disabled). An error saying why when it is missing, left disabled,
// or not loaded by the shell; that last one is also logged once as a warning.
Status ensure_extension_enabled(GDBusConnection* bus, int shell_major, std::string_view uuid,
                                const std::filesystem::path& note, std::chrono::milliseconds limit);

}  // namespace vandrel::platform
