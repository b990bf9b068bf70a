// Window and monitor placement: where a window is, on which monitor, and how it covers a
// monitor when maximized or full screen, with or without a window manager that does it.
#pragma once
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "shell/channel/channel.h"
#include "shell/shell.h"

namespace till::shell {

// The monitors as the toolkit sees them, in physical pixels; the primary one is the flagged
// one, else the one that holds the desktop's origin.
std::vector<MonitorInfo> monitors_of_display();
std::optional<MonitorInfo> primary_monitor_of_display();

class WindowPlacement {
 public:
  explicit WindowPlacement(GtkWindow* window) : window_(window) {}

  void move(PhysicalPosition position);
  void set_maximized(bool on);
  void toggle_maximized();
  void set_fullscreen(bool on);

  // The monitor the window is on; for a move asked for and not yet shown, the monitor it goes to.
  std::optional<MonitorInfo> current_monitor() const;
  // Place, size and state as the window plugin reads them.
  channel::WindowState state() const;

  // The window has been placed (its configure event).
  void placed();
  // A window manager has taken windows in (it may have arrived only now).
  void hand_over_to_window_manager();

 private:
  enum class Cover { None, WorkArea, Monitor };

  GdkMonitor* target_monitor() const;
  GdkMonitor* monitor_shown_on() const;
  GdkMonitor* monitor_if_mapped() const;
  GdkMonitor* monitor_at(GdkPoint point) const;
  void set_covering(const char* wm_state, Cover how, bool on, void (*wm_on)(GtkWindow*), void (*wm_off)(GtkWindow*));
  void cover(Cover how);
  void uncover();

  GtkWindow* window_;
  // The place last asked for (logical pixels), until the window manager shows the window
  // there: the window manager applies a move (or full screen) some time after it is asked,
  // and a task that asks for the monitor at once must see the move it has already made.
  std::optional<GdkPoint> asked_position_;
  // How the shell itself covers a monitor, where no window manager maximizes or goes full
  // screen; and the place and size (logical pixels) to go back to.
  Cover covered_ = Cover::None;
  GdkRectangle uncovered_{};
};

}  // namespace till::shell
