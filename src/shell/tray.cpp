// The tray icon: an image only, no menu, no handler. Without a tray host nothing shows and
// nothing fails.
#include <glib/gstdio.h>

#include <filesystem>

#include "core/log.hpp"
#include "shell/gtk_app.hpp"
#include "shell/paths.hpp"

namespace vandrel::shell {

namespace {

// Hosts that load icons by name look in a folder, so the embedded image is written out once.
Result<std::filesystem::path> write_icon(const Context& context) {
  const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / context.identifier;
  if (auto made = ensure_private_dir(dir); !made) return fail(made.error());
  const std::filesystem::path icon = dir / "vandrel-tray.png";
  gchar* old = nullptr;
  gsize old_size = 0;
  const bool same = g_file_get_contents(icon.c_str(), &old, &old_size, nullptr) &&
                    std::string_view(old, old_size) == context.tray_icon_png;
  g_free(old);
  if (!same && !g_file_set_contents(icon.c_str(), context.tray_icon_png.data(),
                                    static_cast<gssize>(context.tray_icon_png.size()), nullptr))
    return fail("cannot write " + icon.string());
  return dir;
}

}  // namespace

std::unique_ptr<StatusNotifierItem> create_tray(const Context& context) {
  if (context.tray_icon_png.empty()) return nullptr;
  GError* raw = nullptr;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) {
    log::debug(log::kLib, "No tray icon: no session bus: {}", error->message);
    return nullptr;
  }
  auto dir = write_icon(context);
  if (!dir) {
    log::warn(log::kLib, "No tray icon: {}", dir.error());
    return nullptr;
  }
  auto item = StatusNotifierItem::start(bus.get(), {.id = context.identifier,
                                                    .title = context.product_name,
                                                    .icon_name = "vandrel-tray",
                                                    .icon_theme_path = dir->string(),
                                                    .icon_png = context.tray_icon_png});
  if (!item) {
    log::warn(log::kLib, "No tray icon: {}", item.error());
    return nullptr;
  }
  return std::move(*item);
}

}  // namespace vandrel::shell
