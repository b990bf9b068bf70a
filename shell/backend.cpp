/*
 * Carries window operations from whichever thread asks to the main thread, and runs the event loop
 * from setup to exit code. On the main thread an operation runs at once; from a worker, on_window
 * queues it and returns, while ask_main queues it and blocks for the answer. Both go through post,
 * which drops tasks once the loop has ended. The mutex-guarded label table decides which window
 * operations reach the platform, and the loop is told to quit when closing a window empties it.
 */
#include "shell/backend.h"

#include <algorithm>
#include <cstdio>

namespace till::shell {

// Monitor, cursor and window-state queries and toggle_maximize call the platform directly, so they
// have to be made on the main thread; run_channel_script and close_window find their own way
// there.
class Backend::Host final : public channel::ChannelHost {
 public:
  explicit Host(Backend& backend) : backend_(backend) {}

  AppHandle app() override { return backend_.handle(); }

  void run_channel_script(const std::string& webview_label, std::string script) override {
    auto run = [this, webview_label, script = std::move(script)] {
      // Looked up when the task runs, not when it is queued: the window may have closed in
      // between, and its script is then dropped.
      if (backend_.has_window(webview_label)) backend_.native_run_channel_script(webview_label, script);
    };
    if (backend_.on_main_thread()) run();
    else backend_.post(std::move(run));
  }

  std::vector<std::string> window_labels() override { return backend_.window_labels(); }

  std::optional<channel::WindowState> window_state(const std::string& label) override {
    if (!backend_.has_window(label)) return std::nullopt;
    return backend_.native_window_state(label);
  }

  std::optional<MonitorInfo> current_monitor(const std::string& label) override {
    if (!backend_.has_window(label)) return std::nullopt;
    return backend_.native_current_monitor(label);
  }

  std::optional<MonitorInfo> primary_monitor() override { return backend_.native_primary_monitor(); }
  std::vector<MonitorInfo> available_monitors() override { return backend_.native_available_monitors(); }
  std::optional<PhysicalPosition> cursor_position() override { return backend_.native_cursor_position(); }

  Status<> toggle_maximize(const std::string& label) override {
    if (!backend_.has_window(label)) return err("no window is labelled `" + label + "`");
    return backend_.native_toggle_maximize(label);
  }

  Status<> close_window(const std::string& label) override { return backend_.close(label); }

 private:
  Backend& backend_;
};

Backend::Backend(AppState state) : state_(std::move(state)), main_thread_(std::this_thread::get_id()) {}

Backend::~Backend() = default;

// The platform comes first: if it fails, neither host nor channel is made. The host precedes the
// channel, which is given a reference to it.
Status<> Backend::start() {
  if (auto started = native_start(); !started) return started;
  page_scripts_ = channel::make_page_scripts(state_.invoke_key, state_.context.global_script_api);
  host_ = std::make_unique<Host>(*this);
  channel_ = std::make_unique<channel::Channel>(state_.invoke_key, state_.context, state_.plugins, state_.handler, *host_);
  return ok_unit;
}

bool Backend::on_main_thread() const { return main_thread_.load() == std::this_thread::get_id(); }

void Backend::claim_main_thread() { main_thread_.store(std::this_thread::get_id()); }

bool Backend::has_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

std::vector<std::string> Backend::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  return windows_;
}

void Backend::window_opened(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  windows_.push_back(label);
}

// An unknown label is ignored, so reporting a close twice does not quit twice. With `a` and `b`
// open, closing `a` leaves the loop running; closing `b` empties the table and ends it.
void Backend::window_closed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto found = std::find(windows_.begin(), windows_.end(), label);
    if (found == windows_.end()) return;
    windows_.erase(found);
    last = windows_.empty();
  }
  // Done after the lock is released: windows_mutex_ is not recursive, so a platform that asks
  // has_window while quitting would otherwise deadlock.
  if (last) {
    exit_code_ = 0;
    native_quit_loop();
  }
}

void Backend::post(std::function<void()> task) {
  if (loop_ended_.load()) return;  // dropping the task releases whoever waits on it
  native_post(std::move(task));
}

template <typename T>
std::optional<T> Backend::ask_main(std::function<T()> work) {
  if (on_main_thread()) return work();
  // Shared because std::function needs a copyable callable and a promise can only be moved. The
  // future is taken before the promise goes into the task.
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  // The task holds the only promise: dropping it unqueued breaks the promise and ends the wait.
  post([promise = std::move(promise), work = std::move(work)] { promise->set_value(work()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {  // the task was dropped: the event loop has ended
    return std::nullopt;
  }
}

// For a worker, ok means the work was queued; the platform's later answer is discarded. On the
// main thread that answer is returned, and the work runs ahead of tasks still queued.
Status<> Backend::on_window(const std::string& label, std::function<Status<>()> work) {
  auto checked = [this, label, work = std::move(work)]() -> Status<> {
    if (!has_window(label)) return err("no window is labelled `" + label + "`");
    return work();
  };
  if (on_main_thread()) return checked();
  // Gives the worker an early refusal. The check inside the task is still needed, since a close
  // queued earlier may remove the window first.
  if (!has_window(label)) return err("no window is labelled `" + label + "`");
  post([checked = std::move(checked)] { (void)checked(); });
  return ok_unit;
}

Result<Window> Backend::build_window(WindowBuilder::Options options) {
  std::string label = options.label;
  auto build = [this, options = std::move(options)]() -> Status<> {
    // These checks run on the main thread together with the build, so requests take turns: if two
    // workers ask for `side`, the second finds the label the first one added and is refused.
    if (exiting_.load()) return err("the application is exiting");
    if (has_window(options.label)) return err("a window labelled `" + options.label + "` already exists");
    auto built = native_build(options);
    if (built) window_opened(options.label);
    return built;
  };
  auto outcome = ask_main<Status<>>(build);
  if (!outcome) return err("the event loop has ended");
  if (!*outcome) return err(std::move(outcome->error()));
  return Window(shared_from_this(), std::move(label));
}

Status<> Backend::set_title(const std::string& label, std::string title) {
  return on_window(label, [this, label, title = std::move(title)] { return native_set_title(label, title); });
}

Status<> Backend::set_position(const std::string& label, PhysicalPosition position) {
  return on_window(label, [this, label, position] { return native_set_position(label, position); });
}

Status<> Backend::set_fullscreen(const std::string& label, bool on) {
  return on_window(label, [this, label, on] { return native_set_fullscreen(label, on); });
}

Status<> Backend::show(const std::string& label) {
  return on_window(label, [this, label] { return native_show(label); });
}

Status<> Backend::set_focus(const std::string& label) {
  return on_window(label, [this, label] { return native_set_focus(label); });
}

Status<> Backend::close(const std::string& label) {
  return on_window(label, [this, label] { return native_close(label); });
}

Result<std::optional<MonitorInfo>> Backend::current_monitor(const std::string& label) {
  using Answer = Result<std::optional<MonitorInfo>>;
  auto answer = ask_main<Answer>([this, label]() -> Answer {
    if (!has_window(label)) return err("no window is labelled `" + label + "`");
    return native_current_monitor(label);
  });
  if (!answer) return err("the event loop has ended");
  return std::move(*answer);
}

// Skips the trip to the main thread where the platform allows it. An ended loop and a missing
// primary monitor both give nullopt.
std::optional<MonitorInfo> Backend::primary_monitor() {
  if (monitors_on_any_thread()) return native_primary_monitor();
  auto answer = ask_main<std::optional<MonitorInfo>>([this] { return native_primary_monitor(); });
  return answer ? *answer : std::nullopt;
}

std::vector<MonitorInfo> Backend::available_monitors() {
  if (monitors_on_any_thread()) return native_available_monitors();
  auto answer = ask_main<std::vector<MonitorInfo>>([this] { return native_available_monitors(); });
  return answer ? std::move(*answer) : std::vector<MonitorInfo>{};
}

int Backend::run() {
  // Claimed before setup, which runs ahead of the loop: a build_window made there has to run at
  // once, because a queued one would wait for a loop that cannot start until setup returns.
  claim_main_thread();
  if (state_.setup) {
    auto outcome = state_.setup(handle());
    if (!outcome) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   outcome.error().c_str());
      // From here on post drops new tasks, so a worker that asks the main thread is released
      // instead of waiting for a loop that will not run.
      loop_ended_.store(true);
      return 101;
    }
  }
  native_run_loop();
  loop_ended_.store(true);
  return exit_code_;
}

void Backend::cleanup_before_exit() {
  // Set before the platform cleans up, so a build that runs from then on is refused.
  exiting_.store(true);
  native_cleanup();
}

}  // namespace till::shell
