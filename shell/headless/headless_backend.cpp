// The headless backend: every window, title, size, position and monitor kept in memory, and
// an event loop that is a queue of tasks.
#include <algorithm>
#include <thread>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "shell/backend.h"
#include "shell/headless.h"

namespace till::shell {
namespace {

// The left and top edges belong to the monitor, the right and bottom ones do not, so a point on
// the seam of two adjoining monitors is on one of them only: a monitor at x = 0 that is 1920 wide
// holds x = 1919 but not x = 1920.
bool contains(const MonitorInfo& monitor, PhysicalPosition point) {
  // Summed in 64 bits, because a signed position plus an unsigned 32-bit size would wrap for a
  // monitor left of the origin: x = -1920 with width 1000 must give -920.
  const auto right = static_cast<std::int64_t>(monitor.position.x) + monitor.size.width;
  const auto bottom = static_cast<std::int64_t>(monitor.position.y) + monitor.size.height;
  return point.x >= monitor.position.x && point.y >= monitor.position.y && point.x < right && point.y < bottom;
}

}  // namespace

// Two locks split the state: mutex_ guards the windows, monitors and build error, which other
// threads may read while the loop runs; queue_mutex_ guards the task queue and the quit flag.
// Tasks run with neither held by the loop, so they may call methods that lock.
class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(AppState state) : Backend(std::move(state)) {
    monitors_ = {headless::monitor_at(0, 0)};
    primary_ = 0;
  }

  Status<> native_start() override { return ok_unit; }

  // ---- test control ----
  void set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    primary_ = primary;
  }

  // The map is sorted by label, so the order comes from window_labels(); a label without an entry
  // in the map is skipped. The caller gets copies, which later changes do not touch.
  std::vector<headless::WindowState> windows() const {
    std::vector<headless::WindowState> listed;
    std::lock_guard lock(mutex_);
    for (const auto& label : window_labels()) {
      if (auto found = windows_.find(label); found != windows_.end()) listed.push_back(found->second);
    }
    return listed;
  }

  // Posted even when called on the main thread, so the window is still there when this returns.
  // The result is dropped: a label that is gone by then is no error.
  void close_by_user(std::string label) {
    post([this, label = std::move(label)] { (void)native_close(label); });
  }

  void fail_builds(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    build_error_ = std::move(error);
  }

  bool cleanup_ran() const { return cleanup_ran_.load(); }

  // Runs `work` on the main thread: at once when called there, else queued.
  void on_main(std::function<void()> work) {
    if (on_main_thread()) work();
    else post(std::move(work));
  }

  // Tasks that a running task queues are run and counted too, since the queue is asked again after
  // each one. It does not wait, and a quit asked for earlier does not stop it.
  std::size_t run_pending() {
    claim_main_thread();
    std::size_t ran = 0;
    while (auto task = next_task(false)) {
      (*task)();
      ++ran;
    }
    return ran;
  }

 protected:
  Status<> native_build(const WindowBuilder::Options& options) override {
    std::lock_guard lock(mutex_);
    // Checked before anything is stored, so a failed build leaves no window behind.
    if (build_error_) return err(*build_error_);
    headless::WindowState window;
    window.label = options.label;
    window.url = options.url;
    if (options.title) {
      window.title = *options.title;
      window.titles.push_back(*options.title);
    }
    if (options.inner_size) window.inner_size = *options.inner_size;
    window.maximized = options.maximized;
    window.visible = options.visible;
    // The window starts at the top left corner of the primary monitor, or at the default position
    // when there is none. The index is not checked, so it must lie within monitors_.
    if (primary_) window.position = monitors_[*primary_].position;
    windows_[options.label] = std::move(window);
    return ok_unit;
  }

  Status<> native_set_title(const std::string& label, const std::string& title) override {
    return change(label, [&](headless::WindowState& window) {
      window.title = title;
      window.titles.push_back(title);
    });
  }

  Status<> native_set_position(const std::string& label, PhysicalPosition position) override {
    return change(label, [&](headless::WindowState& window) { window.position = position; });
  }

  Status<> native_set_fullscreen(const std::string& label, bool on) override {
    return change(label, [&](headless::WindowState& window) { window.fullscreen = on; });
  }

  Status<> native_show(const std::string& label) override {
    return change(label, [](headless::WindowState& window) { window.visible = true; });
  }

  Status<> native_set_focus(const std::string& label) override {
    std::lock_guard lock(mutex_);
    // An unknown label is refused before the loop below, which would otherwise take the focus from
    // every window.
    if (!windows_.contains(label)) return err("no window is labelled `" + label + "`");
    for (auto& [other, window] : windows_) window.focused = other == label;
    return ok_unit;
  }

  Status<> native_close(const std::string& label) override {
    {
      std::lock_guard lock(mutex_);
      if (windows_.erase(label) == 0) return err("no window is labelled `" + label + "`");
    }
    // Called after the lock is released: mutex_ is not recursive, so anything in here that came
    // back to a locking method would deadlock.
    window_closed(label);
    return ok_unit;
  }

  std::optional<MonitorInfo> native_current_monitor(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    for (const auto& monitor : monitors_) {
      // The window's position alone decides, not its area: a window at x = 1900 that reaches onto
      // the next monitor still counts as on the first. Where monitors overlap, the earlier in the
      // list wins; a position outside them all gives none.
      if (contains(monitor, found->second.position)) return monitor;
    }
    return std::nullopt;
  }

  std::optional<MonitorInfo> native_primary_monitor() override {
    std::lock_guard lock(mutex_);
    if (!primary_) return std::nullopt;
    return monitors_[*primary_];
  }

  std::vector<MonitorInfo> native_available_monitors() override {
    std::lock_guard lock(mutex_);
    return monitors_;
  }

  // The monitor list is read under mutex_, so it need not be asked for on the main thread.
  bool monitors_on_any_thread() const override { return true; }

  void native_post(std::function<void()> task) override {
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(task));
    }
    queue_changed_.notify_all();
  }

  // Each task is moved out of the queue before it runs, with queue_mutex_ free, so it can post
  // more tasks or ask the loop to quit.
  void native_run_loop() override {
    while (auto task = next_task(true)) (*task)();
    std::lock_guard lock(queue_mutex_);
    queue_.clear();  // releases whoever waits on a task that will never run
  }

  void native_quit_loop() override {
    {
      std::lock_guard lock(queue_mutex_);
      // Set under the lock so that a loop about to wait cannot miss it. It is not reset, so a
      // later run of the loop would end at once.
      quit_ = true;
    }
    queue_changed_.notify_all();
  }

  void native_cleanup() override { cleanup_ran_.store(true); }

  std::optional<channel::WindowState> native_window_state(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    const auto& window = found->second;
    channel::WindowState state;
    state.title = window.title;
    // Windows here have no frame, so the inner and outer place and size are the same.
    state.inner_position = state.outer_position = window.position;
    // The fraction is cut off, not rounded: a width of 800.6 is reported as 800.
    state.inner_size = state.outer_size = {static_cast<std::uint32_t>(window.inner_size.first),
                                           static_cast<std::uint32_t>(window.inner_size.second)};
    state.fullscreen = window.fullscreen;
    state.maximized = window.maximized;
    state.focused = window.focused;
    state.visible = window.visible;
    return state;
  }

  std::optional<PhysicalPosition> native_cursor_position() override { return PhysicalPosition{0, 0}; }

  Status<> native_toggle_maximize(const std::string& label) override {
    return change(label, [](headless::WindowState& window) { window.maximized = !window.maximized; });
  }

  void native_run_channel_script(const std::string& webview_label, const std::string& script) override {
    (void)change(webview_label, [&](headless::WindowState& window) { window.channel_scripts.push_back(script); });
  }

 private:
  // The next queued task; none once the loop is to end, or (without waiting) when none is queued.
  std::optional<std::function<void()>> next_task(bool wait) {
    std::unique_lock lock(queue_mutex_);
    if (wait) queue_changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    // With waiting, quit comes before queued work: tasks still in the queue are left for
    // native_run_loop to drop. Without waiting, only an empty queue gives none.
    if ((wait && quit_) || queue_.empty()) return std::nullopt;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    return task;
  }

  template <typename Change>
  Status<> change(const std::string& label, Change apply) {
    // The change is applied with mutex_ held, so it must not call a method that locks it again.
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return err("no window is labelled `" + label + "`");
    apply(found->second);
    return ok_unit;
  }

  mutable std::mutex mutex_;
  std::map<std::string, headless::WindowState> windows_;
  std::vector<MonitorInfo> monitors_;
  std::optional<std::size_t> primary_;
  std::optional<std::string> build_error_;
  // Atomic because it is written and read without either lock.
  std::atomic<bool> cleanup_ran_{false};

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
};

std::shared_ptr<Backend> make_headless_backend(AppState state) {
  return std::make_shared<HeadlessBackend>(std::move(state));
}

namespace headless {
namespace {

// The cast is to a reference, so an application built with another backend throws std::bad_cast
// here instead of being misread.
HeadlessBackend& backend_of(const AppHandle& app) { return dynamic_cast<HeadlessBackend&>(*app.backend()); }

}  // namespace

void set_monitors(const AppHandle& app, std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary) {
  backend_of(app).set_monitors(std::move(monitors), primary);
}

MonitorInfo monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  MonitorInfo monitor;
  monitor.position = {x, y};
  monitor.size = {width, height};
  monitor.work_area.position = monitor.position;
  monitor.work_area.size = monitor.size;
  return monitor;
}

std::vector<WindowState> windows(const AppHandle& app) { return backend_of(app).windows(); }

std::optional<WindowState> window(const AppHandle& app, std::string_view label) {
  for (auto& state : windows(app)) {
    if (state.label == label) return state;
  }
  return std::nullopt;
}

void close_by_user(const AppHandle& app, std::string_view label) { backend_of(app).close_by_user(std::string(label)); }

void fail_builds(const AppHandle& app, std::optional<std::string> error) { backend_of(app).fail_builds(std::move(error)); }

bool cleanup_ran(const AppHandle& app) { return backend_of(app).cleanup_ran(); }

void send_request(const AppHandle& app, channel::Request request, channel::Respond respond) {
  auto& backend = backend_of(app);
  // The task may run after this returns, so it owns the request and the responder; the backend is
  // held by reference and must outlive it. It is mutable so that both can be moved on to the
  // channel, which makes it good for one run.
  backend.on_main([&backend, request = std::move(request), respond = std::move(respond)]() mutable {
    backend.channel().handle_request(std::move(request), std::move(respond));
  });
}

void send_message(const AppHandle& app, channel::Message message) {
  auto& backend = backend_of(app);
  backend.on_main([&backend, message = std::move(message)]() mutable {
    backend.channel().handle_message(std::move(message));
  });
}

std::size_t run_pending(const AppHandle& app) { return backend_of(app).run_pending(); }

bool wait_until(const AppHandle&, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so even a zero time-out tests it once. It runs on
  // the calling thread while the loop works on another, so what it reads must be safe to share.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool pump_until(const AppHandle& app, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto& backend = backend_of(app);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Queued tasks run before each test, so the condition sees their effects, and a zero time-out
  // still runs them once. The deadline is looked at only between rounds, so a long task can
  // overrun it.
  while (backend.run_pending(), !done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace headless
}  // namespace till::shell
