// The shell's own command groups, reached as "plugin:<group>|<command>": each group is made in
// a file of its own, and make_builtin_plugins gathers them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capabilities/app_context.h"
#include "shell/channel/channel.h"
#include "shell/channel/command_group.h"
#include "shell/channel/event_commands.h"

namespace till::shell::channel {

// The version of the window shell itself, as `plugin:app|tillshell_version` reports it.
inline constexpr std::string_view shell_version = "1.0.0";

struct BuiltinPlugins {
  std::vector<std::unique_ptr<Plugin>> all;
  EventGroup* events = nullptr;
};

BuiltinPlugins make_builtin_plugins(ChannelHost& host, const capabilities::AppContext& context);

std::unique_ptr<Plugin> make_window_commands(ChannelHost& host);
std::unique_ptr<Plugin> make_webview_commands(ChannelHost& host);
std::unique_ptr<Plugin> make_app_commands(const capabilities::AppContext& context);
std::unique_ptr<Plugin> make_path_commands(const capabilities::AppContext& context);

// The script that runs the page's callback `id` with `payload` (a reply, or an event for a
// listener's lasting callback).
std::string reply_script(std::uint32_t id, const Json& payload);

}  // namespace till::shell::channel
