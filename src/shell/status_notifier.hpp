#pragma once
// A tray icon as a StatusNotifierItem on the session bus: an image and a title, no menu, no
// action. It registers with the tray's watcher whenever one is (or later comes) on the bus;
// without a watcher there is simply no icon. Plain GIO, so it needs no display.
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/gobject.hpp"

namespace vandrel::shell {

inline constexpr std::string_view kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kStatusNotifierWatcherPath = "/StatusNotifierWatcher";
inline constexpr std::string_view kStatusNotifierItemInterface = "org.kde.StatusNotifierItem";
inline constexpr std::string_view kStatusNotifierItemPath = "/StatusNotifierItem";

// One image of the IconPixmap property: ARGB32, 4 bytes a pixel in network byte order.
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

Result<IconPixmap> icon_pixmap_from_png(std::string_view png);

struct StatusNotifierConfig {
  std::string id;               // the application identifier
  std::string title;
  std::string icon_name;        // looked up by the host in icon_theme_path
  std::string icon_theme_path;
  std::string icon_png;         // the same image, sent as pixels for hosts that take no files
};

class StatusNotifierItem {
 public:
  // Exports the item on `bus` and asks for its name; registration follows on the thread-default
  // main context, which must be iterated.
  static Result<std::unique_ptr<StatusNotifierItem>> start(GDBusConnection* bus, StatusNotifierConfig config);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // org.kde.StatusNotifierItem-<pid>-1
  const std::string& bus_name() const;

  struct Shared;

 private:
  class Exported;
  class OwnedName;
  class WatchedName;

  StatusNotifierItem() = default;

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Exported> exported_;
  std::unique_ptr<OwnedName> name_;
  std::unique_ptr<WatchedName> watch_;
};

}  // namespace vandrel::shell
