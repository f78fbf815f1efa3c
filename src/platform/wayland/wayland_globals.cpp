#include "platform/wayland/wayland_globals.hpp"

#include <wayland-client.h>

#include <memory>

namespace vandrel::platform {
namespace {

using RegistryPtr = wayland::WlPtr<wl_registry, wl_registry_destroy>;

void note_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  static_cast<std::set<std::string>*>(data)->insert(interface);
}
void forget_nothing(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kListener{.global = note_global, .global_remove = forget_nothing};

// The registry that lists its globals into `names` at the next round trip.
RegistryPtr listen_to_registry(wl_display* display, std::set<std::string>& names) {
  RegistryPtr registry(wl_display_get_registry(display));
  if (registry) wl_registry_add_listener(registry.get(), &kListener, &names);
  return registry;
}

}  // namespace

std::optional<std::set<std::string>> wayland_globals(const std::string& wayland_display) {
  wayland::DisplayPtr display(wl_display_connect(wayland_display.empty() ? nullptr : wayland_display.c_str()));
  if (!display) return std::nullopt;
  std::set<std::string> names;
  const RegistryPtr registry = listen_to_registry(display.get(), names);
  if (!registry) return std::nullopt;
  if (wl_display_roundtrip(display.get()) < 0) return std::nullopt;
  return names;
}

Result<std::set<std::string>> wayland_globals_by(const std::string& wayland_display,
                                                 wayland::Clock::time_point deadline) {
  auto display = wayland::connect(wayland_display);
  if (!display) return fail(display.error());
  std::set<std::string> names;
  const RegistryPtr registry = listen_to_registry(display->get(), names);
  if (!registry) return fail(wayland::display_error(display->get()));
  if (auto s = wayland::roundtrip(display->get(), deadline); !s) return fail(s.error());
  return names;
}

}  // namespace vandrel::platform
