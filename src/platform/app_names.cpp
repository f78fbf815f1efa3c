#include "platform/app_names.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

namespace vandrel::platform {
namespace {

struct AppInfoListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

bool equal_ignoring_case(const char* a, const std::string& b) { return a != nullptr && g_ascii_strcasecmp(a, b.c_str()) == 0; }

std::optional<std::string> find_entry_name(const std::string& wm_class) {
  std::unique_ptr<GList, AppInfoListFree> all(g_app_info_get_all());
  std::optional<std::string> by_file_name;
  for (GList* l = all.get(); l != nullptr; l = l->next) {
    if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(l->data);
    const char* name = g_app_info_get_name(G_APP_INFO(info));
    if (name == nullptr) continue;
    // An entry that names its window class wins over one that only shares the file name.
    if (equal_ignoring_case(g_desktop_app_info_get_startup_wm_class(info), wm_class)) return std::string(name);
    const char* id = g_app_info_get_id(G_APP_INFO(info));
    if (by_file_name || id == nullptr) continue;
    std::string_view stem(id);
    if (stem.ends_with(".desktop")) stem.remove_suffix(std::strlen(".desktop"));
    if (equal_ignoring_case(std::string(stem).c_str(), wm_class)) by_file_name = name;
  }
  return by_file_name;
}

}  // namespace

std::optional<std::string> DesktopEntryNames::name_for_class(const std::string& wm_class) {
  if (auto hit = cache_.find(wm_class); hit != cache_.end()) return hit->second;
  return cache_.emplace(wm_class, find_entry_name(wm_class)).first->second;
}

std::string valid_utf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::unique_ptr<gchar, decltype(&g_free)> fixed(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())),
                                                   g_free);
  return fixed ? std::string(fixed.get()) : std::string();
}

std::optional<std::string> process_name(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  return valid_utf8(name);
}

std::optional<std::string> app_name(DesktopEntryNames& entries, const std::string& wm_class, pid_t pid) {
  if (!wm_class.empty()) return entries.name_for_class(wm_class).value_or(wm_class);
  return process_name(pid);
}

}  // namespace vandrel::platform
