/*
 * Turns the shell's public calls into calls on one shared backend. Window, WindowBuilder and
 * AppHandle each carry a shared pointer to it, and a Window adds just its label, so copies refer
 * to the same running shell. AppBuilder gathers the plugins, the command handler and the setup
 * step; its build step moves them into the backend's state, starts the backend, then sets up the
 * plugins. The App that comes out owns a share of that backend and hands control to its event
 * loop.
 */
#include "shell/shell.h"

#include "shell/async_runtime.h"
#include "shell/backend.h"
#include "shell/channel/channel.h"
#include "shell/channel/invoke_key.h"

namespace till::shell {

// ---- Window ----

Window::Window(std::shared_ptr<Backend> backend, std::string label)
    : backend_(std::move(backend)), label_(std::move(label)) {}

Status<> Window::set_title(std::string title) const { return backend_->set_title(label_, std::move(title)); }
Status<> Window::set_position(PhysicalPosition position) const { return backend_->set_position(label_, position); }
Status<> Window::set_fullscreen(bool on) const { return backend_->set_fullscreen(label_, on); }
Status<> Window::show() const { return backend_->show(label_); }
Status<> Window::set_focus() const { return backend_->set_focus(label_); }
Status<> Window::close() const { return backend_->close(label_); }
Result<std::optional<MonitorInfo>> Window::current_monitor() const { return backend_->current_monitor(label_); }

// ---- WindowBuilder ----

WindowBuilder::WindowBuilder(AppHandle app, std::string label, std::string url) : backend_(app.backend()) {
  options_.label = std::move(label);
  options_.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  options_.inner_size = {width, height};
  return *this;
}

WindowBuilder& WindowBuilder::maximized(bool on) {
  options_.maximized = on;
  return *this;
}

WindowBuilder& WindowBuilder::visible(bool on) {
  options_.visible = on;
  return *this;
}

Result<Window> WindowBuilder::build() { return backend_->build_window(options_); }

// ---- AppHandle ----

AppHandle::AppHandle(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  // The check holds just for this moment: the result is a label with a backend, so a window closed
  // afterwards is noticed by the next operation, not here.
  if (!backend_->has_window(label)) return std::nullopt;
  return Window(backend_, std::string(label));
}

WindowBuilder AppHandle::window(std::string label, std::string url) const {
  return WindowBuilder(*this, std::move(label), std::move(url));
}

std::optional<MonitorInfo> AppHandle::primary_monitor() const { return backend_->primary_monitor(); }
std::vector<MonitorInfo> AppHandle::available_monitors() const { return backend_->available_monitors(); }
const capabilities::AppContext& AppHandle::context() const { return backend_->state().context; }
const std::vector<std::string>& AppHandle::process_args() const { return backend_->state().process_args; }
void AppHandle::spawn(std::function<void()> task) const { spawn_detached(std::move(task)); }
void AppHandle::spawn_blocking(std::function<void()> task) const { spawn_blocking_detached(std::move(task)); }
void AppHandle::cleanup_before_exit() const { backend_->cleanup_before_exit(); }

// ---- AppBuilder and App ----

struct AppBuilder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler handler;
  SetupStep setup;
  // Made as Parts is constructed, so a builder has one key from the start; build copies the key
  // instead of moving it.
  std::string invoke_key = channel::make_invoke_key();
};

AppBuilder::AppBuilder() : parts_(std::make_shared<Parts>()) {}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  // A second call replaces the first handler, whereas plugin() appends. The setup step is replaced
  // in the same way.
  parts_->handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
  parts_->setup = std::move(step);
  return *this;
}

// Uses the builder up: plugins, handler and setup step are moved out of parts_. A copy of the
// builder shares the same parts_, so it is emptied too.
Result<App> AppBuilder::build(capabilities::AppContext context, BackendKind backend,
                              std::vector<std::string> process_args) {
  // The values are matched by position, so their order here must follow that of AppState.
  AppState state{std::move(context), std::move(process_args), std::move(parts_->plugins),
                 std::move(parts_->handler), std::move(parts_->setup), parts_->invoke_key};
  auto made = backend == BackendKind::Platform ? make_platform_backend(std::move(state))
                                               : make_headless_backend(std::move(state));
  // Starting comes before the plugin loop, so a backend that fails to start returns its error
  // before any plugin's setup has run.
  if (auto started = made->start(); !started) return err(std::move(started.error()));

  auto handle = made->handle();
  // The first plugin that fails ends the loop: the later ones are not set up, and the caller gets
  // an error naming the plugin instead of an App.
  for (auto& plugin : made->state().plugins) {
    const auto& settings = made->state().context.settings.plugins;
    auto found = settings.find(plugin->name());
    // A plugin without a settings entry is still set up, with a default-constructed Json, so its
    // setup has to cope with that value.
    const capabilities::Json plugin_settings = found == settings.end() ? capabilities::Json() : found->second;
    if (auto set_up = plugin->setup(handle, plugin_settings); !set_up) {
      return err("plugin `" + plugin->name() + "` could not be set up: " + set_up.error());
    }
  }
  App app;
  // The backend is handed over only after each plugin's setup has succeeded, so a caller of build
  // gets no half-built App.
  app.backend_ = std::move(made);
  return app;
}

AppHandle App::handle() const { return AppHandle(backend_); }

int App::run() { return backend_->run(); }

}  // namespace till::shell
