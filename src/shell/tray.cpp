// The tray icon: an image only, no menu, no handler. Without a tray host nothing shows and
// nothing fails.
#include <glib/gstdio.h>

#include <filesystem>

#include "core/log.hpp"
#include "shell/gtk_app.hpp"
#include "shell/paths.hpp"

#ifdef VANDREL_HAS_TRAY
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace vandrel::shell {

GObjectPtr<GObject> create_tray(const Context& context) {
#ifdef VANDREL_HAS_TRAY
  if (context.tray_icon_png.empty()) return nullptr;
  // Tray hosts load icons by name from a folder, so the embedded image is written out once.
  const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / context.identifier;
  if (auto made = ensure_private_dir(dir); !made) {
    log::warn(log::kLib, "No tray icon: {}", made.error());
    return nullptr;
  }
  const std::filesystem::path icon = dir / "vandrel-tray.png";
  gchar* old = nullptr;
  gsize old_size = 0;
  const bool same = g_file_get_contents(icon.c_str(), &old, &old_size, nullptr) &&
                    std::string_view(old, old_size) == context.tray_icon_png;
  g_free(old);
  if (!same && !g_file_set_contents(icon.c_str(), context.tray_icon_png.data(),
                                    static_cast<gssize>(context.tray_icon_png.size()), nullptr)) {
    log::warn(log::kLib, "No tray icon: cannot write {}", icon.string());
    return nullptr;
  }
  AppIndicator* indicator = app_indicator_new_with_path(context.identifier.c_str(), "vandrel-tray",
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return GObjectPtr<GObject>(G_OBJECT(indicator));
#else
  (void)context;
  return nullptr;
#endif
}

}  // namespace vandrel::shell
