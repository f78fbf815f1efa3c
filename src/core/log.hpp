#pragma once
// Process-wide leveled logger: one line per record on standard error, records never interleave.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace vandrel::log {

enum class Level { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// Reads VANDREL_LOG (filter) and VANDREL_LOG_STYLE (colour) once.
void init_from_env();
// Explicit set-up for tests; a null filter means "unset".
void init(const char* filter, const char* style);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// The formatted record without colour, as it would be written (tests compare byte for byte).
std::string format_record(Level level, std::string_view target, std::string_view message, bool colour);

// Tests can capture records; an empty function restores standard error.
void set_sink(std::function<void(std::string_view)> sink);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::error, target)) write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::warn, target)) write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::info, target)) write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::debug, target)) write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::trace, target)) write(Level::trace, target, fmt::format(f, std::forward<A>(a)...));
}

// Module targets.
inline constexpr std::string_view kLib = "vandrel_lib";
inline constexpr std::string_view kSync = "vandrel_lib::sync";
inline constexpr std::string_view kScreenshot = "vandrel_lib::screenshot";
inline constexpr std::string_view kRealtime = "vandrel_lib::realtime";
inline constexpr std::string_view kActivity = "vandrel_lib::activity";
inline constexpr std::string_view kTracking = "vandrel_lib::tracking";

}  // namespace vandrel::log
