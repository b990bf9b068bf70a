// The window and webview groups: what a page may read of the shell's windows and monitors, and
// the few acts on its own window.
#include "shell/channel/builtins.h"

#include <functional>
#include <optional>
#include <string>

#include "shell/channel/arguments.h"

namespace till::shell::channel {
namespace {

// x and y stay in physical pixels, as the types say; nothing here divides by a scale factor, so a
// page that wants logical units must do that itself.
Json position_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }
Json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

// No monitor becomes JSON null, and a monitor without a name keeps its other fields and carries a
// null name. The scale factor travels with the physical sizes so that the page can convert them.
Json monitor_json(const std::optional<MonitorInfo>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name ? Json(*monitor->name) : Json()},
          {"size", size_json(monitor->size)},
          {"position", position_json(monitor->position)},
          {"workArea",
           {{"position", position_json(monitor->work_area.position)}, {"size", size_json(monitor->work_area.size)}}},
          {"scaleFactor", monitor->scale_factor}};
}

// The window a command names with its optional `label`, by default the calling one.
std::optional<std::string> target_window(CommandCall& call) {
  // An empty result means the call has already been rejected, so a caller must simply return:
  // answering again would have no effect. A missing or null label is no error, but a label of
  // another type is, and so are raw-bytes arguments.
  auto label = read_optional_text(call, "label");
  if (!label) {
    call.reply.reject(label.error());
    return std::nullopt;
  }
  return label->value_or(call.window_label);
}

// Acting on a window, unlike reading its state, is only granted for the caller's own window.
std::optional<std::string> own_window(CommandCall& call) {
  auto label = target_window(call);
  // Naming one's own label passes just as leaving it out does. From window "main", "main" or no
  // label goes on and "other" is refused. If target_window has already rejected the call, the
  // label is empty, this test is skipped and the empty result is handed on.
  if (label && *label != call.window_label) {
    call.reply.reject("window `" + call.window_label + "` may only act on itself");
    return std::nullopt;
  }
  return label;
}

// All commands are registered in the constructor, and the handlers that need the host capture
// this. The group must therefore stay at its address while they can be called, and the host, held
// by reference, must outlive it.
class WindowGroup : public CommandGroup {
 public:
  explicit WindowGroup(ChannelHost& host) : CommandGroup("window"), host_(host) {
    add("get_all_windows", [this](CommandCall& call) { call.reply.resolve(host_.window_labels()); });
    query("scale_factor", [](const WindowState& s) { return Json(s.scale_factor); });
    query("inner_position", [](const WindowState& s) { return position_json(s.inner_position); });
    query("outer_position", [](const WindowState& s) { return position_json(s.outer_position); });
    query("inner_size", [](const WindowState& s) { return size_json(s.inner_size); });
    query("outer_size", [](const WindowState& s) { return size_json(s.outer_size); });
    query("is_fullscreen", [](const WindowState& s) { return Json(s.fullscreen); });
    query("is_minimized", [](const WindowState& s) { return Json(s.minimized); });
    query("is_maximized", [](const WindowState& s) { return Json(s.maximized); });
    query("is_focused", [](const WindowState& s) { return Json(s.focused); });
    query("is_decorated", [](const WindowState& s) { return Json(s.decorated); });
    query("is_resizable", [](const WindowState& s) { return Json(s.resizable); });
    query("is_maximizable", [](const WindowState& s) { return Json(s.maximizable); });
    query("is_minimizable", [](const WindowState& s) { return Json(s.minimizable); });
    query("is_closable", [](const WindowState& s) { return Json(s.closable); });
    query("is_visible", [](const WindowState& s) { return Json(s.visible); });
    query("is_enabled", [](const WindowState& s) { return Json(s.enabled); });
    query("is_always_on_top", [](const WindowState& s) { return Json(s.always_on_top); });
    query("title", [](const WindowState& s) { return Json(s.title); });
    // A window without a theme answers null, which is a success and not a refusal.
    query("theme", [](const WindowState& s) { return s.theme ? Json(*s.theme) : Json(); });
    add("current_monitor", [this](CommandCall& call) {
      auto label = target_window(call);
      if (!label) return;
      // The window is looked up first because an empty monitor resolves as null. Without this
      // check an unknown label would look like a window that is on no monitor.
      if (!host_.window_state(*label)) return call.reply.reject(not_found(*label));
      call.reply.resolve(monitor_json(host_.current_monitor(*label)));
    });
    add("primary_monitor", [this](CommandCall& call) { call.reply.resolve(monitor_json(host_.primary_monitor())); });
    add("available_monitors", [this](CommandCall& call) {
      Json monitors = Json::array();
      for (const auto& monitor : host_.available_monitors()) monitors.push_back(monitor_json(monitor));
      call.reply.resolve(std::move(monitors));
    });
    add("monitor_from_point", [this](CommandCall& call) {
      // Both coordinates are required. They are read one at a time, so when both are wrong the
      // page hears about x only.
      auto x = read_number(call, "x");
      if (!x) return call.reply.reject(x.error());
      auto y = read_number(call, "y");
      if (!y) return call.reply.reject(y.error());
      for (const auto& monitor : host_.available_monitors()) {
        // Taking the edges as doubles lets a fractional point be compared directly and keeps the
        // sums below out of integer arithmetic.
        const double left = monitor.position.x, top = monitor.position.y;
        // The left and top edges belong to the monitor, the right and bottom ones do not. With
        // monitors 1920 wide at x 0 and x 1920, the point 1919.5 falls on the first and 1920 on
        // the second, never on both. Where monitors overlap, the first in the host's list wins.
        if (*x >= left && *x < left + monitor.size.width && *y >= top && *y < top + monitor.size.height) {
          return call.reply.resolve(monitor_json(monitor));
        }
      }
      // A point outside every monitor is a valid question with the answer null.
      call.reply.resolve(nullptr);
    });
    add("cursor_position", [this](CommandCall& call) {
      auto position = host_.cursor_position();
      if (!position) return call.reply.reject("the cursor position is not available");
      call.reply.resolve(position_json(*position));
    });
    add("internal_toggle_maximize", [this](CommandCall& call) {
      auto label = own_window(call);
      if (!label) return;
      auto state = host_.window_state(*label);
      if (!state) return call.reply.reject(not_found(*label));
      // A window that may not be resized or maximized is left as it is, yet the call still
      // resolves. The page cannot tell from the reply whether anything was toggled.
      if (state->resizable && state->maximizable) {
        auto toggled = host_.toggle_maximize(*label);
        if (!toggled) return call.reply.reject(toggled.error());
      }
      call.reply.resolve(nullptr);
    });
    add("close", [this](CommandCall& call) {
      auto label = own_window(call);
      if (!label) return;
      // There is no window_state lookup here: whatever error the host gives becomes the refusal
      // text.
      auto closed = host_.close_window(*label);
      if (!closed) return call.reply.reject(closed.error());
      call.reply.resolve(nullptr);
    });
    // activity_name and scene_identifier only mean something on phone platforms: not found.
  }

 private:
  static std::string not_found(const std::string& label) { return "window `" + label + "` not found"; }

  // Wraps a plain function of the window state into a full command: find the label, fetch the
  // state, refuse if there is none, then resolve. The answer function is moved into the handler
  // and so lives as long as it does; it runs only when a state exists, and needs no check of its
  // own.
  void query(std::string command, std::function<Json(const WindowState&)> answer) {
    add(std::move(command), [this, answer = std::move(answer)](CommandCall& call) {
      auto label = target_window(call);
      if (!label) return;
      auto state = host_.window_state(*label);
      if (!state) return call.reply.reject(not_found(*label));
      call.reply.resolve(answer(*state));
    });
  }

  ChannelHost& host_;
};

class WebviewGroup : public CommandGroup {
 public:
  explicit WebviewGroup(ChannelHost& host) : CommandGroup("webview"), host_(host) {
    // Every window holds one web view under the window's own label.
    add("get_all_webviews", [this](CommandCall& call) {
      Json webviews = Json::array();
      for (const auto& label : host_.window_labels()) webviews.push_back({{"label", label}, {"windowLabel", label}});
      call.reply.resolve(std::move(webviews));
    });
    add("webview_position", [this](CommandCall& call) {
      // The state is fetched only to prove that the label exists, since state_of rejects the call
      // otherwise. The position itself is the origin for every web view.
      if (state_of(call)) call.reply.resolve(position_json({}));
    });
    add("webview_size", [this](CommandCall& call) {
      // The web view is reported as large as the inner area of its window, without the frame.
      if (auto state = state_of(call)) call.reply.resolve(size_json(state->inner_size));
    });
    // internal_toggle_devtools: the till ships without developer tools, so it is not found.
  }

 private:
  // Because a web view shares its window's label, the window state answers for both. Empty means
  // that the call has been rejected, either by target_window or below, so callers only act when
  // there is a value.
  std::optional<WindowState> state_of(CommandCall& call) {
    auto label = target_window(call);
    if (!label) return std::nullopt;
    auto state = host_.window_state(*label);
    if (!state) call.reply.reject("webview `" + *label + "` not found");
    return state;
  }

  ChannelHost& host_;
};

}  // namespace

// The plugin keeps a reference to the host, not a copy, so the host must outlive what is returned.
std::unique_ptr<Plugin> make_window_commands(ChannelHost& host) { return std::make_unique<WindowGroup>(host); }

std::unique_ptr<Plugin> make_webview_commands(ChannelHost& host) { return std::make_unique<WebviewGroup>(host); }

}  // namespace till::shell::channel
