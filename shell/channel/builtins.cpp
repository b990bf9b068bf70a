#include "shell/channel/builtins.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "shell/channel/arguments.h"
#include "support/base_folders.h"
#include "support/installer_kind.h"
#include "support/path_text.h"

namespace till::shell::channel {

bool CommandGroup::handle(const std::string& command, CommandCall& call) {
  auto found = commands_.find(command);
  if (found == commands_.end()) return false;
  found->second(call);
  return true;
}

namespace {

Json position_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }
Json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

Json monitor_json(const std::optional<MonitorInfo>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name ? Json(*monitor->name) : Json()},
          {"size", size_json(monitor->size)},
          {"position", position_json(monitor->position)},
          {"workArea", {{"position", position_json(monitor->work_area.position)},
                        {"size", size_json(monitor->work_area.size)}}},
          {"scaleFactor", monitor->scale_factor}};
}

// The window a command names with its optional `label`, by default the calling one.
std::optional<std::string> target_window(CommandCall& call) {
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
  if (label && *label != call.window_label) {
    call.reply.reject("window `" + call.window_label + "` may only act on itself");
    return std::nullopt;
  }
  return label;
}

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
    query("theme", [](const WindowState& s) { return s.theme ? Json(*s.theme) : Json(); });
    add("current_monitor", [this](CommandCall& call) {
      auto label = target_window(call);
      if (!label) return;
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
      auto x = read_number(call, "x");
      if (!x) return call.reply.reject(x.error());
      auto y = read_number(call, "y");
      if (!y) return call.reply.reject(y.error());
      for (const auto& monitor : host_.available_monitors()) {
        const double left = monitor.position.x, top = monitor.position.y;
        if (*x >= left && *x < left + monitor.size.width && *y >= top && *y < top + monitor.size.height) {
          return call.reply.resolve(monitor_json(monitor));
        }
      }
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
      if (state->resizable && state->maximizable) {
        auto toggled = host_.toggle_maximize(*label);
        if (!toggled) return call.reply.reject(toggled.error());
      }
      call.reply.resolve(nullptr);
    });
    add("close", [this](CommandCall& call) {
      auto label = own_window(call);
      if (!label) return;
      auto closed = host_.close_window(*label);
      if (!closed) return call.reply.reject(closed.error());
      call.reply.resolve(nullptr);
    });
    // activity_name and scene_identifier only mean something on phone platforms: not found.
  }

 private:
  static std::string not_found(const std::string& label) { return "window `" + label + "` not found"; }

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
      if (state_of(call)) call.reply.resolve(position_json({}));
    });
    add("webview_size", [this](CommandCall& call) {
      if (auto state = state_of(call)) call.reply.resolve(size_json(state->inner_size));
    });
    // internal_toggle_devtools: the till ships without developer tools, so it is not found.
  }

 private:
  std::optional<WindowState> state_of(CommandCall& call) {
    auto label = target_window(call);
    if (!label) return std::nullopt;
    auto state = host_.window_state(*label);
    if (!state) call.reply.reject("webview `" + *label + "` not found");
    return state;
  }

  ChannelHost& host_;
};

class AppGroup : public CommandGroup {
 public:
  explicit AppGroup(const capabilities::AppContext& context) : CommandGroup("app") {
    add("version", [&context](CommandCall& call) { call.reply.resolve(context.package.version.to_string()); });
    add("name", [&context](CommandCall& call) { call.reply.resolve(context.package.name); });
    add("identifier", [&context](CommandCall& call) { call.reply.resolve(context.settings.identifier); });
    add(std::string(capabilities::shell_version_command),
        [](CommandCall& call) { call.reply.resolve(std::string(shell_version)); });
    add("supports_multiple_windows", [](CommandCall& call) { call.reply.resolve(true); });
    add("bundle_type", [](CommandCall& call) {
      call.reply.resolve(std::string(support::installer_kind_name(support::built_installer_kind())));
    });
    // register_listener and remove_listener serve application events of phone platforms: these
    // are not found.
  }
};

// The path commands read and answer UTF-8 text; the path in between is the system's own form.
class PathGroup : public CommandGroup {
 public:
  explicit PathGroup(const capabilities::AppContext& context) : CommandGroup("path") {
    using std::filesystem::path;
    using support::utf8_of;
    with_path("normalize", [](const path& p, const std::string&) -> Result<Json> { return Json(normal(p)); });
    with_path("is_absolute", [](const path& p, const std::string&) -> Result<Json> { return Json(p.is_absolute()); });
    with_path("dirname", [](const path& p, const std::string& text) -> Result<Json> {
      const auto parent = p.lexically_normal().parent_path();
      if (parent.empty()) return err("path `" + text + "` has no parent folder");
      return Json(utf8_of(parent));
    });
    with_path("extname", [](const path& p, const std::string& text) -> Result<Json> {
      const auto extension = utf8_of(p.filename().extension());
      if (extension.size() < 2) return err("path `" + text + "` has no extension");
      return Json(extension.substr(1));
    });
    add("basename", [](CommandCall& call) {
      auto text = read_required_text(call, "path");
      if (!text) return call.reply.reject(text.error());
      auto extension = read_optional_text(call, "ext");
      if (!extension) return call.reply.reject(extension.error());
      std::string name = utf8_of(support::path_from_utf8(*text).lexically_normal().filename());
      if (name.empty() || name == "." || name == "..") {
        return call.reply.reject("path `" + *text + "` has no base name");
      }
      const std::string& ext = extension->value_or("");
      if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
      call.reply.resolve(name);
    });
    add("join", [](CommandCall& call) {
      auto parts = read_text_list(call, "paths");
      if (!parts) return call.reply.reject(parts.error());
      path joined;
      for (const auto& part : *parts) joined /= support::path_from_utf8(part);
      call.reply.resolve(normal(joined));
    });
    add("resolve", [](CommandCall& call) {
      auto parts = read_text_list(call, "paths");
      if (!parts) return call.reply.reject(parts.error());
      std::error_code error;
      path resolved = std::filesystem::current_path(error);
      for (const auto& part : *parts) resolved /= support::path_from_utf8(part);
      call.reply.resolve(normal(resolved));
    });
    add("resolve_directory", [&context](CommandCall& call) {
      auto directory = read_required_text(call, "directory");
      if (!directory) return call.reply.reject(directory.error());
      auto relative = read_optional_text(call, "path");
      if (!relative) return call.reply.reject(relative.error());
      auto base = base_directory(*directory, context.settings.identifier);
      if (!base) return call.reply.reject(base.error());
      path resolved = *base;
      if (*relative && !(*relative)->empty()) resolved /= support::path_from_utf8(**relative);
      call.reply.resolve(normal(resolved));
    });
  }

 private:
  static std::string normal(const std::filesystem::path& p) {
    auto normalized = p.lexically_normal();
    // A trailing separator names no further folder.
    if (!normalized.has_filename() && normalized.has_relative_path()) normalized = normalized.parent_path();
    const auto text = support::utf8_of(normalized);
    return text.empty() ? "." : text;
  }

  static Result<std::filesystem::path> base_directory(const std::string& name, const std::string& identifier) {
    using support::BaseFolder;
    static const std::map<std::string_view, std::pair<BaseFolder, bool>, std::less<>> bases = {
        {"home", {BaseFolder::Home, false}},        {"config", {BaseFolder::Config, false}},
        {"data", {BaseFolder::Data, false}},        {"cache", {BaseFolder::Cache, false}},
        {"temp", {BaseFolder::Temp, false}},        {"app_config", {BaseFolder::Config, true}},
        {"app_data", {BaseFolder::Data, true}},     {"app_cache", {BaseFolder::Cache, true}}};
    auto found = bases.find(name);
    if (found == bases.end()) return err("unknown base directory `" + name + "`");
    const auto [folder, for_app] = found->second;
    auto base = support::base_folder(folder);
    if (!base) return base;
    if (for_app) *base /= support::path_from_utf8(identifier);
    return base;
  }

  void with_path(std::string command,
                 std::function<Result<Json>(const std::filesystem::path&, const std::string&)> answer) {
    add(std::move(command), [answer = std::move(answer)](CommandCall& call) {
      auto text = read_required_text(call, "path");
      if (!text) return call.reply.reject(text.error());
      auto result = answer(support::path_from_utf8(*text), *text);
      if (!result) return call.reply.reject(result.error());
      call.reply.resolve(std::move(*result));
    });
  }
};

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

Result<std::string> read_event_name(CommandCall& call) {
  auto name = read_required_text(call, "event");
  if (!name) return name;
  if (!valid_event_name(*name)) {
    return err("event name `" + *name + "` may only hold letters, digits, `-`, `/`, `:` and `_`");
  }
  return name;
}

}  // namespace

EventGroup::EventGroup(ChannelHost& host) : CommandGroup("event"), host_(host) {
  add("listen", [this](CommandCall& call) {
    auto event = read_event_name(call);
    if (!event) return call.reply.reject(event.error());
    auto handler = read_callback_id(call, "handler");
    if (!handler) return call.reply.reject(handler.error());
    std::lock_guard lock(mutex_);
    const std::uint32_t id = next_id_++;
    listeners_.push_back({id, std::move(*event), *handler, call.webview_label});
    call.reply.resolve(id);
  });
  add("unlisten", [this](CommandCall& call) {
    auto event = read_event_name(call);
    if (!event) return call.reply.reject(event.error());
    auto id = read_callback_id(call, "eventId");
    if (!id) return call.reply.reject(id.error());
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& listener) {
      return listener.id == *id && listener.event == *event && listener.webview_label == call.webview_label;
    });
    call.reply.resolve(nullptr);
  });
  add("emit", [this](CommandCall& call) {
    auto event = read_event_name(call);
    if (!event) return call.reply.reject(event.error());
    auto payload = read_optional_value(call, "payload");
    if (!payload) return call.reply.reject(payload.error());
    deliver(*event, *payload, nullptr);
    call.reply.resolve(nullptr);
  });
  add("emit_to", [this](CommandCall& call) {
    auto target = read_required_text(call, "target");
    if (!target) return call.reply.reject(target.error());
    auto event = read_event_name(call);
    if (!event) return call.reply.reject(event.error());
    auto payload = read_optional_value(call, "payload");
    if (!payload) return call.reply.reject(payload.error());
    deliver(*event, *payload, &*target);
    call.reply.resolve(nullptr);
  });
}

void EventGroup::deliver(const std::string& event, const Json& payload, const std::string* only_webview) {
  std::vector<std::pair<std::string, std::string>> scripts;
  {
    std::lock_guard lock(mutex_);
    for (const auto& listener : listeners_) {
      if (listener.event != event || (only_webview && listener.webview_label != *only_webview)) continue;
      const Json message = {{"event", event}, {"id", listener.id}, {"payload", payload}};
      scripts.emplace_back(listener.webview_label, reply_script(listener.handler, message));
    }
  }
  for (auto& [webview, script] : scripts) host_.run_channel_script(webview, std::move(script));
}

void EventGroup::forget_page(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& listener) { return listener.webview_label == webview_label; });
}

BuiltinPlugins make_builtin_plugins(ChannelHost& host, const capabilities::AppContext& context) {
  BuiltinPlugins plugins;
  auto events = std::make_unique<EventGroup>(host);
  plugins.events = events.get();
  plugins.all.push_back(std::make_unique<WindowGroup>(host));
  plugins.all.push_back(std::make_unique<AppGroup>(context));
  plugins.all.push_back(std::move(events));
  plugins.all.push_back(std::make_unique<WebviewGroup>(host));
  plugins.all.push_back(std::make_unique<PathGroup>(context));
  // Images, menus, tray icons and their resources mean nothing to this shell: every command of
  // these groups is not found.
  for (const char* name : {"image", "menu", "resources", "tray"}) {
    plugins.all.push_back(std::make_unique<CommandGroup>(name));
  }
  return plugins;
}

}  // namespace till::shell::channel
