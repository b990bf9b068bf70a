#include "shell/gtk/gtk_window_manager.h"

#include <algorithm>
#include <optional>
#include <vector>

// Last: Xlib's macros would spoil names above.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#undef None

namespace till::shell {
namespace {

// A property of 32-bit items (windows or atoms) of an X window; none when it is not set or
// the window has gone.
std::optional<std::vector<unsigned long>> property_items(Display* display, ::Window window, const char* name,
                                                         Atom type) {
  GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
  gdk_x11_display_error_trap_push(gdk_display);
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, gdk_x11_get_xatom_by_name_for_display(gdk_display, name), 0,
                                        1 << 16, False, type, &actual_type, &format, &count, &left, &data);
  const bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0 || status != Success;
  std::optional<std::vector<unsigned long>> items;
  if (!failed && actual_type == type && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // Xlib hands 32-bit items as longs
    items.emplace(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

// The window manager's check window, where a window manager runs: the root names it and it
// names itself (a window manager that has gone leaves the root's name behind, stale).
bool window_manager_runs(Display* display, ::Window root) {
  const auto named = property_items(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (!named || named->empty()) return false;
  const auto itself = property_items(display, named->front(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return itself && !itself->empty() && itself->front() == named->front();
}

}  // namespace

bool window_manager_supports(const char* hint) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return true;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const ::Window root = DefaultRootWindow(xdisplay);
  if (!window_manager_runs(xdisplay, root)) return false;
  const auto supported = property_items(xdisplay, root, "_NET_SUPPORTED", XA_ATOM);
  if (!supported) return false;
  return std::ranges::find(*supported, gdk_x11_get_xatom_by_name_for_display(display, hint)) != supported->end();
}

bool managed_by_window_manager(GdkWindow* surface) {
  if (!GDK_IS_X11_WINDOW(surface)) return true;
  Display* xdisplay = GDK_WINDOW_XDISPLAY(surface);
  const auto managed = property_items(xdisplay, DefaultRootWindow(xdisplay), "_NET_CLIENT_LIST", XA_WINDOW);
  return managed && std::ranges::find(*managed, GDK_WINDOW_XID(surface)) != managed->end();
}

WindowManagerWatch::WindowManagerWatch(std::function<void()> changed) : changed_(std::move(changed)) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const ::Window root = DefaultRootWindow(xdisplay);
  // Added to what this connection already hears from the root window, which the toolkit chose.
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(xdisplay, root, &attributes)) return;
  XSelectInput(xdisplay, root, attributes.your_event_mask | PropertyChangeMask);
  root_ = gdk_get_default_root_window();
  gdk_window_add_filter(root_, root_event, this);
}

WindowManagerWatch::~WindowManagerWatch() {
  if (root_) gdk_window_remove_filter(root_, root_event, this);
}

GdkFilterReturn WindowManagerWatch::root_event(GdkXEvent* event, GdkEvent*, gpointer self) {
  const auto* xevent = static_cast<const XEvent*>(event);
  if (xevent->type == PropertyNotify &&
      xevent->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(gdk_display_get_default(), "_NET_CLIENT_LIST")) {
    static_cast<WindowManagerWatch*>(self)->changed_();
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace till::shell
