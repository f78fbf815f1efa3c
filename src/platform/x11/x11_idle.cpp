
#include <memory>
#include <mutex>

// Ours first: Xlib defines Status as a macro.
#include "platform/x11/x11_backends.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vandrel::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The question comes every few seconds for the life of the program; opening a connection for
// each one cost more than the question itself. A failed query drops the connection, so the next
// call opens a fresh one.
class X11Idle final : public IdleTime {
 public:
  ~X11Idle() override { drop(); }

  std::optional<double> seconds_since_last_input() override {
    std::lock_guard lock(mutex);
    if (!open()) return std::nullopt;
    if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info)) {
      drop();
      return std::nullopt;
    }
    return static_cast<double>(info->idle) / 1000.0;
  }

 private:
  std::mutex mutex;
  DisplayPtr display;
  XScreenSaverInfo* info = nullptr;

  void drop() {
    if (info) XFree(info);
    info = nullptr;
    display.reset();
  }

  bool open() {
    if (display) return true;
    DisplayPtr opened(XOpenDisplay(nullptr));
    if (!opened) return false;
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(opened.get(), &event_base, &error_base)) return false;
    info = XScreenSaverAllocInfo();
    if (!info) return false;
    display = std::move(opened);
    return true;
  }

};

}  // namespace

std::shared_ptr<IdleTime> make_x11_idle() { return std::make_shared<X11Idle>(); }

}  // namespace vandrel::platform
