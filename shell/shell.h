// The web-view window shell: the public face the application builds on.
// Nothing of the platform (GTK, WebKit) shows through this header.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capabilities/app_context.h"
#include "support/result.h"

namespace till::shell {

using Json = nlohmann::json;

class AppHandle;
struct CommandCall;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct MonitorInfo {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  struct {
    PhysicalPosition position;
    PhysicalSize size;
  } work_area;
  double scale_factor = 1.0;
};

// A window found by its label. It holds no window: every operation finds the window again,
// and operations asked from a worker thread run on the main thread in the order asked.
class Window {
 public:
  Window(std::shared_ptr<class Backend> backend, std::string label);
  const std::string& label() const { return label_; }

  Status<> set_title(std::string title) const;
  Status<> set_position(PhysicalPosition position) const;
  Status<> set_fullscreen(bool on) const;
  Status<> show() const;
  Status<> set_focus() const;
  Status<> close() const;
  // The only operation that waits for the main thread's answer.
  Result<std::optional<MonitorInfo>> current_monitor() const;

 private:
  std::shared_ptr<class Backend> backend_;
  std::string label_;
};

// Options of a new window; a remote page is loaded as given.
class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, std::string url);
  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);  // logical pixels
  WindowBuilder& maximized(bool on);
  WindowBuilder& visible(bool on);
  // On the main thread the window is made inside this call; from a worker the request goes
  // to the main thread and the caller waits for the outcome. The error is a text.
  Result<Window> build();

  struct Options {
    std::string label;
    std::string url;
    std::optional<std::string> title;
    std::optional<std::pair<double, double>> inner_size;
    bool maximized = false;
    bool visible = true;
  };

 private:
  std::shared_ptr<class Backend> backend_;
  Options options_;
};

// A plugin of the shell: a named group of commands reached as "plugin:<name>|<command>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs while the application is built; an error stops start-up.
  virtual Status<> setup(AppHandle app, const capabilities::Json& settings) = 0;
  // Returns false when the plugin does not know the command.
  virtual bool handle(const std::string& command, CommandCall& call) = 0;
};

// Answers the calls of commands that are not addressed to a plugin; false when not handled.
using CommandHandler = std::function<bool(CommandCall&)>;
using SetupStep = std::function<Status<>(AppHandle)>;

// Cheap to copy; usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<class Backend> backend);

  std::optional<Window> get_window(std::string_view label) const;  // a new lookup each time
  WindowBuilder window(std::string label, std::string url) const;
  std::optional<MonitorInfo> primary_monitor() const;
  std::vector<MonitorInfo> available_monitors() const;
  const capabilities::AppContext& context() const;
  const std::vector<std::string>& process_args() const;  // the program path first

  // Starts a task on the async runtime (created on first use, one worker per processor);
  // the task is detached.
  void spawn(std::function<void()> task) const;
  // Starts a task that spends its time waiting (on the network) on a thread of its own, so
  // that it never holds a worker; the task is detached.
  void spawn_blocking(std::function<void()> task) const;

  // The shell's clean-up before the process ends.
  void cleanup_before_exit() const;

  std::shared_ptr<class Backend> backend() const { return backend_; }

 private:
  std::shared_ptr<class Backend> backend_;
};

// Platform: the platform's window backend (GTK with WebKitGTK on Linux; the Windows build keeps
// its windows headless). Headless: windows kept in memory, for tests.
enum class BackendKind { Platform, Headless };

class AppBuilder {
 public:
  AppBuilder();  // makes the run's invoke key and page scripts
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupStep step);

  // Builds the application from the builder and the context; no window exists yet.
  // The error is the debug form of the shell's error.
  Result<class App> build(capabilities::AppContext context, BackendKind backend = BackendKind::Platform,
                          std::vector<std::string> process_args = {});

 private:
  friend class App;
  struct Parts;
  std::shared_ptr<Parts> parts_;
};

class App {
 public:
  AppHandle handle() const;
  // Runs the event loop on the calling (main) thread; the first event runs the setup step.
  // Returns the process exit code (0 when the last window has closed; 101 after a failed
  // setup step, whose message has gone to the standard error stream).
  int run();

 private:
  friend class AppBuilder;
  std::shared_ptr<class Backend> backend_;
};

}  // namespace till::shell
