/* Starts a program and watches the X screen from outside: the time from the start to its
 * first top-level window being mapped (the window manager's frame appearing), and to the
 * first paint of the page (the pixel at the window's centre showing the given colour).
 * Prints one JSON line, then keeps the program running until standard input closes.
 *   window_watch RRGGBB PROGRAM [ARG]... */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int close_to(unsigned long pixel, unsigned long wanted) {
  for (int shift = 0; shift < 24; shift += 8) {
    int a = (int)((pixel >> shift) & 0xff), b = (int)((wanted >> shift) & 0xff);
    if (abs(a - b) > 8) return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: window_watch RRGGBB PROGRAM [ARG]...\n");
    return 2;
  }
  const unsigned long colour = strtoul(argv[1], NULL, 16);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "window_watch: no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const double start = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  double mapped = -1, painted = -1;
  Window frame = 0;
  while (painted < 0 && now_ms() - start < 60000) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && frame == 0 && !event.xmap.override_redirect) {
        mapped = now_ms() - start;
        frame = event.xmap.window;
      }
    }
    if (frame) {
      Window ignored_root;
      int x, y;
      unsigned width, height, border, depth;
      if (XGetGeometry(display, frame, &ignored_root, &x, &y, &width, &height, &border, &depth)) {
        XImage* image = XGetImage(display, root, x + (int)width / 2, y + (int)height / 2, 1, 1, AllPlanes, ZPixmap);
        if (image) {
          if (close_to(XGetPixel(image, 0, 0), colour)) painted = now_ms() - start;
          XDestroyImage(image);
        }
      }
    }
    if (painted < 0) usleep(frame ? 500 : 200);
  }
  printf("{\"pid\": %d, \"mapped_ms\": %.1f, \"painted_ms\": %.1f}\n", child, mapped, painted);
  fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  kill(-child, SIGKILL);
  waitpid(child, NULL, 0);
  return 0;
}
