// A solid-colour window for compositor tests. Prints "drawn X Y W H MONITOR" once its first
// frame is painted (X and Y are -1 where the backend cannot know its place: a floating
// Wayland window). Reads commands on stdin: "present" asks the compositor for focus.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  double r, g, b;
  int fullscreen_monitor;
  gboolean reported;
  GtkWidget* window;
} Window;

static gboolean parse_colour(const char* hex, Window* w) {
  if (hex == NULL || strlen(hex) != 6) return FALSE;
  char* end = NULL;
  const unsigned long v = strtoul(hex, &end, 16);
  if (end == NULL || *end != '\0') return FALSE;
  w->r = ((v >> 16) & 0xff) / 255.0;
  w->g = ((v >> 8) & 0xff) / 255.0;
  w->b = (v & 0xff) / 255.0;
  return TRUE;
}

// Returns FALSE while a fullscreen window has not yet reached its monitor's size.
static gboolean report(Window* w) {
  GdkWindow* gw = gtk_widget_get_window(w->window);
  const int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
  int x = -1, y = -1;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gw);
  if (w->fullscreen_monitor >= 0) {
    // The surface learns which output it is on only later; the requested one is what counts.
    monitor = gdk_display_get_monitor(display, w->fullscreen_monitor);
    if (monitor == NULL) return TRUE;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    if (r.width != width || r.height != height) return FALSE;
    x = r.x;
    y = r.y;
  } else if (!GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_window_get_origin(gw, &x, &y);
  }
  int index = -1;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == monitor) index = i;
  printf("drawn %d %d %d %d %d\n", x, y, width, height, index);
  fflush(stdout);
  return TRUE;
}

static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  Window* w = data;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, w->r, w->g, w->b);
  cairo_paint(cr);
  return TRUE;
}

// The frame after a draw has reached the compositor; a resize or move reports again so the
// harness sees the window's final state.
static void on_after_paint(GdkFrameClock* clock, gpointer data) {
  (void)clock;
  Window* w = data;
  if (w->reported) return;
  w->reported = report(w);
}

static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget;
  (void)event;
  Window* w = data;
  w->reported = FALSE;
  return FALSE;
}

static void on_realize(GtkWidget* widget, gpointer data) {
  GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(widget));
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), data);
}

static gboolean on_stdin(GIOChannel* ch, GIOCondition cond, gpointer data) {
  Window* w = data;
  gchar* line = NULL;
  if ((cond & G_IO_IN) && g_io_channel_read_line(ch, &line, NULL, NULL, NULL) == G_IO_STATUS_NORMAL) {
    if (g_str_has_prefix(line, "present")) gtk_window_present(GTK_WINDOW(w->window));
    if (g_str_has_prefix(line, "report")) report(w);
    g_free(line);
    return TRUE;
  }
  g_free(line);
  // The harness went away: so does the window.
  gtk_main_quit();
  return FALSE;
}

int main(int argc, char** argv) {
  const char* colour = NULL;
  const char* backend = "wayland";
  const char* title = "vandrel-test-window";
  const char* app_id = "vandrel-test-window";
  const char* size = "320x240";
  const char* position = NULL;
  Window w = {0};
  w.fullscreen_monitor = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* k = argv[i];
    const char* v = argv[i + 1];
    if (strcmp(k, "--colour") == 0) colour = v;
    else if (strcmp(k, "--backend") == 0) backend = v;
    else if (strcmp(k, "--title") == 0) title = v;
    else if (strcmp(k, "--app-id") == 0) app_id = v;
    else if (strcmp(k, "--size") == 0) size = v;
    else if (strcmp(k, "--position") == 0) position = v;
    else if (strcmp(k, "--fullscreen-monitor") == 0) w.fullscreen_monitor = atoi(v);
    else {
      fprintf(stderr, "unknown option %s\n", k);
      return 2;
    }
  }
  int width = 0, height = 0, px = 0, py = 0;
  if (!parse_colour(colour, &w) || sscanf(size, "%dx%d", &width, &height) != 2 ||
      (position != NULL && sscanf(position, "%d,%d", &px, &py) != 2)) {
    fprintf(stderr,
            "usage: %s --colour RRGGBB [--backend wayland|x11] [--title T] [--app-id ID] [--size WxH] "
            "[--position X,Y] [--fullscreen-monitor N]\n",
            argv[0]);
    return 2;
  }
  if (strcmp(backend, "wayland") != 0 && strcmp(backend, "x11") != 0) {
    fprintf(stderr, "backend must be wayland or x11\n");
    return 2;
  }
  // The app id on Wayland and WM_CLASS (both halves) on X11 come from these.
  g_set_prgname(app_id);
  gdk_set_allowed_backends(backend);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "cannot open a %s display\n", backend);
    return 1;
  }
  // Set after start-up: GTK otherwise capitalises the class it derives from the program name.
  gdk_set_program_class(app_id);
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), title);
  gtk_window_set_decorated(GTK_WINDOW(w.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(w.window), width, height);
  gtk_widget_set_app_paintable(w.window, TRUE);
  // An empty undecorated window would otherwise keep a theme minimum size.
  gtk_widget_set_size_request(w.window, 1, 1);
  if (position != NULL) gtk_window_move(GTK_WINDOW(w.window), px, py);
  g_signal_connect(w.window, "draw", G_CALLBACK(on_draw), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(w.window, "realize", G_CALLBACK(on_realize), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (w.fullscreen_monitor >= 0)
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(w.window), gtk_widget_get_screen(w.window), w.fullscreen_monitor);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, &w);
  gtk_widget_show_all(w.window);
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
