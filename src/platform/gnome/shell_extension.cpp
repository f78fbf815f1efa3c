#include "platform/gnome/shell_extension.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/log.hpp"
#include "platform/session_bus.hpp"

namespace vandrel::platform {
namespace {

constexpr char kShell[] = "org.gnome.Shell";
constexpr char kShellPath[] = "/org/gnome/Shell";
constexpr char kExtensions[] = "org.gnome.Shell.Extensions";
// ES modules are what 45 and later load, and all they load.
constexpr int kFirstModuleShell = 45;

std::vector<std::string> note_lines(const std::filesystem::path& note) {
  std::vector<std::string> lines;
  std::ifstream in(note);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::optional<int> shell_major_version(std::string_view version) {
  int major = 0;
  std::size_t digits = 0;
  for (; digits < version.size() && digits < 4 && version[digits] >= '0' && version[digits] <= '9'; ++digits)
    major = major * 10 + (version[digits] - '0');
  if (digits == 0 || (digits < version.size() && version[digits] != '.')) return std::nullopt;
  return major;
}

std::string_view shell_extension_for(int shell_major) {
  return shell_major >= kFirstModuleShell ? kShellExtensionModuleUuid : kShellExtensionUuid;
}

std::optional<std::string> load_failure(int shell_major, const ExtensionInfo& info) {
  std::string what;
  switch (static_cast<ExtensionState>(info.state)) {
    case ExtensionState::out_of_date: what = "OUT OF DATE"; break;
    case ExtensionState::error: what = info.error.empty() ? "ERROR" : "ERROR: " + info.error; break;
    default: return std::nullopt;
  }
  return fmt::format("GNOME Shell {} did not load the Vandrel extension: {}", shell_major, what);
}

bool counts_as_enabled(const ExtensionInfo& info) {
  const auto state = static_cast<ExtensionState>(info.state);
  return info.listed.value_or(state == ExtensionState::enabled || state == ExtensionState::enabling);
}

Result<int> running_shell_major(GDBusConnection* bus, std::chrono::milliseconds limit) {
  auto reply = call(bus, kShell, kShellPath, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", kShell, "ShellVersion"), G_VARIANT_TYPE("(v)"), limit);
  if (!reply) return fail(reply.error());
  VariantPtr boxed(g_variant_get_child_value(reply->get(), 0));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return fail("GNOME Shell's version is no text");
  const char* text = g_variant_get_string(value.get(), nullptr);
  auto major = shell_major_version(text);
  if (!major) return fail(fmt::format("GNOME Shell's version \"{}\" has no major number", text));
  return *major;
}

Result<std::optional<ExtensionInfo>> extension_info(GDBusConnection* bus, std::string_view uuid,
                                                    std::chrono::milliseconds limit) {
  const std::string id(uuid);
  auto reply = call(bus, kShell, kShellPath, kExtensions, "GetExtensionInfo", g_variant_new("(s)", id.c_str()),
                    G_VARIANT_TYPE("(a{sv})"), limit);
  if (!reply) return fail(reply.error());
  VariantPtr dict(g_variant_get_child_value(reply->get(), 0));
  // An extension the shell does not know comes back as an empty dictionary.
  if (g_variant_n_children(dict.get()) == 0) return std::nullopt;
  ExtensionInfo info;
  double state = 0;
  if (g_variant_lookup(dict.get(), "state", "d", &state)) info.state = static_cast<int>(state);
  const char* error = nullptr;
  if (g_variant_lookup(dict.get(), "error", "&s", &error) && error != nullptr) info.error = error;
  gboolean listed = FALSE;
  if (g_variant_lookup(dict.get(), "enabled", "b", &listed)) info.listed = listed != FALSE;
  return info;
}

std::filesystem::path shell_extension_note() {
  std::filesystem::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') data = xdg;
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    data = std::filesystem::path(home) / ".local" / "share";
  else return {};
  return data / "com.vandrel.desktop" / "gnome-shell-extension-enabled";
}

bool noted_as_enabled(const std::filesystem::path& note, std::string_view uuid) {
  std::error_code ec;
  if (note.empty() || !std::filesystem::exists(note, ec)) return false;
  bool names_a_form = false;
  for (const auto& line : note_lines(note)) {
    if (line == uuid) return true;
    names_a_form = names_a_form || line == kShellExtensionUuid || line == kShellExtensionModuleUuid;
  }
  return !names_a_form && uuid == kShellExtensionUuid;
}

Status note_as_enabled(const std::filesystem::path& note, std::string_view uuid) {
  if (note.empty()) return fail("no data folder to note it in");
  if (noted_as_enabled(note, uuid)) return {};
  // An older note stands for the 43–44 form: it is named now, beside the new one.
  std::vector<std::string> lines;
  for (auto& line : note_lines(note))
    if (line == kShellExtensionUuid || line == kShellExtensionModuleUuid) lines.push_back(std::move(line));
  if (noted_as_enabled(note, kShellExtensionUuid) && lines.empty()) lines.emplace_back(kShellExtensionUuid);
  lines.emplace_back(uuid);
  std::error_code ec;
  std::filesystem::create_directories(note.parent_path(), ec);
  std::ofstream out(note, std::ios::trunc);
  for (const auto& line : lines) out << line << "\n";
  out.close();
  if (!out) return fail("cannot write " + note.string());
  return {};
}

Status ensure_extension_enabled(GDBusConnection* bus, int shell_major, std::string_view uuid,
                                const std::filesystem::path& note, std::chrono::milliseconds limit) {
  auto info = extension_info(bus, uuid, limit);
  if (!info) return fail(info.error());
  if (!*info) return fail(fmt::format("the Shell extension {} is not installed", uuid));
  if (auto failure = load_failure(shell_major, **info)) {
    log::warn(log::kTracking, "{}", *failure);
    return fail(fmt::format("the shell did not load the Shell extension {}", uuid));
  }
  if (counts_as_enabled(**info)) {
    // Enabled by anyone counts as the once: a later disable is the user's to keep. One still
    // being loaded either answers soon or is reported as silent.
    (void)note_as_enabled(note, uuid);
    return {};
  }
  if (noted_as_enabled(note, uuid))
    return fail(fmt::format("the Shell extension {} was disabled after we enabled it; it stays disabled", uuid));
  // Noted first: a note we cannot write would let us enable it again on every start.
  if (auto written = note_as_enabled(note, uuid); !written)
    return fail(fmt::format("the Shell extension {} is not enabled, and {}", uuid, written.error()));
  const std::string id(uuid);
  auto enabled = call(bus, kShell, kShellPath, kExtensions, "EnableExtension", g_variant_new("(s)", id.c_str()),
                      G_VARIANT_TYPE("(b)"), limit);
  if (!enabled) return fail(enabled.error());
  gboolean done = FALSE;
  g_variant_get(enabled->get(), "(b)", &done);
  if (!done) return fail(fmt::format("the shell refused to enable the Shell extension {}", uuid));
  log::info(log::kTracking, "Enabled the GNOME Shell extension {} for foreground application samples", uuid);
  return {};
}

}  // namespace vandrel::platform
