// The platform side of the shell: one Backend per application, one subclass per platform.
// The base class owns what every platform shares: the application's parts, the table of
// window labels, the forwarding of window operations from workers to the main thread, and
// the start and end of the event loop. Subclasses only do the platform work, always on the
// main thread.
#pragma once
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capabilities/app_context.h"
#include "shell/channel/channel.h"
#include "shell/shell.h"
#include "support/result.h"

namespace till::shell {

// What the builder made and the context; fixed once the application is built.
struct AppState {
  capabilities::AppContext context;
  std::vector<std::string> process_args;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler handler;
  SetupStep setup;
  std::string invoke_key;
};

class Backend : public std::enable_shared_from_this<Backend> {
 public:
  explicit Backend(AppState state);
  virtual ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  AppState& state() { return state_; }
  const AppState& state() const { return state_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Makes the platform ready (display, engine) and the command channel; an error stops the
  // application's build.
  Status<> start();

  // The command channel and the scripts every page gets; both exist once start() succeeded.
  channel::Channel& channel() { return *channel_; }
  const channel::PageScripts& page_scripts() const { return page_scripts_; }

  // ---- Any thread ----
  bool on_main_thread() const;
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Operations on windows: run at once on the main thread; from a worker they go to the
  // main thread in the order asked, and only the build and the current monitor wait.
  Result<Window> build_window(WindowBuilder::Options options);
  Status<> set_title(const std::string& label, std::string title);
  Status<> set_position(const std::string& label, PhysicalPosition position);
  Status<> set_fullscreen(const std::string& label, bool on);
  Status<> show(const std::string& label);
  Status<> set_focus(const std::string& label);
  Status<> close(const std::string& label);
  Result<std::optional<MonitorInfo>> current_monitor(const std::string& label);
  std::optional<MonitorInfo> primary_monitor();
  std::vector<MonitorInfo> available_monitors();

  // Queues `task` to run on the main thread after every task queued before it. A task
  // queued after the event loop has ended is dropped (a caller waiting on it is released).
  void post(std::function<void()> task);

  // ---- Main thread ----
  // Runs the setup step, then the event loop until the last window has closed.
  int run();
  void cleanup_before_exit();

 protected:
  virtual Status<> native_start() = 0;

  // Platform work, on the main thread only. Window operations name a window that exists.
  virtual Status<> native_build(const WindowBuilder::Options& options) = 0;
  virtual Status<> native_set_title(const std::string& label, const std::string& title) = 0;
  virtual Status<> native_set_position(const std::string& label, PhysicalPosition position) = 0;
  virtual Status<> native_set_fullscreen(const std::string& label, bool on) = 0;
  virtual Status<> native_show(const std::string& label) = 0;
  virtual Status<> native_set_focus(const std::string& label) = 0;
  virtual Status<> native_close(const std::string& label) = 0;
  virtual std::optional<MonitorInfo> native_current_monitor(const std::string& label) = 0;
  virtual std::optional<MonitorInfo> native_primary_monitor() = 0;
  virtual std::vector<MonitorInfo> native_available_monitors() = 0;
  // Whether the monitor queries may be answered on the asking thread.
  virtual bool monitors_on_any_thread() const = 0;
  virtual void native_post(std::function<void()> task) = 0;
  virtual void native_run_loop() = 0;  // returns once native_quit_loop has been called
  virtual void native_quit_loop() = 0;
  virtual void native_cleanup() {}
  // What the channel reads and does; web-view labels are window labels (one view a window).
  virtual std::optional<channel::WindowState> native_window_state(const std::string& label) = 0;
  virtual std::optional<PhysicalPosition> native_cursor_position() = 0;
  virtual Status<> native_toggle_maximize(const std::string& label) = 0;
  virtual void native_run_channel_script(const std::string& webview_label, const std::string& script) = 0;

  // Called by the platform, on the main thread, when a window appears or is gone for good.
  void window_opened(const std::string& label);
  void window_closed(const std::string& label);

  // Makes the calling thread the main thread (the thread that runs the event loop).
  void claim_main_thread();

 private:
  // Runs `work` on the main thread and hands back its answer; nullopt when the event loop
  // ended before it could run.
  template <typename T>
  std::optional<T> ask_main(std::function<T()> work);
  Status<> on_window(const std::string& label, std::function<Status<>()> work);

  class Host;  // the channel's view of the backend

  AppState state_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<channel::Channel> channel_;  // after host_: it holds on to it
  channel::PageScripts page_scripts_;
  std::atomic<std::thread::id> main_thread_;
  std::atomic<bool> loop_ended_{false};
  std::atomic<bool> exiting_{false};
  mutable std::mutex windows_mutex_;
  std::vector<std::string> windows_;  // labels in opening order
  int exit_code_ = 0;
};

// Makes the platform's window backend, or the headless one, for an application.
std::shared_ptr<Backend> make_platform_backend(AppState state);
std::shared_ptr<Backend> make_headless_backend(AppState state);

}  // namespace till::shell
