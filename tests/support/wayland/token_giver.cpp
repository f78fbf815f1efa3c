// Stands in for a desktop launcher in the focus tests: a native Wayland window that answers each
// "token" line on stdin with a fresh xdg-activation token requested for its own surface (what a
// compositor grants to the active window). Prints "ready" once mapped; ends at EOF.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-activation-v1-client-protocol.h"

namespace {

struct Giver {
  GtkWidget* window = nullptr;
  wl_display* display = nullptr;
  xdg_activation_v1* activation = nullptr;
  bool announced = false;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* g = static_cast<Giver*>(data);
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
    g->activation = static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}
const wl_registry_listener registry_listener{on_global, [](void*, wl_registry*, uint32_t) {}};

std::string new_token(Giver& g) {
  std::string token;
  static const xdg_activation_token_v1_listener listener{
      [](void* data, xdg_activation_token_v1*, const char* t) { *static_cast<std::string*>(data) = t; }};
  auto* request = xdg_activation_v1_get_activation_token(g.activation);
  xdg_activation_token_v1_add_listener(request, &listener, &token);
  xdg_activation_token_v1_set_surface(request, gdk_wayland_window_get_wl_surface(gtk_widget_get_window(g.window)));
  xdg_activation_token_v1_commit(request);
  for (int i = 0; i < 20 && token.empty(); ++i) wl_display_roundtrip(g.display);
  xdg_activation_token_v1_destroy(request);
  return token;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) {
    say("error: not a Wayland display");
    return 1;
  }
  Giver g;
  g.display = gdk_wayland_display_get_wl_display(display);
  wl_registry* registry = wl_display_get_registry(g.display);
  wl_registry_add_listener(registry, &registry_listener, &g);
  wl_display_roundtrip(g.display);
  if (g.activation == nullptr) {
    say("error: the compositor offers no xdg_activation_v1");
    return 1;
  }
  g.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g.window), "vandrel token giver");
  gtk_window_set_default_size(GTK_WINDOW(g.window), 200, 100);
  // Headless compositors have no keyboard, so GTK never hears of the focus: the tests ask the
  // compositor which window is active instead.
  g_signal_connect(g.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Giver* g) -> gboolean {
                     if (!g->announced) {
                       g->announced = true;
                       say("ready");
                     }
                     return FALSE;
                   }),
                   &g);
  gtk_widget_show_all(g.window);

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                 +[](GIOChannel* ch, GIOCondition, gpointer data) -> gboolean {
                   auto* g = static_cast<Giver*>(data);
                   gchar* line = nullptr;
                   if (g_io_channel_read_line(ch, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
                     gtk_main_quit();
                     return FALSE;
                   }
                   if (std::strcmp(line, "token\n") == 0) say(new_token(*g));
                   g_free(line);
                   return TRUE;
                 },
                 &g);
  gtk_main();
  return 0;
}
