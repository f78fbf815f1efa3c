// Ours first: Xlib, under gdkx.h, defines Status as a macro.
#include "shell/shell.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace vandrel::shell {

platform::DisplayServer display_server() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return platform::DisplayServer::none;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return platform::DisplayServer::wayland;
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return platform::DisplayServer::x11;
#endif
  return platform::DisplayServer::none;
}

}  // namespace vandrel::shell
