#include "shell/channel/builtins.h"

namespace till::shell::channel {

BuiltinPlugins make_builtin_plugins(ChannelHost& host, const capabilities::AppContext& context) {
  BuiltinPlugins plugins;
  auto events = std::make_unique<EventGroup>(host);
  plugins.events = events.get();
  plugins.all.push_back(make_window_commands(host));
  plugins.all.push_back(make_app_commands(context));
  plugins.all.push_back(std::move(events));
  plugins.all.push_back(make_webview_commands(host));
  plugins.all.push_back(make_path_commands(context));
  // Images, menus, tray icons and their resources mean nothing to this shell: every command of
  // these groups is not found.
  for (const char* name : {"image", "menu", "resources", "tray"}) {
    plugins.all.push_back(std::make_unique<CommandGroup>(name));
  }
  return plugins;
}

}  // namespace till::shell::channel
