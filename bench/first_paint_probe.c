/* Starts a program and reports, measured on the X server's pixels, when its window first shows
 * the page (the splash's dark background covers most of the window) and when the splash's logo
 * shows. The logo fades in over the splash's fixed 100 ms wait and 700 ms entrance, so its time
 * carries that animation; the first of the two is the start-up cost itself.
 *   first_paint_probe TIMEOUT_MS PROGRAM ARGS...
 * Prints "PID PAINT_MS LOGO_MS" (either may be "timeout") and leaves the program running. */
#include <fcntl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

/* A mapped top-level window whose _NET_WM_PID is pid. */
static Window find_window(Display *d, Atom pid_atom, pid_t pid) {
  Window root_ret, parent, *kids = NULL, found = 0;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *prop = NULL;
    if (XGetWindowProperty(d, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &prop) ==
            Success &&
        prop && items == 1 && (pid_t)(*(unsigned long *)prop) == pid) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && a.width > 100) found = kids[i];
    }
    if (prop) XFree(prop);
  }
  if (kids) XFree(kids);
  return found;
}

struct frame {
  int logo;        /* pixels of the logo's colour */
  int background;  /* pixels of the splash's dark blue background, per thousand of those read */
};

static struct frame read_frame(Display *d, Window w) {
  struct frame f = {0, 0};
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return f;
  XImage *img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return f;
  int dark = 0, read = 0;
  for (int y = 0; y < a.height; y += 2)
    for (int x = 0; x < a.width; x += 2) {
      unsigned long p = XGetPixel(img, x, y);
      int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (abs(r - 79) < 12 && abs(g - 70) < 12 && abs(b - 229) < 12) ++f.logo;
      if (r < 60 && g < 80 && b < 130 && b > r + 15) ++dark;
      ++read;
    }
  XDestroyImage(img);
  f.background = read ? (int)(1000.0 * dark / read) : 0;
  return f;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s TIMEOUT_MS PROGRAM ARGS...\n", argv[0]);
    return 2;
  }
  const double timeout = atof(argv[1]);
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    /* The caller reads our output to its end: the program must not hold it open. */
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  Window w = 0;
  double paint = -1, logo = -1;
  while (now_ms() - start < timeout && logo < 0) {
    if (!w) w = find_window(d, pid_atom, pid);
    if (w) {
      const struct frame f = read_frame(d, w);
      const double at = now_ms() - start;
      /* Half the window dark: the page is up (a browser's own toolbar takes only a strip). */
      if (paint < 0 && f.background > 500) paint = at;
      if (f.logo > 200) {
        logo = at;
        if (paint < 0) paint = at;
      }
    }
    usleep(5000);
  }
  if (paint < 0) printf("%d timeout", (int)pid); else printf("%d %.0f", (int)pid, paint);
  if (logo < 0) printf(" timeout\n"); else printf(" %.0f\n", logo);
  return 0;
}
