#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>

#include "platform/idle.hpp"

namespace vandrel::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

}  // namespace

std::optional<double> seconds_since_last_input() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) return std::nullopt;
  std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
  if (!info) return std::nullopt;
  if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) return std::nullopt;
  return static_cast<double>(info->idle) / 1000.0;
}

}  // namespace vandrel::platform
