#include "platform/webkit_env.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/log.hpp"
#include "platform/renderer.hpp"

extern char** environ;

namespace vandrel::platform {
namespace {

// The kernel's copy of the environment the process started with; setenv never changes it.
std::vector<std::string> start_environment() {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(std::move(entry));
  return entries;
}

bool names(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<EnvChoice> apply_webkit_environment(std::span<const EnvSetting> settings) {
  std::vector<EnvChoice> choices;
  for (const EnvSetting& s : settings) {
    if (const char* set = std::getenv(s.name); set != nullptr) {
      choices.push_back({s.name, set, EnvOrigin::user_set});
      continue;
    }
    ::setenv(s.name, s.value, 0);
    choices.push_back({s.name, s.value, EnvOrigin::ours});
  }
  return choices;
}

std::vector<EnvChoice> report_webkit_environment(std::span<const EnvSetting> settings,
                                                 std::span<const std::string> initial) {
  std::vector<EnvChoice> choices;
  for (const EnvSetting& s : settings) {
    const char* now = std::getenv(s.name);
    if (now == nullptr) {
      log::warn(log::kLib, "WebKit environment: {} is not set", s.name);
      continue;
    }
    const bool user = std::any_of(initial.begin(), initial.end(), [&](const std::string& e) { return names(e, s.name); });
    if (user) log::info(log::kLib, "WebKit environment: {}={} as set by the user", s.name, now);
    else log::info(log::kLib, "WebKit environment: {}={}", s.name, now);
    choices.push_back({s.name, now, user ? EnvOrigin::user_set : EnvOrigin::ours});
  }
  return choices;
}

std::vector<EnvChoice> report_webkit_environment() {
  const std::vector<std::string> initial = start_environment();
  return report_webkit_environment(kWebKitEnvironment, initial);
}

std::vector<std::string> child_environment(std::span<const std::string> now, std::span<const std::string> initial,
                                           std::span<const std::string_view> ours) {
  auto set_here = [&](const std::string& entry) {
    const std::string_view name = name_of(entry);
    return std::find(ours.begin(), ours.end(), name) != ours.end() &&
           std::none_of(initial.begin(), initial.end(), [&](const std::string& e) { return names(e, name); });
  };
  std::vector<std::string> out;
  out.reserve(now.size());
  std::copy_if(now.begin(), now.end(), std::back_inserter(out), [&](const std::string& e) { return !set_here(e); });
  return out;
}

ChildEnvironment::ChildEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
  pointers_.reserve(entries_.size() + 1);
  for (std::string& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
}

ChildEnvironment child_environment() {
  std::vector<std::string> now;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) now.emplace_back(*e);
  std::vector<std::string_view> ours;
  for (const EnvSetting& s : kWebKitEnvironment) ours.emplace_back(s.name);
  ours.emplace_back(kDisableDmabufVariable);
  ours.emplace_back(kGdkGlVariable);
  // The start environment never changes, and the permission check spawns every few seconds.
  static const std::vector<std::string> initial = start_environment();
  return ChildEnvironment(child_environment(now, initial, ours));
}

}  // namespace vandrel::platform
