// What the window manager of the display offers, read from the window system each time it is
// asked: the toolkit's own record of the window manager is renewed at most every 15 seconds
// while there is none, far too late for one that arrives while the till runs.
#pragma once
#include <functional>

#include <gtk/gtk.h>

namespace till::shell {

// Whether a window manager runs that supports the EWMH state or hint named. Display servers
// other than X do such things themselves.
bool window_manager_supports(const char* hint);

// Whether the window manager lists the window among the windows it manages.
bool managed_by_window_manager(GdkWindow* surface);

// Calls `changed` on the main thread whenever the window manager's list of the windows it
// manages changes: also when a window manager arrives and takes in the windows already shown.
class WindowManagerWatch {
 public:
  explicit WindowManagerWatch(std::function<void()> changed);
  ~WindowManagerWatch();
  WindowManagerWatch(const WindowManagerWatch&) = delete;
  WindowManagerWatch& operator=(const WindowManagerWatch&) = delete;

 private:
  static GdkFilterReturn root_event(GdkXEvent* event, GdkEvent*, gpointer self);

  std::function<void()> changed_;
  GdkWindow* root_ = nullptr;  // set while watched
};

}  // namespace till::shell
