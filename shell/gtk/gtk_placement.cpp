#include "shell/gtk/gtk_placement.h"

#include "shell/gtk/gtk_window_manager.h"

// Last: Xlib's macros would spoil names above.
#include <gdk/gdkx.h>
#undef None
#undef Status

namespace till::shell {
namespace {

// Monitor geometry in GDK is in logical pixels; MonitorInfo is in physical ones.
MonitorInfo describe(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.position = {area.x * scale, area.y * scale};
  info.size = {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)};
  info.work_area.position = {work.x * scale, work.y * scale};
  info.work_area.size = {static_cast<std::uint32_t>(work.width * scale),
                         static_cast<std::uint32_t>(work.height * scale)};
  info.scale_factor = scale;
  return info;
}

// Whether the window manager has taken the window in (put it in a frame of its own); until
// then the window's place is only the one asked for.
bool taken_in_by_window_manager(GdkWindow* surface) {
  if (!GDK_IS_X11_WINDOW(surface)) return true;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), &root, &parent, &children, &count)) {
    return false;
  }
  if (children) XFree(children);
  return parent != root;
}

}  // namespace

std::vector<MonitorInfo> monitors_of_display() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<MonitorInfo> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) monitors.push_back(describe(gdk_display_get_monitor(display, i)));
  return monitors;
}

std::optional<MonitorInfo> primary_monitor_of_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return describe(primary);
  // No monitor is flagged primary: the one that holds the desktop's origin serves.
  for (auto& monitor : monitors_of_display()) {
    if (monitor.position == PhysicalPosition{0, 0}) return monitor;
  }
  return std::nullopt;
}

void WindowPlacement::move(PhysicalPosition position) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  gtk_window_move(window_, position.x / scale, position.y / scale);
  asked_position_ = GdkPoint{position.x / scale, position.y / scale};
}

// Maximizing or full screen goes through the window manager where it supports that state;
// otherwise the shell covers the monitor (or its work area) with the window itself.
void WindowPlacement::set_covering(const char* wm_state, Cover how, bool on, void (*wm_on)(GtkWindow*),
                                   void (*wm_off)(GtkWindow*)) {
  if (!window_manager_supports(wm_state)) {
    if (on)
      cover(how);
    else
      uncover();
  } else {
    (on ? wm_on : wm_off)(window_);
  }
}

void WindowPlacement::set_maximized(bool on) {
  set_covering("_NET_WM_STATE_MAXIMIZED_VERT", Cover::WorkArea, on, gtk_window_maximize, gtk_window_unmaximize);
}

void WindowPlacement::toggle_maximized() {
  set_maximized(!(gtk_window_is_maximized(window_) || covered_ == Cover::WorkArea));
}

void WindowPlacement::set_fullscreen(bool on) {
  set_covering("_NET_WM_STATE_FULLSCREEN", Cover::Monitor, on, gtk_window_fullscreen, gtk_window_unfullscreen);
}

std::optional<MonitorInfo> WindowPlacement::current_monitor() const {
  GdkMonitor* monitor = target_monitor();
  if (!monitor) return std::nullopt;
  return describe(monitor);
}

channel::WindowState WindowPlacement::state() const {
  GtkWidget* widget = GTK_WIDGET(window_);
  const int scale = gtk_widget_get_scale_factor(widget);
  auto physical = [scale](int value) { return value * scale; };
  channel::WindowState state;
  if (const char* title = gtk_window_get_title(window_)) state.title = title;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &width, &height);
  state.outer_position = {physical(x), physical(y)};
  if (GdkWindow* surface = gtk_widget_get_window(widget)) {
    int inner_x = 0, inner_y = 0;
    gdk_window_get_origin(surface, &inner_x, &inner_y);
    state.inner_position = {physical(inner_x), physical(inner_y)};
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    state.outer_position = {physical(frame.x), physical(frame.y)};
    state.outer_size = {static_cast<std::uint32_t>(physical(frame.width)),
                        static_cast<std::uint32_t>(physical(frame.height))};
    const GdkWindowState flags = gdk_window_get_state(surface);
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) || covered_ == Cover::Monitor;
    state.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
    state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) || covered_ == Cover::WorkArea;
    state.always_on_top = flags & GDK_WINDOW_STATE_ABOVE;
  } else {
    state.inner_position = state.outer_position;
    state.outer_size = {static_cast<std::uint32_t>(physical(width)), static_cast<std::uint32_t>(physical(height))};
  }
  state.inner_size = {static_cast<std::uint32_t>(physical(width)), static_cast<std::uint32_t>(physical(height))};
  state.scale_factor = scale;
  state.focused = gtk_window_is_active(window_);
  state.decorated = gtk_window_get_decorated(window_);
  state.resizable = gtk_window_get_resizable(window_);
  state.closable = gtk_window_get_deletable(window_);
  state.visible = gtk_widget_get_visible(widget);
  state.enabled = gtk_widget_get_sensitive(widget);
  return state;
}

// Once the window manager shows the window on the monitor the shell asked for, what it reports
// is the truth again (also when the user moves it later).
void WindowPlacement::placed() {
  if (!asked_position_) return;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  const bool settled = !window_manager_supports("_NET_WM_STATE") || taken_in_by_window_manager(surface);
  if (settled && monitor_if_mapped() == monitor_at(*asked_position_)) asked_position_.reset();
}

// A window that the shell covers a monitor with itself goes to the window manager in the state
// the page was told, at its own size to go back to, and from then on the window manager keeps
// that state.
void WindowPlacement::hand_over_to_window_manager() {
  if (covered_ == Cover::None) return;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!surface || !managed_by_window_manager(surface)) return;
  const bool full_screen = covered_ == Cover::Monitor;
  if (!window_manager_supports(full_screen ? "_NET_WM_STATE_FULLSCREEN" : "_NET_WM_STATE_MAXIMIZED_VERT")) return;
  uncover();
  // The toolkit would send the new place and size only with its next frame, after the
  // request below: the window manager would keep the covering size to go back to.
  gtk_container_check_resize(GTK_CONTAINER(window_));
  if (full_screen)
    gtk_window_fullscreen(window_);
  else
    gtk_window_maximize(window_);
}

GdkMonitor* WindowPlacement::target_monitor() const {
  return asked_position_ ? monitor_at(*asked_position_) : monitor_shown_on();
}

// Where the window system shows the window now; for a window not shown yet, where it is asked
// to appear.
GdkMonitor* WindowPlacement::monitor_shown_on() const {
  if (GdkMonitor* shown = monitor_if_mapped()) return shown;
  GdkPoint asked{};
  gtk_window_get_position(window_, &asked.x, &asked.y);
  return monitor_at(asked);
}

GdkMonitor* WindowPlacement::monitor_if_mapped() const {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface || !gtk_widget_get_mapped(widget)) return nullptr;
  return gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), surface);
}

GdkMonitor* WindowPlacement::monitor_at(GdkPoint point) const {
  return gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window_)), point.x, point.y);
}

// Places and sizes the window over its monitor (or the monitor's work area), keeping the place
// and size it had, to go back to.
void WindowPlacement::cover(Cover how) {
  GdkMonitor* monitor = target_monitor();
  if (!monitor) return;
  if (covered_ == Cover::None) {
    gtk_window_get_position(window_, &uncovered_.x, &uncovered_.y);
    gtk_window_get_size(window_, &uncovered_.width, &uncovered_.height);
  }
  GdkRectangle area;
  if (how == Cover::WorkArea)
    gdk_monitor_get_workarea(monitor, &area);
  else
    gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(window_, area.x, area.y);
  gtk_window_resize(window_, area.width, area.height);
  covered_ = how;
}

void WindowPlacement::uncover() {
  if (covered_ == Cover::None) return;
  gtk_window_move(window_, uncovered_.x, uncovered_.y);
  gtk_window_resize(window_, uncovered_.width, uncovered_.height);
  covered_ = Cover::None;
}

}  // namespace till::shell
