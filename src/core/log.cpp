#include "core/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "core/time.hpp"

namespace vandrel::log {
namespace {

struct Directive {
  std::string target;  // empty: every target
  Level level;
};

struct Config {
  std::vector<Directive> directives;
  bool colour = false;
};

std::mutex g_mutex;  // guards config and the sink; one record is written under it
Config g_config{{{"", Level::error}}, false};
std::function<void(std::string_view)> g_sink;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<Level> parse_level(std::string_view s) {
  const std::string l = lower(s);
  if (l == "off") return Level::off;
  if (l == "error") return Level::error;
  if (l == "warn") return Level::warn;
  if (l == "info") return Level::info;
  if (l == "debug") return Level::debug;
  if (l == "trace") return Level::trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

std::vector<Directive> parse_filter(const char* filter) {
  std::vector<Directive> out;
  if (filter == nullptr) return {{"", Level::error}};
  std::string_view rest(filter);
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view entry = trim(rest.substr(0, comma));
    if (!entry.empty()) {
      const auto eq = entry.find('=');
      bool ok = true;
      if (eq == std::string_view::npos) {
        if (auto lvl = parse_level(entry)) {
          out.push_back({"", *lvl});
        } else if (valid_target(entry)) {
          out.push_back({std::string(entry), Level::trace});
        } else {
          ok = false;
        }
      } else {
        const auto target = trim(entry.substr(0, eq));
        const auto lvl = parse_level(trim(entry.substr(eq + 1)));
        if (lvl && valid_target(target)) {
          out.push_back({std::string(target), *lvl});
        } else {
          ok = false;
        }
      }
      if (!ok) std::fprintf(stderr, "warning: invalid logging spec '%.*s', ignoring it\n", int(entry.size()), entry.data());
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (out.empty()) out.push_back({"", Level::error});
  return out;
}

bool colour_for(const char* style) {
  const std::string s = style ? style : "";
  if (s == "always") return true;
  if (s == "never") return false;
  if (!isatty(STDERR_FILENO)) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) != "dumb";
}

std::string_view level_word(Level l) {
  switch (l) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
    case Level::off: break;
  }
  return "";
}

std::string_view level_colour(Level l) {
  switch (l) {
    case Level::error: return "\x1b[1;31m";
    case Level::warn: return "\x1b[33m";
    case Level::info: return "\x1b[32m";
    case Level::debug: return "\x1b[34m";
    case Level::trace: return "\x1b[36m";
    case Level::off: break;
  }
  return "";
}

std::string utc_now_seconds() {
  const std::time_t t = std::chrono::system_clock::to_time_t(system_clock().now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

void init(const char* filter, const char* style) {
  auto directives = parse_filter(filter);
  const bool colour = colour_for(style);
  std::lock_guard lock(g_mutex);
  g_config.directives = std::move(directives);
  g_config.colour = colour;
}

void init_from_env() { init(std::getenv("VANDREL_LOG"), std::getenv("VANDREL_LOG_STYLE")); }

bool enabled(Level level, std::string_view target) {
  std::lock_guard lock(g_mutex);
  // The longest matching target prefix decides; among equals the later entry wins.
  const Directive* best = nullptr;
  for (const auto& d : g_config.directives) {
    if (target.starts_with(d.target) && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  return best != nullptr && static_cast<int>(level) <= static_cast<int>(best->level);
}

std::string format_record(Level level, std::string_view target, std::string_view message, bool colour) {
  std::string out = "[" + utc_now_seconds() + " ";
  const std::string_view word = level_word(level);
  if (colour) {
    out += level_colour(level);
    out += word;
    out += "\x1b[0m";
  } else {
    out += word;
  }
  out.append(5 - word.size(), ' ');
  if (!target.empty()) {
    out += ' ';
    out += target;
  }
  out += "] ";
  for (char c : message) {
    out += c;
    if (c == '\n') out += "    ";
  }
  out += '\n';
  return out;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_mutex);
  const std::string record = format_record(level, target, message, g_config.colour);
  if (g_sink) {
    g_sink(record);
    return;
  }
  std::fwrite(record.data(), 1, record.size(), stderr);
  std::fflush(stderr);
}

void set_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace vandrel::log
