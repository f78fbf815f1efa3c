/* Starts a program and reports when its window first shows the page's logo colour: the time
 * from the start to the first frame with page content, measured on the X server's pixels.
 *   first_paint_probe TIMEOUT_MS PROGRAM ARGS...
 * Prints "PID MILLISECONDS" (or "PID timeout") and leaves the program running. */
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

static int logo_pixels(Display *d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return 0;
  XImage *img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  int hits = 0;
  for (int y = 0; y < a.height; y += 2)
    for (int x = 0; x < a.width; x += 2) {
      unsigned long p = XGetPixel(img, x, y);
      int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (abs(r - 79) < 12 && abs(g - 70) < 12 && abs(b - 229) < 12) ++hits;
    }
  XDestroyImage(img);
  return hits;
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
  while (now_ms() - start < timeout) {
    if (!w) w = find_window(d, pid_atom, pid);
    if (w && logo_pixels(d, w) > 200) {
      printf("%d %.0f\n", (int)pid, now_ms() - start);
      return 0;
    }
    usleep(5000);
  }
  printf("%d timeout\n", (int)pid);
  return 0;
}
